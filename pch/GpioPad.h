// Reading GPIO pads of the server PCH through the sideband window.
#pragma once

#include "PadId.h"
#include "Uefi/UefiBase.h"

#define PAD_GROUP_COUNT 13u

extern const PAD_GROUP_INFO mPadGroupTable[PAD_GROUP_COUNT];

BOOLEAN PadMatchesPch(PAD_ID Pad);
CONST PAD_GROUP_INFO *LookupPadGroups(UINTN *Count);
EFI_STATUS ReadPadOwner(PAD_ID Pad, UINT32 *Owner);
// On success *Value is 0 (low) or 2 (high): bit 1 of the pad's first
// configuration word, left in place.
EFI_STATUS ReadPadInput(PAD_ID Pad, UINT32 *Value);
