// Reading GPIO pads of the server PCH through the sideband window.
#pragma once

#include "PadId.h"
#include "UefiTypes.h"

// One GPIO group: only what the pad reads use, each in the narrowest type
// that holds it. The sideband address takes the port's low byte and a 16-bit
// offset, so nothing wider is ever read from a row. A private row of this
// component, not a layout anyone else reads.
typedef struct {
  UINT8 PortId;
  UINT8 PadCount;
  UINT16 OwnerOffset;
  UINT16 PadConfigOffset;
} PAD_GROUP_INFO;

static_assert(sizeof(PAD_GROUP_INFO) == 6, "PAD_GROUP_INFO is six bytes, no padding");
static_assert(offsetof(PAD_GROUP_INFO, OwnerOffset) == 2, "PAD_GROUP_INFO layout");
static_assert(offsetof(PAD_GROUP_INFO, PadConfigOffset) == 4, "PAD_GROUP_INFO layout");

#define PAD_GROUP_COUNT 13u

extern const PAD_GROUP_INFO mPadGroupTable[PAD_GROUP_COUNT];

BOOLEAN PadMatchesPch(PAD_ID Pad);
CONST PAD_GROUP_INFO *LookupPadGroups(UINTN *Count);
EFI_STATUS ReadPadOwner(PAD_ID Pad, UINT32 *Owner);
// On success *Value is 0 (low) or 2 (high): bit 1 of the pad's first
// configuration word, left in place. Callers test Value >> PAD_INPUT_SHIFT.
EFI_STATUS ReadPadInput(PAD_ID Pad, UINT32 *Value);
#define PAD_INPUT_SHIFT 1u
