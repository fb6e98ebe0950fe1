#include "pch/GpioPad.h"

#include "hw/Mmio.h"
#include "pch/PchInfo.h"

namespace {
// The PCH sideband register window; fixed, never looked up. A register is
// named by the community's port (low byte) and a 16-bit offset in it.
constexpr UINT32 SIDEBAND_WINDOW_BASE = 0xFD000000u;
constexpr UINT32 SIDEBAND_PORT_MASK = 0xFFu;
constexpr UINT32 SIDEBAND_PORT_SHIFT = 16;
constexpr UINT32 SIDEBAND_OFFSET_MASK = 0xFFFFu;

constexpr UINT32 SidebandAddress(UINT32 PortId, UINT32 Offset) {
  return SIDEBAND_WINDOW_BASE | ((PortId & SIDEBAND_PORT_MASK) << SIDEBAND_PORT_SHIFT) |
         (Offset & SIDEBAND_OFFSET_MASK);
}
}  // namespace

// Owner fields: 4 bits per pad, 8 pads per register, owner in the low 2 bits.
#define PAD_OWNER_PADS_PER_REGISTER 8u
#define PAD_OWNER_REGISTER_BYTES 4u
#define PAD_OWNER_FIELD_BITS 4u
#define PAD_OWNER_MASK 0x3u
#define PAD_OWNER_HOST 0u
// Configuration: 8 bytes per pad; the input state is bit 1 of the first word.
#define PAD_CONFIG_STRIDE 8u
#define PAD_CONFIG_INPUT_STATE (1u << PAD_INPUT_SHIFT)

BOOLEAN PadMatchesPch(PAD_ID Pad) {
  switch (GetPchFamily()) {
    case PchFamilyServer:
      return PadChip(Pad) == PAD_CHIP_SERVER;
    case PchFamilyLowPower:
      return PadChip(Pad) == PAD_CHIP_LOW_POWER;
    default:
      return FALSE;
  }
}

CONST PAD_GROUP_INFO *LookupPadGroups(UINTN *Count) {
  if (GetPchClass() == PchClassServer) {
    *Count = PAD_GROUP_COUNT;
    return mPadGroupTable;
  }
  *Count = 0;
  return nullptr;
}

namespace {
// The group of a pad that exists on this PCH, or null.
CONST PAD_GROUP_INFO *FindPadGroup(PAD_ID Pad) {
  UINTN Count;
  CONST PAD_GROUP_INFO *Groups = LookupPadGroups(&Count);
  if (PadGroup(Pad) >= Count) {
    return nullptr;
  }
  CONST PAD_GROUP_INFO *Group = &Groups[PadGroup(Pad)];
  if (PadNumber(Pad) >= Group->PadCount) {
    return nullptr;
  }
  return Group;
}
}  // namespace

EFI_STATUS ReadPadOwner(PAD_ID Pad, UINT32 *Owner) {
  CONST PAD_GROUP_INFO *Group = FindPadGroup(Pad);
  if (Group == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 PadIndex = PadNumber(Pad);
  UINT32 Offset =
      Group->OwnerOffset + (PadIndex / PAD_OWNER_PADS_PER_REGISTER) * PAD_OWNER_REGISTER_BYTES;
  UINT32 Owners = MmioRead32(SidebandAddress(Group->PortId, Offset));
  UINT32 Shift = (PadIndex % PAD_OWNER_PADS_PER_REGISTER) * PAD_OWNER_FIELD_BITS;
  *Owner = (Owners >> Shift) & PAD_OWNER_MASK;
  return EFI_SUCCESS;
}

EFI_STATUS ReadPadInput(PAD_ID Pad, UINT32 *Value) {
  if (!PadMatchesPch(Pad)) {
    return EFI_UNSUPPORTED;
  }
  CONST PAD_GROUP_INFO *Group = FindPadGroup(Pad);
  if (Group == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The group checks above already passed, so this read cannot be refused;
  // start from "not host" all the same so nothing unread is trusted.
  UINT32 Owner = PAD_OWNER_MASK;
  ReadPadOwner(Pad, &Owner);
  if (Owner != PAD_OWNER_HOST) {
    return EFI_UNSUPPORTED;
  }
  UINT32 Offset = Group->PadConfigOffset + PadNumber(Pad) * PAD_CONFIG_STRIDE;
  *Value = MmioRead32(SidebandAddress(Group->PortId, Offset)) & PAD_CONFIG_INPUT_STATE;
  return EFI_SUCCESS;
}
