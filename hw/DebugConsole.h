// The debug console: where the module's one diagnostic path writes its text.
// Firmware sends it byte by byte to the debug console I/O port 0xE9 (the
// QEMU/Bochs "debugcon" port, which real boards leave unclaimed, so the bytes
// fall away there); host tests capture it instead.
#pragma once

#include "UefiTypes.h"

#define DEBUG_CONSOLE_PORT 0xE9u

// Writes Length characters of Text; a NUL among them is sent like any byte.
VOID DebugConsoleWrite(CONST CHAR8 *Text, UINTN Length);
