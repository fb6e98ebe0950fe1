// A message formatter small enough for PEI: "%d" takes the next int value
// and prints it in decimal, "%%" prints one '%'; every other character,
// including any other conversion, is copied as it stands.
#pragma once

#include <stdarg.h>

#include "UefiTypes.h"

// Writes at most BufferSize - 1 characters and a terminating NUL (nothing
// when BufferSize is 0); text that does not fit is dropped. Returns the
// number of characters written, without the NUL.
UINTN FormatDecimalV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, va_list Values);
UINTN FormatDecimal(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);
