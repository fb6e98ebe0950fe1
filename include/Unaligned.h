// Little-endian loads and stores at any alignment: packed platform
// structures and caller buffers carry no alignment promise.
#pragma once

#include "Uefi/UefiBase.h"

inline UINT16 ReadUnaligned16(CONST VOID *Source) {
  CONST UINT8 *Byte = (CONST UINT8 *)Source;
  return (UINT16)(Byte[0] | (Byte[1] << 8));
}

inline UINT32 ReadUnaligned32(CONST VOID *Source) {
  CONST UINT8 *Byte = (CONST UINT8 *)Source;
  return (UINT32)Byte[0] | ((UINT32)Byte[1] << 8) | ((UINT32)Byte[2] << 16) |
         ((UINT32)Byte[3] << 24);
}

inline UINT64 ReadUnaligned64(CONST VOID *Source) {
  CONST UINT8 *Byte = (CONST UINT8 *)Source;
  return (UINT64)ReadUnaligned32(Byte) | ((UINT64)ReadUnaligned32(Byte + 4) << 32);
}

inline VOID WriteUnaligned16(VOID *Destination, UINT16 Value) {
  UINT8 *Byte = (UINT8 *)Destination;
  Byte[0] = (UINT8)Value;
  Byte[1] = (UINT8)(Value >> 8);
}

inline VOID WriteUnaligned32(VOID *Destination, UINT32 Value) {
  UINT8 *Byte = (UINT8 *)Destination;
  for (UINTN Index = 0; Index < 4; Index++) {
    Byte[Index] = (UINT8)(Value >> (8 * Index));
  }
}
