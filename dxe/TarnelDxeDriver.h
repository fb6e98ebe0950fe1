// TarnelDxeDriver: entry, board hook protocol, and the work its hooks and
// notify functions do.
#pragma once

#include "BoardHooks.h"
#include "PadId.h"
#include "UefiDxe.h"

// The entry as EDK II's AutoGen.h declares a driver's, for its entry point
// library to call.
extern "C" EFI_STATUS EFIAPI TarnelDxeDriverEntry(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable);

// ---- Board hook protocol ----
extern const BOARD_HOOKS_PROTOCOL mBoardHooks;

BOOLEAN EFIAPI BoardHookReturnFalse(VOID);
EFI_STATUS EFIAPI BoardHookReturnSuccess(VOID);

// ---- Onboard LAN station addresses ----
// What the query reports for one LAN function: seven bytes, no gaps.
typedef struct {
  UINT8 Present;
  UINT8 StationAddress[6];
} LAN_FUNCTION_RECORD;
static_assert(sizeof(LAN_FUNCTION_RECORD) == 7, "LAN_FUNCTION_RECORD is seven bytes");

#define LAN_BUS_MAP_COUNT 4u
extern const UINT64 mBusMapTokens[LAN_BUS_MAP_COUNT];

EFI_STATUS EFIAPI GetLanStationAddresses(UINT8 *Function0Buffer, UINT8 *Function1Buffer);
// Bdf: the function's bus (15..8), device (7..3) and function (2..0).
EFI_STATUS ReadLanFunctionRecord(UINT16 Bdf, LAN_FUNCTION_RECORD *Record);
UINTN GetPcieConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Offset);

// ---- Notify functions ----
VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnSlotFixTrigger(EFI_EVENT Event, VOID *Context);
VOID EFIAPI OnSetupNoticeProtocol(EFI_EVENT Event, VOID *Context);

// ---- Setup notice ----
// The setup straps: bit i of the strap value is pad i, and the notice goes
// out when every one reads high. The count and the all-high value follow
// from the table.
inline constexpr PAD_ID mSetupStrapPads[] = {0x01060004, 0x01060005, 0x01060006, 0x01060007};
#define SETUP_STRAP_PAD_COUNT (sizeof(mSetupStrapPads) / sizeof(mSetupStrapPads[0]))
#define SETUP_STRAPS_ALL_HIGH ((1u << SETUP_STRAP_PAD_COUNT) - 1u)
static_assert(SETUP_STRAP_PAD_COUNT >= 1 && SETUP_STRAP_PAD_COUNT < 32,
              "one bit of the 32-bit strap value per pad");
