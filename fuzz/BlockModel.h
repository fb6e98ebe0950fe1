// The block access rule as plain arithmetic, shared by the targets that
// check it directly and through the block operations.
#pragma once

#include <cstdint>

#include "UefiTypes.h"

inline EFI_STATUS ModelBlockCheck(uint64_t Count, uint64_t WidthCode, uint64_t Address,
                                  uintptr_t Buffer) {
  if (Buffer == 0 || WidthCode >= 12) {
    return EFI_INVALID_PARAMETER;
  }
  unsigned __int128 Elements = (WidthCode >= 4 && WidthCode <= 7) ? 1 : Count;
  uint64_t Size = 1ull << (WidthCode & 3);
  if (Address % Size != 0) {
    return EFI_UNSUPPORTED;
  }
  // The elements end at or below 4 GiB; with none, the address itself lies
  // below it.
  unsigned __int128 End = (unsigned __int128)Address + (Elements == 0 ? 1 : Elements * Size);
  if (End > ((unsigned __int128)1 << 32)) {
    return EFI_UNSUPPORTED;
  }
  uint64_t BufferAlign = Size < 4 ? Size : 4;
  if (Buffer % BufferAlign != 0) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
