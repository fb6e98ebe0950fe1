// The PI PEI definitions (EFI_PEI_SERVICES, EFI_PEI_PPI_DESCRIPTOR, ...) from
// EDK II's MdePkg, with C linkage as EDK II's AutoGen.h gives them, and the
// one PPI look-up this board makes.
#pragma once

#include "UefiTypes.h"

extern "C" {
#include <PiPei.h>
}

// The places this layer and its callers reach in the services table.
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "PEI services layout");
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 24 + 2 * sizeof(VOID *),
              "PEI services layout");
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 24 + 13 * sizeof(VOID *),
              "PEI services layout");
#if !defined(__x86_64__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor is 12 bytes in IA32");
#endif

// The first instance of a PPI. A success that hands back no PPI found
// nothing to call: EFI_NOT_FOUND. *Ppi is null unless a PPI was found.
inline EFI_STATUS LocateFirstPpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                 VOID **Ppi) {
  *Ppi = nullptr;
  EFI_STATUS Status = (*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, Ppi);
  if (EFI_ERROR(Status)) {
    *Ppi = nullptr;
    return Status;
  }
  return *Ppi == nullptr ? EFI_NOT_FOUND : Status;
}
