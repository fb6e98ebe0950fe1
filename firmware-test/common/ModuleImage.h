// Loading a module image from the test application's own boot volume.
#pragma once

#include "common/UefiApp.h"

typedef struct {
  EFI_HANDLE Handle;  // the new image's handle
  UINTN Base;         // where LoadImage placed and relocated it
  UINTN Size;
} MODULE_IMAGE;

// Reads FileName from the volume the application was loaded from and hands
// it to LoadImage. Does not start it. Ends the test run on any failure.
// Both images are noted in the report (LogName names the module file).
MODULE_IMAGE LoadModuleImage(EFI_HANDLE AppHandle, EFI_BOOT_SERVICES *BootServices,
                             CONST CHAR16 *FileName, CONST CHAR8 *LogName);

inline bool InsideImage(CONST MODULE_IMAGE *Image, CONST VOID *Pointer) {
  UINTN Address = (UINTN)Pointer;
  return Address >= Image->Base && Address < Image->Base + Image->Size;
}

// The firmware file an image was loaded from, when its file path names one
// (a firmware volume file node), else null. The cores load every module of
// the flash image that way.
CONST EFI_GUID *ImageFileName(CONST EFI_LOADED_IMAGE_PROTOCOL *Image);
