// Pieces of the read, write and modify operations that stand on their own.
#pragma once

#include "UefiTypes.h"

// Element sizes of the single forms (width codes 0 to 3): the bytes a single
// read or write moves and a modify merges.
#define SINGLE_WIDTH_CODES 4u
extern const UINT8 mSingleElementSize[SINGLE_WIDTH_CODES];

// Value[i] = (Value[i] & AndMask[i]) | OrMask[i] for the first Count bytes;
// a null AndMask keeps every bit, a null OrMask sets none.
VOID MergeMaskBytes(CONST VOID *AndMask, CONST VOID *OrMask, UINTN Count, VOID *Value);
