// Placeholder: the read, write and modify operations are not built yet.
// Each refuses and touches nothing.
#include "register_access/RegisterAccess.h"

EFI_STATUS EFIAPI ReadPcieRegister(REGISTER_ADDRESS *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReadPcieRegisterBlock(REGISTER_ADDRESS *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ReadCsrRegister(REGISTER_ADDRESS *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WritePcieRegister(REGISTER_ADDRESS *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WritePcieRegisterBlock(REGISTER_ADDRESS *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WriteCsrRegister(REGISTER_ADDRESS *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI ModifyPcieRegister(REGISTER_ADDRESS *, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ModifyCsrRegister(REGISTER_ADDRESS *, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}
