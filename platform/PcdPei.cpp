#include "platform/PcdPei.h"

#include "hw/PeiServicesPointer.h"

namespace {
// The database is a prerequisite of this module; should it still be
// missing, tokens read as zero rather than through a null table.
PCD_PPI *LocatePcdPpi() {
  CONST EFI_PEI_SERVICES **PeiServices = GetPeiServicesTablePointer();
  VOID *Ppi = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, nullptr, &Ppi);
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return (PCD_PPI *)Ppi;
}
}  // namespace

UINT64 PeiPcdGet64(UINTN TokenNumber) {
  PCD_PPI *Pcd = LocatePcdPpi();
  return Pcd == nullptr ? 0 : Pcd->Get64(TokenNumber);
}

VOID *PeiPcdGetPtr(UINTN TokenNumber) {
  PCD_PPI *Pcd = LocatePcdPpi();
  return Pcd == nullptr ? nullptr : Pcd->GetPtr(TokenNumber);
}
