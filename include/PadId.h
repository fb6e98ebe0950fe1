// GPIO pad identifiers, as the modules' callers name a pad.
#pragma once

#include "UefiTypes.h"

// Chip byte in bits 31..24, group index in 23..16, pad number in 15..0.
typedef UINT32 PAD_ID;

constexpr UINT32 PadChip(PAD_ID Pad) { return Pad >> 24; }
constexpr UINT32 PadGroup(PAD_ID Pad) { return (Pad >> 16) & 0xFF; }
constexpr UINT32 PadNumber(PAD_ID Pad) { return Pad & 0xFFFF; }

#define PAD_CHIP_SERVER 1u
#define PAD_CHIP_LOW_POWER 2u

// The board strap that splits the third port group.
#define BOARD_STRAP_PAD ((PAD_ID)0x01030017u)
