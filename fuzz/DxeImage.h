// The DXE image in the emulator, over the same platform the host build's
// DXE targets see (fuzz/DxePlatform): its module globals point at copies of
// the harness's boot services, register access protocol and configuration
// database, whose functions are stubs that call the harness's own with the
// image's arguments (memory copied in and out of the emulator).
#pragma once

#include "DxePlatform.h"
#include "ImageMachine.h"

// The image, loaded once into memory at a load address other than its link
// base; it may store only into its data sections.
FUZZ_IMAGE &DxeImage();

// Per input, after DxeFuzzBegin and the host run: the image as loaded, its
// module globals bound to the stand-in tables.
void DxeImageBegin(FUZZ_IMAGE &Image);

// This input's stand-in tables in the image's memory (boot services with
// CopyMem, register access, configuration database); a target adds the
// services it serves to the boot services table.
uint64_t DxeImageBootServices();
uint64_t DxeImageRegisterAccess();
uint64_t DxeImagePcd();
