// The parts of the PI PEI services table and PPI plumbing this layer uses.
// The table keeps the PI layout, so unused members are typed as plain
// pointers to hold their place.
#pragma once

#include "Uefi/UefiBase.h"

struct EFI_PEI_SERVICES;

#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010u
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000u

typedef struct {
  UINT32 Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                                  VOID **Buffer);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  VOID *ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  VOID *NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  VOID *GetHobList;
  VOID *CreateHob;
  VOID *FfsFindNextVolume;
  VOID *FfsFindNextFile;
  VOID *FfsFindSectionData;
  VOID *InstallPeiMemory;
  VOID *AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *ReportStatusCode;
  VOID *ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  VOID *FfsFindFileByName;
  VOID *FfsGetFileInfo;
  VOID *FfsGetVolumeInfo;
  VOID *RegisterForShadow;
  VOID *FindSectionData3;
  VOID *FfsGetFileInfo2;
  VOID *ResetSystem2;
  VOID *FreePages;
};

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

// EFI_PEI_READ_ONLY_VARIABLE2_PPI: GetVariable takes the PPI itself first.
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  CONST CHAR16 *VariableName,
                                                  CONST EFI_GUID *VariableGuid, UINT32 *Attributes,
                                                  UINTN *DataSize, VOID *Data);
struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  VOID *NextVariableName;
};

inline constexpr EFI_GUID gEfiPeiReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
static_assert(GuidIs(gEfiPeiReadOnlyVariable2PpiGuid, "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4"),
              "gEfiPeiReadOnlyVariable2PpiGuid");
