// The machine without the stand-in driver: REGISTER_ACCESS_PROTOCOL never
// appears, so the DXE core must leave TarnelDxeDriver unstarted while the
// boot goes on to this application.
#include "common/ModuleImage.h"
#include "common/Sideband.h"
#include "common/TestLog.h"
#include "x64/DxeTest.h"

extern "C" {
#include <Protocol/FirmwareVolume2.h>
}

namespace {
constexpr UINTN MAX_HANDLES = 512;
EFI_HANDLE mHandles[MAX_HANDLES];

UINTN HandlesWith(CONST EFI_GUID *Protocol) {
  UINTN Size = sizeof(mHandles);
  EFI_STATUS Status = mBootServices->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(Protocol),
                                                  nullptr, &Size, mHandles);
  return EFI_ERROR(Status) ? 0 : Size / sizeof(EFI_HANDLE);
}

// A firmware volume holds the file as a DXE driver (the DXE core knows it).
bool DriverFileInVolume(CONST EFI_GUID *File) {
  UINTN Count = HandlesWith(&gEfiFirmwareVolume2ProtocolGuid);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
    if (EFI_ERROR(mBootServices->HandleProtocol(mHandles[Index], &gEfiFirmwareVolume2ProtocolGuid,
                                                (VOID **)&Volume))) {
      continue;
    }
    VOID *Buffer = nullptr;  // null: the size and type only
    UINTN Size = 0;
    UINT8 Type = 0;
    UINT32 Attributes = 0, Authentication = 0;
    if (!EFI_ERROR(
            Volume->ReadFile(Volume, File, &Buffer, &Size, &Type, &Attributes, &Authentication)) &&
        Type == EFI_FV_FILETYPE_DRIVER) {
      return true;
    }
  }
  return false;
}
}  // namespace

VOID CheckNeverStarted(VOID) {
  TestBegin("TarnelDxeDriver without REGISTER_ACCESS_PROTOCOL");
  CONST EFI_GUID *File = ScenarioDxeModuleFile();
  Check("TarnelDxeDriver is a driver file of a firmware volume", DriverFileInVolume(File));
  VOID *Interface = nullptr;
  CheckEqual("no REGISTER_ACCESS_PROTOCOL in this boot",
             mBootServices->LocateProtocol(const_cast<EFI_GUID *>(&gRegisterAccessProtocolGuid),
                                           nullptr, &Interface),
             EFI_NOT_FOUND);

  // Every image the cores loaded from a volume names its file; none is ours.
  UINTN FromVolumes = 0, Ours = 0;
  UINTN Count = HandlesWith(&gEfiLoadedImageProtocolGuid);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    if (EFI_ERROR(mBootServices->HandleProtocol(
            mHandles[Index], const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid),
            (VOID **)&Image))) {
      continue;
    }
    CONST EFI_GUID *Name = ImageFileName(Image);
    FromVolumes += Name != nullptr;
    Ours += Name != nullptr && CompareGuid(Name, File);
  }
  Check("the DXE core loaded drivers from the volumes", FromVolumes > 10);
  CheckEqual("images loaded from TarnelDxeDriver's file", Ours, 0);
  CheckEqual("BOARD_HOOKS_PROTOCOL installed",
             mBootServices->LocateProtocol(const_cast<EFI_GUID *>(&gBoardHooksProtocolGuid),
                                           nullptr, &Interface),
             EFI_NOT_FOUND);
  TestEnd();
}
