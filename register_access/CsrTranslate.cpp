// Placeholder: class 2 records are refused until the CSR translation lands.
#include "register_access/RegisterAccess.h"

EFI_STATUS EFIAPI ResolveCsrRegister(UINTN, UINTN, REGISTER_ADDRESS *, UINTN *) {
  return EFI_UNSUPPORTED;
}
