// Memory-mapped register access of exact width. Every call is one access of
// the named width; nothing merges, widens or drops them. The firmware build
// uses volatile accesses, host tests put a simulated address space behind
// the same functions.
#pragma once

#include "UefiTypes.h"

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);

// An 8-byte register is two 32-bit accesses, lower address first.
inline UINT64 MmioRead64(UINTN Address) {
  UINT64 Low = MmioRead32(Address);
  UINT64 High = MmioRead32(Address + 4);
  return Low | (High << 32);
}

inline VOID MmioWrite64(UINTN Address, UINT64 Value) {
  MmioWrite32(Address, (UINT32)Value);
  MmioWrite32(Address + 4, (UINT32)(Value >> 32));
}
