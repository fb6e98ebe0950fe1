// BOARD_HOOKS_PROTOCOL: a constant table, published by reference. The fixed
// answers read none of their arguments, so any caller's list serves.
#include "dxe/TarnelDxeDriver.h"

BOOLEAN EFIAPI BoardHookReturnFalse(VOID) { return FALSE; }

EFI_STATUS EFIAPI BoardHookReturnSuccess(VOID) { return EFI_SUCCESS; }

constinit const BOARD_HOOKS_PROTOCOL mBoardHooks = {
    BoardHookReturnFalse,    // 0
    BoardHookReturnSuccess,  // 1
    BoardHookReturnFalse,    // 2
    nullptr,                 // 3
    GetLanStationAddresses,  // 4
    BoardHookReturnFalse,    // 5
    BoardHookReturnSuccess,  // 6
    BoardHookReturnSuccess,  // 7
    nullptr,                 // 8
    nullptr,                 // 9
    nullptr,                 // 10
};
