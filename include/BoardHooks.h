// The two board hook tables this layer publishes.
#pragma once

#include "GuidText.h"
#include "PcieSlotConfig.h"
#include "UefiPei.h"

// ---- PEI: BOARD_HOOKS_PPI ----
typedef BOOLEAN(EFIAPI *BOARD_HOOK_ANSWER)(VOID);
// Arg0 and Arg1 stay untyped pointers; the results come back through Bytes and Flag, with the
// status as the return value.
typedef EFI_STATUS(EFIAPI *BOARD_HOOK_GET_FIXED_BYTES)(VOID *Arg0, VOID *Arg1, UINT8 *Bytes,
                                                       UINT8 *Flag);
typedef EFI_STATUS(EFIAPI *BOARD_HOOK_GET_FIVE_FLAGS)(VOID *Arg0, VOID *Arg1, UINT8 *Flags);
// Receives the services table and the whole 0x823-byte port configuration block through a
// non-const pointer, so it may change any byte of it.
typedef EFI_STATUS(EFIAPI *BOARD_HOOK_SET_PCIE_SLOT_DEFAULTS)(CONST EFI_PEI_SERVICES **PeiServices,
                                                              PCIE_SLOT_CONFIG *Config);

// Ten slots: 8 and 9 are NULL so a consumer of either PPI length is served.
typedef struct {
  // Field order is the slot order: consumers reach a hook by its position, so moving or removing a
  // field shifts every later slot, which the asserts below catch.
  BOARD_HOOK_ANSWER ReturnFalse;                          // 0
  // A slot with no hook is typed VOID * because it has no signature here; it keeps the place of a
  // function pointer of the same size.
  VOID *Slot1;                                            // 1, not provided
  VOID *Slot2;                                            // 2, not provided
  BOARD_HOOK_GET_FIXED_BYTES GetFixedBytes;               // 3
  BOARD_HOOK_ANSWER ReturnTrue;                           // 4
  VOID *Slot5;                                            // 5, not provided
  BOARD_HOOK_GET_FIVE_FLAGS GetFiveFlags;                 // 6
  BOARD_HOOK_SET_PCIE_SLOT_DEFAULTS SetPcieSlotDefaults;  // 7
  VOID *Slot8;
  VOID *Slot9;
} BOARD_HOOKS_PPI;

// Each assert pins a hook at its index times the pointer size, so the layout holds for 4-byte and
// 8-byte pointers alike; GetFiveFlags, for example, sits at byte 24 on IA-32 and at byte 48 on
// x64.
static_assert(offsetof(BOARD_HOOKS_PPI, GetFixedBytes) == 3 * sizeof(VOID *), "PPI slots");
static_assert(offsetof(BOARD_HOOKS_PPI, ReturnTrue) == 4 * sizeof(VOID *), "PPI slots");
static_assert(offsetof(BOARD_HOOKS_PPI, GetFiveFlags) == 6 * sizeof(VOID *), "PPI slots");
static_assert(offsetof(BOARD_HOOKS_PPI, SetPcieSlotDefaults) == 7 * sizeof(VOID *), "PPI slots");
// The total must be exactly ten pointers, so a slot added at the end also fails the build.
static_assert(sizeof(BOARD_HOOKS_PPI) == 10 * sizeof(VOID *), "PPI slots");

// A macro rather than an object, so the compile-time check below can use the value directly.
#define BOARD_HOOKS_PPI_GUID                                                       \
  {                                                                                \
    0xA0E5A45F, 0x5374, 0x46B3, { 0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE } \
  }
// The C linkage keeps the name unmangled, so the definition may come from a C unit.
extern "C" EFI_GUID gBoardHooksPpiGuid;
static_assert(GuidIs(BOARD_HOOKS_PPI_GUID, "A0E5A45F-5374-46B3-B51E-D310B2C48AAE"),
              "gBoardHooksPpiGuid");

// ---- DXE: BOARD_HOOKS_PROTOCOL ----
typedef BOOLEAN(EFIAPI *BOARD_HOOK_RETURN_FALSE)(VOID);
// Slot1, Slot6 and Slot7 share this type, which takes no arguments and returns a status; the
// offsets written beside the fields are 8-byte steps, the x64 positions.
typedef EFI_STATUS(EFIAPI *BOARD_HOOK_RETURN_SUCCESS)(VOID);
// There is one output buffer for function 0 and one for function 1; the type fixes no size for
// either, so callers and the hook must agree on it.
typedef EFI_STATUS(EFIAPI *BOARD_HOOK_GET_LAN_STATION_ADDRESSES)(UINT8 *Function0Buffer,
                                                                 UINT8 *Function1Buffer);

// Eleven slots in fixed order, four of them typed VOID * where no hook is given; apart from the
// total size, only the LAN slot's offset is asserted.
typedef struct {
  BOARD_HOOK_RETURN_FALSE Slot0;                                // 0x00
  BOARD_HOOK_RETURN_SUCCESS Slot1;                              // 0x08
  BOARD_HOOK_RETURN_FALSE Slot2;                                // 0x10
  VOID *Slot3;                                                  // 0x18, NULL
  BOARD_HOOK_GET_LAN_STATION_ADDRESSES GetLanStationAddresses;  // 0x20
  BOARD_HOOK_RETURN_FALSE Slot5;                                // 0x28
  BOARD_HOOK_RETURN_SUCCESS Slot6;                              // 0x30
  BOARD_HOOK_RETURN_SUCCESS Slot7;                              // 0x38
  VOID *Slot8;                                                  // 0x40, NULL
  VOID *Slot9;                                                  // 0x48, NULL
  VOID *Slot10;                                                 // 0x50, NULL
} BOARD_HOOKS_PROTOCOL;

static_assert(sizeof(BOARD_HOOKS_PROTOCOL) == 11 * sizeof(VOID *), "protocol slots");
static_assert(offsetof(BOARD_HOOKS_PROTOCOL, GetLanStationAddresses) == 4 * sizeof(VOID *),
              "protocol slots");

// This GUID differs from the PPI's, so the PEI table and the DXE table are published under
// separate names.
#define BOARD_HOOKS_PROTOCOL_GUID                                                  \
  {                                                                                \
    0x6B588D7C, 0xC72E, 0x4A78, { 0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7 } \
  }
extern "C" EFI_GUID gBoardHooksProtocolGuid;
static_assert(GuidIs(BOARD_HOOKS_PROTOCOL_GUID, "6B588D7C-C72E-4A78-8858-77E1DA8FC7F7"),
              "gBoardHooksProtocolGuid");
