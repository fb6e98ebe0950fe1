// The board and its platform as every test world sees them: the host tests
// (test/), the fuzz models (fuzz/), the firmware tests (firmware-test/) and
// the Python runner and seed writer (tools/, which read the #defines here).
// Written out from the board's wiring, the PCH's register manual and the
// platform's configuration database listing, not taken from the modules'
// own tables, so that the tests check those tables rather than repeat them.
// Freestanding: the firmware-test programs include it too.
#pragma once

#include "RegisterAddress.h"
#include "Uefi/UefiBase.h"

// ---- Strap pads in the PCH's sideband window ----
// Each pad's owner is a 4-bit field of a 32-bit owner register (owner bits
// 1..0, 0 the host); its configuration word, 8 bytes per pad, holds the
// input in bit 1.
#define PAD_OWNER_FIELD_BITS 4u
#define PAD_CONFIG_STRIDE 8u

// The board strap: pad 23 of group 3 (community port 0xAE). High, the CPU's
// third port group is one x16 link (slot 4); low, two x8 links (slots 4, 3).
#define STRAP_PAD 0x01030017u
#define STRAP_OWNER_REGISTER 0xFDAE0034u
#define STRAP_OWNER_SHIFT 28u
#define STRAP_CONFIG_WORD 0xFDAE0578u

// The four setup straps: pads 4 to 7 of group 6 (community port 0x11), one
// owner register, the configuration words of pads 5..7 following pad 4's.
#define SETUP_PAD_FIRST 0x01060004u
#define SETUP_PAD_COUNT 4u
#define SETUP_PADS_OWNER_REGISTER 0xFD110020u
#define SETUP_PAD_FIRST_OWNER_SHIFT 16u
#define SETUP_PADS_CONFIG_WORD 0xFD110420u

// ---- The PCH, by its LPC bridge's device ID ----
// The IDs the PCH's documents give its server and its low-power parts; any
// other is a PCH this board does not know.
inline bool IsServerPchLpcId(UINT16 Id) {
  return (Id >= 0xA1C0 && Id <= 0xA1CF) || (Id >= 0xA240 && Id <= 0xA24F);
}
inline bool IsLowPowerPchLpcId(UINT16 Id) {
  return Id == 0x9D40 || Id == 0x9D41 || Id == 0x9D42 || Id == 0x9D43 || Id == 0x9D46 ||
         Id == 0x9D48;
}
// One part of each kind, as the tests' PCH.
#define SERVER_PCH_LPC_ID 0xA1C3u
#define LOW_POWER_PCH_LPC_ID 0x9D41u

// ---- The platform's configuration database ----
// Token numbers as the database lists them (the modules name their own).
#define PLATFORM_TOKEN_PCIE_BASE 0x6Bu
#define PLATFORM_TOKEN_SEGMENT_TABLE 0x56u
#define PLATFORM_TOKEN_LAN_ROOT_PORT 0x60u
// The bus maps of socket selectors 1 to 4.
inline constexpr UINTN kPlatformBusMapTokens[4] = {0x6F, 0x5B, 0x07, 0x30};

// ---- The platform's REGISTER_ACCESS_PROTOCOL ----
// What the DXE side's resolver gives for the one kind of record the DXE
// module builds (class 0, segment 0): the segment's configuration window
// plus the low 28 bits of Location. The bits above are not an offset.
#define PLATFORM_CONFIG_OFFSET_MASK 0x0FFFFFFFu

inline bool PlatformResolvesRecord(CONST REGISTER_ADDRESS *Address) {
  return (Address->AccessFlags & REGISTER_CLASS_MASK) == REGISTER_CLASS_PCIE &&
         Address->SegmentNumber == 0;
}

inline UINT64 PlatformResolvedAddress(UINT64 Segment0Window, CONST REGISTER_ADDRESS *Address) {
  return Segment0Window + (Address->Location & PLATFORM_CONFIG_OFFSET_MASK);
}

// ---- The board's PCIe slot defaults ----
// What the slot defaults hook writes into the platform's block for a port
// group whose link-split code is unset (0xFF): the group's code and, per
// slot, the port's slot-present flag (set to 1) and its 16-bit slot number.
// Block offsets.
typedef struct {
  UINT16 FlagOffset;
  UINT16 NumberOffset;
  UINT16 Number;
} SLOT_DEFAULT;

typedef struct {
  UINT16 CodeOffset;
  UINT8 Code;
  UINT8 SlotCount;
  SLOT_DEFAULT Slot[2];
} GROUP_DEFAULT;

// Group 1: slots 1 and 2 on two x8 links; group 2: slot 6 on one x16 link.
inline constexpr GROUP_DEFAULT kGroup1Default = {0x4A4, 3, 2, {{0x0D, 0x62, 1}, {0x0F, 0x66, 2}}};
inline constexpr GROUP_DEFAULT kGroup2Default = {0x4A8, 4, 1, {{0x11, 0x6A, 6}, {}}};
// Group 3 by the strap: slot 4 on one x16 link, or slots 4 and 3 at x8.
inline constexpr GROUP_DEFAULT kGroup3StrapHighDefault = {0x4AC, 4, 1, {{0x15, 0x72, 4}, {}}};
inline constexpr GROUP_DEFAULT kGroup3StrapLowDefault = {
    0x4AC, 3, 2, {{0x15, 0x72, 4}, {0x17, 0x76, 3}}};

inline constexpr CONST GROUP_DEFAULT *GroupDefault(UINTN Group, bool StrapHigh) {
  return Group == 0   ? &kGroup1Default
         : Group == 1 ? &kGroup2Default
         : StrapHigh  ? &kGroup3StrapHighDefault
                      : &kGroup3StrapLowDefault;
}

// The four slot descriptions the hook hands to the slot control service:
// mask and value per slot, the width by the strap.
#define BOARD_SLOT_DESCRIPTORS 4u
#define BOARD_SLOT_DESCRIPTOR_CODE 0xE0u
inline constexpr UINT8 kSlotDescriptorMask[BOARD_SLOT_DESCRIPTORS] = {0x02, 0x04, 0x08, 0x10};
inline constexpr UINT32 kSlotDescriptorValue[BOARD_SLOT_DESCRIPTORS] = {0x110000, 0x130010,
                                                                        0x130000, 0x120000};
inline constexpr UINT8 kSlotWidthStrapHigh[BOARD_SLOT_DESCRIPTORS] = {8, 0, 16, 16};
inline constexpr UINT8 kSlotWidthStrapLow[BOARD_SLOT_DESCRIPTORS] = {8, 8, 8, 16};
