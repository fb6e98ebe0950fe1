#include "platform/PcdDxe.h"

#include "dxe/DxeServices.h"

PCD_PROTOCOL *mPcdProtocol = nullptr;

EFI_STATUS DxePcdLocate(VOID) {
  if (mPcdProtocol != nullptr) {
    return EFI_SUCCESS;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = LocateService(&gPcdProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mPcdProtocol = (PCD_PROTOCOL *)Interface;
  return EFI_SUCCESS;
}

// The entry refuses to start without the database, so the zero answers below
// only keep a call through a missing table from ever happening.
UINT32 DxePcdGet32(UINTN TokenNumber) {
  return EFI_ERROR(DxePcdLocate()) ? 0 : mPcdProtocol->Get32(TokenNumber);
}

UINT64 DxePcdGet64(UINTN TokenNumber) {
  return EFI_ERROR(DxePcdLocate()) ? 0 : mPcdProtocol->Get64(TokenNumber);
}
