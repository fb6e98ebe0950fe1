// Loading a module image from the test application's own boot volume.
#pragma once

#include "common/UefiApp.h"

typedef struct {
  EFI_HANDLE Handle;  // the new image's handle
  UINTN Base;         // where LoadImage placed and relocated it
  UINTN Size;
} MODULE_IMAGE;

// Reads the file FileName from the root of the volume the application was
// loaded from and hands it to LoadImage. Does not start it. Ends the test
// run on any failure. Both images are noted in the report.
MODULE_IMAGE LoadModuleImage(EFI_HANDLE AppHandle, EFI_BOOT_SERVICES *BootServices,
                             CONST CHAR8 *FileName);

// A PE image's headers as the tests read them: the DOS header names the PE
// signature at 0x3C; these fields lie at fixed offsets from the signature.
#define PE_SIGNATURE 0x00004550u
#define PE_MACHINE_FIELD 0x04u
#define PE_OPTIONAL_MAGIC_FIELD 0x18u
#define PE_ENTRY_POINT_FIELD 0x28u
#define PE_SIZE_OF_IMAGE_FIELD 0x50u

// The address of the PE signature of the image at Base, or 0 when Base holds
// no PE image.
inline UINTN PeHeader(UINTN Base) {
  if (*(CONST UINT16 *)Base != 0x5A4D) {
    return 0;
  }
  UINTN Pe = Base + *(CONST UINT32 *)(Base + 0x3C);
  return *(CONST UINT32 *)Pe == PE_SIGNATURE ? Pe : 0;
}

template <typename T>
T PeField(UINTN Pe, UINTN Field) {
  return *(CONST T *)(Pe + Field);
}

inline bool InsideImage(CONST MODULE_IMAGE *Image, CONST VOID *Pointer) {
  UINTN Address = (UINTN)Pointer;
  return Address >= Image->Base && Address < Image->Base + Image->Size;
}

// The firmware file an image was loaded from, when its file path names one
// (a firmware volume file node), else null. The cores load every module of
// the flash image that way.
CONST EFI_GUID *ImageFileName(CONST EFI_LOADED_IMAGE_PROTOCOL *Image);
