#include "platform/PcdPei.h"

#include "hw/PeiServicesPointer.h"

namespace {
// A success that hands back no PPI found nothing to call.
EFI_STATUS LocatePcdPpi(PCD_PPI **Pcd) {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  *Pcd = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, (VOID **)Pcd);
  if (!EFI_ERROR(Status) && *Pcd == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Status;
}
}  // namespace

EFI_STATUS PeiPcdGet64(UINTN TokenNumber, UINT64 *Value) {
  PCD_PPI *Pcd;
  EFI_STATUS Status = LocatePcdPpi(&Pcd);
  if (!EFI_ERROR(Status)) {
    *Value = Pcd->Get64(TokenNumber);
  }
  return Status;
}

EFI_STATUS PeiPcdGetPtr(UINTN TokenNumber, VOID **Value) {
  PCD_PPI *Pcd;
  EFI_STATUS Status = LocatePcdPpi(&Pcd);
  if (!EFI_ERROR(Status)) {
    *Value = Pcd->GetPtr(TokenNumber);
  }
  return Status;
}
