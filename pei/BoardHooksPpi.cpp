// BOARD_HOOKS_PPI: constant data, published by reference, never copied.
#include "pei/PeiHooks.h"

BOOLEAN EFIAPI ReturnFalse(VOID) { return FALSE; }

BOOLEAN EFIAPI ReturnTrue(VOID) { return TRUE; }

// Both pointer arguments are ignored; Bytes needs room for four bytes, all fixed, and *Flag is set
// to 1, so this hook never fails.
EFI_STATUS EFIAPI GetFixedBytes(VOID *, VOID *, UINT8 *Bytes, UINT8 *Flag) {
  Bytes[0] = 0x41;
  Bytes[1] = 0x09;
  Bytes[2] = 0x01;
  Bytes[3] = 0x01;
  *Flag = 0x01;
  return EFI_SUCCESS;
}

// Flags needs room for five bytes, each set to 1.
EFI_STATUS EFIAPI GetFiveFlags(VOID *, VOID *, UINT8 *Flags) {
  for (UINTN Index = 0; Index < 5; Index++) {
    Flags[Index] = 0x01;
  }
  return EFI_SUCCESS;
}

// The trailing numbers are the slot indexes; slot 7 carries the PCIe slot defaults, and the null
// slots have no hook.
const BOARD_HOOKS_PPI mBoardHooks = {
    ReturnFalse,          // 0
    nullptr,              // 1
    nullptr,              // 2
    GetFixedBytes,        // 3
    ReturnTrue,           // 4
    nullptr,              // 5
    GetFiveFlags,         // 6
    SetPcieSlotDefaults,  // 7
    nullptr,              // 8
    nullptr,              // 9
};
