/*
 * Loads a module file from the test application's own boot volume as a firmware image the tests
 * can inspect, and finds the firmware file named in an image's device path. LoadModuleImage goes
 * from the application's loaded image to its device's file system, reads the file whole into a
 * pool buffer, hands it to LoadImage and reads the new image's base and size back. Every failed
 * step ends the run through TestAbort. ImageFileName only reads the device path and allocates
 * nothing.
 */
#include "common/ModuleImage.h"

#include "common/TestLog.h"

// The application's own file name, for the report.
#if defined(__x86_64__)
#define FIRMWARE_TEST_IMAGE "FirmwareTestX64.efi"
#else
#define FIRMWARE_TEST_IMAGE "FirmwareTestIa32.efi"
#endif

namespace {
// The modules are a few tens of KiB; anything near this is not one of them.
constexpr UINTN MAX_MODULE_FILE_SIZE = 1024 * 1024;
}  // namespace

MODULE_IMAGE LoadModuleImage(EFI_HANDLE AppHandle, EFI_BOOT_SERVICES *BootServices,
                             CONST CHAR8 *FileName) {
  EFI_LOADED_IMAGE_PROTOCOL *App = nullptr;
  EFI_STATUS Status = BootServices->HandleProtocol(
      AppHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&App);
  if (EFI_ERROR(Status)) {
    TestAbort("own loaded image protocol", Status);
  }
  TestNoteImage(FIRMWARE_TEST_IMAGE, (UINTN)App->ImageBase, (UINTN)App->ImageSize);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  Status = BootServices->HandleProtocol(App->DeviceHandle,
                                        const_cast<EFI_GUID *>(&gEfiSimpleFileSystemProtocolGuid),
                                        (VOID **)&Volume);
  if (EFI_ERROR(Status)) {
    TestAbort("boot volume file system", Status);
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = Volume->OpenVolume(Volume, &Root);
  if (EFI_ERROR(Status)) {
    TestAbort("open boot volume", Status);
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  // The path the file protocol takes: a backslash and the name, in UCS-2.
  CHAR16 Path[64];
  UINTN Length = 0;
  Path[Length++] = '\\';
  for (CONST CHAR8 *Char = FileName; *Char != '\0' && Length < ARRAY_SIZE(Path) - 1; Char++) {
    Path[Length++] = (CHAR16)*Char;
  }
  Path[Length] = 0;
  Status = Root->Open(Root, &File, Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR(Status)) {
    TestAbort("module image file on the boot volume", Status);
  }
  VOID *Buffer = nullptr;
  Status = BootServices->AllocatePool(EfiLoaderData, MAX_MODULE_FILE_SIZE, &Buffer);
  if (EFI_ERROR(Status)) {
    TestAbort("buffer for the module image file", Status);
  }
  // A read that fills the whole 1 MiB buffer may have left part of the file behind, so it fails
  // like an empty file does.
  UINTN FileSize = MAX_MODULE_FILE_SIZE;
  Status = File->Read(File, &FileSize, Buffer);
  File->Close(File);
  Root->Close(Root);
  if (EFI_ERROR(Status) || FileSize == 0 || FileSize == MAX_MODULE_FILE_SIZE) {
    TestAbort("read module image file", EFI_ERROR(Status) ? Status : FileSize);
  }

  MODULE_IMAGE Image = {};
  Status = BootServices->LoadImage(FALSE, AppHandle, nullptr, Buffer, FileSize, &Image.Handle);
  // The buffer is freed whatever LoadImage answered; the image's own Base and Size are read from
  // its loaded image protocol below.
  BootServices->FreePool(Buffer);
  if (!Check("LoadImage accepts the module image", !EFI_ERROR(Status))) {
    TestAbort("LoadImage status", Status);
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  Status = BootServices->HandleProtocol(
      Image.Handle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&Loaded);
  if (EFI_ERROR(Status)) {
    TestAbort("module's loaded image protocol", Status);
  }
  Image.Base = (UINTN)Loaded->ImageBase;
  Image.Size = (UINTN)Loaded->ImageSize;
  TestNoteImage(FileName, Image.Base, Image.Size);
  return Image;
}

CONST EFI_GUID *ImageFileName(CONST EFI_LOADED_IMAGE_PROTOCOL *Image) {
  // Device path nodes: type, subtype, 16-bit length; media (4) / firmware
  // file (6) carries the file name; end of path is type 0x7F.
  CONST UINT8 *Node = (CONST UINT8 *)Image->FilePath;
  // The walk stops at the end node, at a null path, or at a node shorter than its 4-byte header,
  // which would never advance. A firmware file node is 20 bytes: the header and a 16-byte GUID.
  while (Node != nullptr && Node[0] != 0x7F) {
    UINTN Length = Node[2] | (UINTN)Node[3] << 8;
    if (Node[0] == 4 && Node[1] == 6 && Length == 4 + sizeof(EFI_GUID)) {
      return (CONST EFI_GUID *)(Node + 4);
    }
    if (Length < 4) {
      break;
    }
    Node += Length;
  }
  return nullptr;
}
