// Real hardware: one 8-bit OUT to the debug console port per character.
#include "hw/DebugConsole.h"

VOID DebugConsoleWrite(CONST CHAR8 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    __asm__ volatile("outb %0, %1" : : "a"((UINT8)Text[Index]), "Nd"((UINT16)DEBUG_CONSOLE_PORT));
  }
}
