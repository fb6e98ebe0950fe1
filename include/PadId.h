// GPIO pad identifiers and the per-group description of the server PCH.
#pragma once

#include "Uefi/UefiBase.h"

// Chip byte in bits 31..24, group index in 23..16, pad number in 15..0.
typedef UINT32 PAD_ID;

constexpr UINT32 PadChip(PAD_ID Pad) { return Pad >> 24; }
constexpr UINT32 PadGroup(PAD_ID Pad) { return (Pad >> 16) & 0xFF; }
constexpr UINT32 PadNumber(PAD_ID Pad) { return Pad & 0xFFFF; }

#define PAD_CHIP_SERVER 1u
#define PAD_CHIP_LOW_POWER 2u

// The board strap that splits the third port group.
#define BOARD_STRAP_PAD ((PAD_ID)0x01030017u)

// One GPIO group: only what the pad reads use, each in the narrowest type
// that holds it. The sideband address takes the port's low byte and a 16-bit
// offset, so nothing wider is ever read from a row.
typedef struct {
  UINT8 PortId;
  UINT8 PadCount;
  UINT16 OwnerOffset;
  UINT16 PadConfigOffset;
} PAD_GROUP_INFO;

static_assert(sizeof(PAD_GROUP_INFO) == 6, "PAD_GROUP_INFO is six bytes, no padding");
static_assert(offsetof(PAD_GROUP_INFO, OwnerOffset) == 2, "PAD_GROUP_INFO layout");
static_assert(offsetof(PAD_GROUP_INFO, PadConfigOffset) == 4, "PAD_GROUP_INFO layout");

// The PCH sideband register window; fixed, never looked up.
#define SIDEBAND_WINDOW_BASE 0xFD000000u

constexpr UINT32 SidebandAddress(UINT32 PortId, UINT32 Offset) {
  return SIDEBAND_WINDOW_BASE | ((PortId & 0xFF) << 16) | (Offset & 0xFFFF);
}
