// The few UEFI protocols a test application needs beyond what the modules
// use: its own loaded image, and the file system it was booted from.
#pragma once

#include "UefiDxe.h"

// Block moves and fills of the freestanding image (compiler_runtime/CompilerRuntime.cpp).
extern "C" void *memcpy(void *Destination, const void *Source, size_t Length);
extern "C" void *memset(void *Buffer, int Value, size_t Length);

// Points every slot of a table of function pointers at Trap, so that a slot
// the test gives no stand-in is counted when the module calls it.
inline VOID TrapAllSlots(VOID *Slots, UINTN Bytes, VOID *Trap) {
  VOID **Slot = (VOID **)Slots;
  for (UINTN Index = 0; Index < Bytes / sizeof(VOID *); Index++) {
    Slot[Index] = Trap;
  }
}

// Its own loaded image and the file system it was booted from, as MdePkg
// defines them.
extern "C" {
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
}
