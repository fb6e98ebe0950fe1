/*
 * Serves PEI token reads from the configuration database: each reader locates the first PCD_PPI
 * through the running phase's services pointer on every call, and calls its Get64 or GetPtr slot
 * only when that look-up reports no error.
 */
#include "platform/PcdPei.h"

#include "hw/PeiServicesPointer.h"

namespace {
EFI_STATUS LocatePcdPpi(PCD_PPI **Pcd) {
  return LocateFirstPpi(GetPeiServicesTablePointer(), &gPcdPpiGuid, (VOID **)Pcd);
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
