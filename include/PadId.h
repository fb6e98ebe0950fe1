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

typedef struct {
  UINT32 PortId;  // only the low byte is used
  UINT32 OwnerOffset;
  UINT32 NotRead[11];
  UINT32 PadConfigOffset;
  UINT32 PadCount;
} PAD_GROUP_INFO;

static_assert(sizeof(PAD_GROUP_INFO) == 60, "PAD_GROUP_INFO is fifteen words");
static_assert(offsetof(PAD_GROUP_INFO, OwnerOffset) == 4, "PAD_GROUP_INFO layout");
static_assert(offsetof(PAD_GROUP_INFO, PadConfigOffset) == 52, "PAD_GROUP_INFO layout");
static_assert(offsetof(PAD_GROUP_INFO, PadCount) == 56, "PAD_GROUP_INFO layout");

// The PCH sideband register window; fixed, never looked up.
#define SIDEBAND_WINDOW_BASE 0xFD000000u

constexpr UINT32 SidebandAddress(UINT32 PortId, UINT32 Offset) {
  return SIDEBAND_WINDOW_BASE | ((PortId & 0xFF) << 16) | (Offset & 0xFFFF);
}
