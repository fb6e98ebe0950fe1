#include "common/TestLog.h"
#include "pei/PeiCore.h"
#include "pei/PeiTestModule.h"

PEI_STAND_IN_LOG mPeiLog;

namespace {
CONST EFI_PEI_SERVICES **mServices;

typedef struct {
  EFI_PEI_PPI_DESCRIPTOR Ours;
  EFI_PEI_PPI_DESCRIPTOR *Firmware;  // the instance replaced, or null
  bool InPlace;                      // ours is the one LocatePpi finds
} PLATFORM_PPI;

PLATFORM_PPI mPlatformPpis[4];
UINTN mPlatformCount;
}  // namespace

VOID UseCorePeiServices(CONST EFI_PEI_SERVICES **PeiServices) { mServices = PeiServices; }

CONST EFI_PEI_SERVICES **PeiServicesPointer(VOID) { return mServices; }

// Called again for a later round of checks: a PPI restored in between goes
// in place once more; one the firmware lacks has stayed in place.
VOID AddPlatformPpi(CONST EFI_GUID *Guid, VOID *Ppi) {
  PLATFORM_PPI *Entry = nullptr;
  for (UINTN Index = 0; Index < mPlatformCount && Entry == nullptr; Index++) {
    if (CompareGuid(mPlatformPpis[Index].Ours.Guid, Guid)) {
      Entry = &mPlatformPpis[Index];
    }
  }
  if (Entry == nullptr) {
    if (mPlatformCount == sizeof(mPlatformPpis) / sizeof(mPlatformPpis[0])) {
      TestAbort("room for the platform's PPIs", mPlatformCount);
    }
    Entry = &mPlatformPpis[mPlatformCount++];
    Entry->Ours.Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Entry->Ours.Guid = const_cast<EFI_GUID *>(Guid);
    Entry->InPlace = false;
  }
  Entry->Ours.Ppi = Ppi;
  if (Entry->InPlace) {
    return;
  }
  Entry->Firmware = nullptr;
  VOID *Found = nullptr;
  EFI_STATUS Status = (*mServices)->LocatePpi(mServices, Guid, 0, &Entry->Firmware, &Found);
  if (!EFI_ERROR(Status)) {
    Status = (*mServices)->ReInstallPpi(mServices, Entry->Firmware, &Entry->Ours);
  } else {
    Entry->Firmware = nullptr;
    Status = (*mServices)->InstallPpi(mServices, &Entry->Ours);
  }
  if (EFI_ERROR(Status)) {
    TestAbort("put a platform PPI in place", Status);
  }
  Entry->InPlace = true;
}

VOID RestorePlatformPpis(VOID) {
  for (UINTN Index = 0; Index < mPlatformCount; Index++) {
    PLATFORM_PPI *Entry = &mPlatformPpis[Index];
    if (Entry->InPlace && Entry->Firmware != nullptr) {
      EFI_STATUS Status = (*mServices)->ReInstallPpi(mServices, &Entry->Ours, Entry->Firmware);
      CheckEqual("firmware's own PPI back in place", Status, EFI_SUCCESS, Index);
      Entry->InPlace = false;
    }
  }
}

bool FirmwareHasPpi(CONST EFI_GUID *Guid) {
  for (UINTN Index = 0; Index < mPlatformCount; Index++) {
    if (CompareGuid(mPlatformPpis[Index].Ours.Guid, Guid)) {
      return mPlatformPpis[Index].Firmware != nullptr;
    }
  }
  return false;
}

VOID *FindPpi(CONST EFI_GUID *Guid) {
  VOID *Ppi;
  LocateFirstPpi(mServices, Guid, &Ppi);
  return Ppi;
}

bool FileImage(VOID *FileHandle, MODULE_IMAGE *Image) {
  // A module the core copied into permanent memory runs there; a core that
  // publishes a loaded image PPI for it says where. (Debian's OVMF shows
  // none for ours; the callers then look for the copy themselves.)
  for (UINTN Instance = 0;; Instance++) {
    EFI_PEI_LOADED_IMAGE_PPI *Loaded = nullptr;
    if (EFI_ERROR((*mServices)
                      ->LocatePpi(mServices, &gEfiPeiLoadedImagePpiGuid, Instance, nullptr,
                                  (VOID **)&Loaded))) {
      break;
    }
    if (Loaded->FileHandle == FileHandle) {
      Image->Handle = FileHandle;
      Image->Base = (UINTN)Loaded->ImageAddress;
      Image->Size = (UINTN)Loaded->ImageSize;
      return true;
    }
  }
  // Otherwise it runs in place, in its PE32 section.
  VOID *Pe32 = nullptr;
  EFI_STATUS Status =
      (*mServices)->FfsFindSectionData(mServices, EFI_SECTION_PE32, FileHandle, &Pe32);
  if (EFI_ERROR(Status) || Pe32 == nullptr || PeHeader((UINTN)Pe32) == 0) {
    return false;
  }
  Image->Handle = FileHandle;
  Image->Base = (UINTN)Pe32;
  Image->Size = PeField<UINT32>(PeHeader(Image->Base), PE_SIZE_OF_IMAGE_FIELD);
  return true;
}

bool FindModuleImage(CONST EFI_GUID *FileName, MODULE_IMAGE *Image) {
  VOID *Volume = nullptr;
  for (UINTN Instance = 0;
       !EFI_ERROR((*mServices)->FfsFindNextVolume(mServices, Instance, &Volume)); Instance++) {
    VOID *File = nullptr;
    if (!EFI_ERROR((*mServices)->FfsFindFileByName(FileName, Volume, &File))) {
      return FileImage(File, Image);
    }
  }
  return false;
}
