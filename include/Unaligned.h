// Little-endian loads and stores at any alignment: packed platform
// structures and caller buffers carry no alignment promise. Every build is
// little-endian x86, where a copy of the bytes is one plain load or store.
#pragma once

#include "UefiTypes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian builds only");

inline UINT16 ReadUnaligned16(CONST VOID *Source) {
  UINT16 Value;
  __builtin_memcpy(&Value, Source, sizeof(Value));
  return Value;
}

inline UINT32 ReadUnaligned32(CONST VOID *Source) {
  UINT32 Value;
  __builtin_memcpy(&Value, Source, sizeof(Value));
  return Value;
}

inline UINT64 ReadUnaligned64(CONST VOID *Source) {
  UINT64 Value;
  __builtin_memcpy(&Value, Source, sizeof(Value));
  return Value;
}

inline VOID WriteUnaligned16(VOID *Destination, UINT16 Value) {
  __builtin_memcpy(Destination, &Value, sizeof(Value));
}

inline VOID WriteUnaligned32(VOID *Destination, UINT32 Value) {
  __builtin_memcpy(Destination, &Value, sizeof(Value));
}
