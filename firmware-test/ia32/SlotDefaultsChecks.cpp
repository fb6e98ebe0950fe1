/*
 * Drives hook slot 7 on a prepared configuration block and checks three things against
 * expectations built here: the block, the slot control calls and the "Setup" read. RunSlotCase
 * fills mBlock with a patterned background plus the case's codes, then derives mExpected by
 * applying the board's group defaults. It snapshots that as the block ConfigureSlots must see, and
 * calls the hook with the slot control PPI hidden or visible. Logs are reset before each call.
 * CheckSlotDefaults runs the cases in table order and stops after the first unless AllCases is
 * set.
 */
#include "common/TestLog.h"
#include "common/UefiApp.h"
#include "ia32/PeiServicesStandIn.h"
#include "ia32/PeiTest.h"
#include "ia32/PlatformPpis.h"

namespace {
constexpr UINTN BLOCK_SIZE = sizeof(PCIE_SLOT_CONFIG);
constexpr UINTN GUARD_SIZE = 16;  // after the block: must stay as it is

typedef struct {
  CONST CHAR8 *Name;
  UINT8 Codes[3];        // split codes of groups 1..3 on entry
  UINT8 SecondCodes[3];  // the bytes after them
  UINT8 FeatureByte;     // block byte 0x822 on entry
  UINT8 SetupOption;     // "Setup" byte 223; 2 means "as the scenario says"
  bool SlotControl;      // the slot control service is there
} SLOT_CASE;

constexpr UINT8 FROM_SCENARIO = 2;

// Three cases: unset codes with the scenario's option, set codes with option 1, and unset codes
// with option 0 and no slot control.
constexpr SLOT_CASE SLOT_CASES[] = {
    {"slot defaults, unset codes: ",
     {0xFF, 0xFF, 0xFF},
     {0x11, 0x22, 0x33},
     0x5A,
     FROM_SCENARIO,
     true},
    {"slot defaults, codes already set: ", {3, 0, 4}, {0x44, 0x55, 0x66}, 0x00, 1, true},
    {"slot defaults, no slot control service: ",
     {0xFF, 0xFF, 0xFF},
     {0x77, 0x88, 0x99},
     0xC3,
     0,
     false},
};

// The guard bytes after the block let stray writes past its end show in the comparison.
UINT8 mBlock[BLOCK_SIZE + GUARD_SIZE];
UINT8 mExpected[BLOCK_SIZE + GUARD_SIZE];
UINT8 mExpectedAtConfigure[BLOCK_SIZE];

VOID Write16(UINT8 *Block, UINTN Offset, UINT16 Value) {
  Block[Offset] = (UINT8)Value;
  Block[Offset + 1] = (UINT8)(Value >> 8);
}

VOID FillBlock(CONST SLOT_CASE *Case) {
  for (UINTN Offset = 0; Offset < sizeof(mBlock); Offset++) {
    // The background is 0x5D + 13*offset mod 256: 0x5D, 0x6A, 0x77 and so on. Because 13 is odd,
    // no two bytes within 256 of each other are equal.
    mBlock[Offset] = (UINT8)(0x5D + Offset * 13);
  }
  // Ports that can carry a slot start without one.
  for (UINTN StrapHigh = 0; StrapHigh < 2; StrapHigh++) {
    for (UINTN Group = 0; Group < 3; Group++) {
      CONST GROUP_DEFAULT *Default = GroupDefault(Group, StrapHigh != 0);
      for (UINTN Index = 0; Index < Default->SlotCount; Index++) {
        mBlock[Default->Slot[Index].FlagOffset] = 0;
        // 0xEEEE marks a slot number the hook has not written.
        Write16(mBlock, Default->Slot[Index].NumberOffset, 0xEEEE);
      }
    }
  }
  for (UINTN Group = 0; Group < 3; Group++) {
    UINTN CodeOffset = GroupDefault(Group, true)->CodeOffset;
    mBlock[CodeOffset] = Case->Codes[Group];
    mBlock[CodeOffset + 1] = Case->SecondCodes[Group];
  }
  // Byte 0x822 is the feature byte whose value RunSlotCase later expects to stay or be cleared.
  mBlock[0x822] = Case->FeatureByte;
}

// The board's defaults, written only into groups whose code is unset.
VOID ExpectDefaults(UINT8 *Block, bool StrapHigh) {
  for (UINTN Group = 0; Group < 3; Group++) {
    CONST GROUP_DEFAULT *Default = GroupDefault(Group, StrapHigh);
    // Any code other than 0xFF counts as set, so the case with codes {3, 0, 4} expects no group to
    // change.
    if (Block[Default->CodeOffset] != 0xFF) {
      continue;
    }
    Block[Default->CodeOffset] = Default->Code;
    for (UINTN Index = 0; Index < Default->SlotCount; Index++) {
      Block[Default->Slot[Index].FlagOffset] = 1;
      Write16(Block, Default->Slot[Index].NumberOffset, Default->Slot[Index].Number);
    }
  }
}

// Code, mask, width and value of a descriptor; its reserved bytes have no
// defined content.
UINT64 DescriptorFields(CONST SLOT_DESCRIPTOR *Slot) {
  // Code is packed at bit 0, Mask at bit 8, Width at bit 16 and Value at bit 32, so one comparison
  // covers all four fields and skips the reserved bytes.
  return (UINT64)Slot->Code | (UINT64)Slot->Mask << 8 | (UINT64)Slot->Width << 16 |
         (UINT64)Slot->Value << 32;
}

UINT64 ExpectedDescriptor(UINTN Index, bool StrapHigh) {
  // Zero-initialising the descriptor keeps fields outside the four checked ones from affecting the
  // result.
  SLOT_DESCRIPTOR Slot = {};
  Slot.Code = BOARD_SLOT_DESCRIPTOR_CODE;
  Slot.Mask = kSlotDescriptorMask[Index];
  Slot.Value = kSlotDescriptorValue[Index];
  Slot.Width = StrapHigh ? kSlotWidthStrapHigh[Index] : kSlotWidthStrapLow[Index];
  return DescriptorFields(&Slot);
}

VOID CheckSlotListCall(CONST SLOT_CALL *Call, CONST CHAR8 *Name, CONST CHAR8 *DescriptorName,
                       bool StrapHigh) {
  Check(Name, Call->PeiServices == PeiServicesPointer() && Call->Zero[0] == 0 &&
                  Call->Zero[1] == 0 && Call->Zero[2] == 0 &&
                  Call->Count == BOARD_SLOT_DESCRIPTORS);
  for (UINTN Index = 0; Index < BOARD_SLOT_DESCRIPTORS; Index++) {
    // Index is passed with each check so a failure names the descriptor.
    CheckEqual(DescriptorName, DescriptorFields(&Call->Slots[Index]),
               ExpectedDescriptor(Index, StrapHigh), Index);
  }
}

VOID CheckSlotControlCalls(CONST SLOT_CASE *Case, bool StrapHigh) {
  if (!Case->SlotControl) {
    CheckEqual("slot control calls", mSlotControlLog.Count, 0);
    return;
  }
  UINTN Order = 0;
  for (UINTN Index = 0; Index < mSlotControlLog.Count; Index++) {
    // Each call kind fills 4 bits, so Prepare, Configure, Complete gives 0x123. A missing, extra
    // or reordered call gives another value, e.g. 1 then 3 gives 0x13.
    Order = Order << 4 | mSlotControlLog.Calls[Index].Kind;
  }
  // Prepare (1), Configure (2), Complete (3), once each.
  if (!CheckEqual("slot control calls in order", Order, 0x123)) {
    // Stopping here avoids reading log entries for calls that may never have been made.
    return;
  }
  CheckSlotListCall(&mSlotControlLog.Calls[0],
                    "PrepareSlots gets the services pointer, three zeros and four slots",
                    "PrepareSlots descriptor code, mask, width, value", StrapHigh);
  CheckSlotListCall(&mSlotControlLog.Calls[2],
                    "CompleteSlots gets the services pointer, three zeros and four slots",
                    "CompleteSlots descriptor code, mask, width, value", StrapHigh);
  CONST SLOT_CALL *Configure = &mSlotControlLog.Calls[1];
  Check("ConfigureSlots gets the caller's block", Configure->Config == (VOID *)mBlock);
  for (UINTN Group = 0; Group < 3; Group++) {
    // The expected pair holds the case's codes as they were on entry, not the defaults.
    UINT8 Pair[2] = {Case->Codes[Group], Case->SecondCodes[Group]};
    CheckBytes("ConfigureSlots gets the group's codes as they were on entry",
               Configure->Pair[Group], Pair, 2, Group + 1);
  }
  CheckBytes("block already holds the defaults at ConfigureSlots", &Configure->Block,
             mExpectedAtConfigure, BLOCK_SIZE);
}

VOID CheckVariableRead(VOID) {
  CheckEqual("\"Setup\" read once", mVariableLog.SetupRequests, 1);
  CheckEqual("\"Setup\" read into 1096 bytes", mVariableLog.DataSizeGiven, 1096);
  Check("\"Setup\" read without attributes, through the PPI itself",
        !mVariableLog.AttributesWanted && mVariableLog.ThisWasThePpi);
}

VOID RunSlotCase(CONST BOARD_HOOKS_PPI *Hooks, CONST SLOT_CASE *Case, bool StrapHigh,
                 bool SetupOptionClear) {
  TestSetPrefix(Case->Name);
  FillBlock(Case);
  UINT8 Option =
      Case->SetupOption == FROM_SCENARIO ? (SetupOptionClear ? 0 : 1) : Case->SetupOption;
  SetSetupSlotOption(Option);
  memcpy(mExpected, mBlock, sizeof(mBlock));
  ExpectDefaults(mExpected, StrapHigh);
  // This snapshot is taken before the option adjustment below, so ConfigureSlots must still see
  // the feature byte as it was filled.
  memcpy(mExpectedAtConfigure, mExpected, BLOCK_SIZE);
  if (Option == 0) {
    // With option 0, the hook is expected to clear the feature byte afterwards; the third case's
    // 0xC3 must become 0.
    mExpected[0x822] = 0;
  }
  // The logs are reset so only this call's records are checked.
  mSlotControlLog.Count = 0;
  mVariableLog = {};
  // The slot control GUID is hidden only for the case without the service, and visibility is
  // restored right after the call.
  mPeiLog.HiddenPpi = Case->SlotControl ? nullptr : &gSlotControlPpiGuid;

  EFI_STATUS Status = Hooks->SetPcieSlotDefaults(PeiServicesPointer(), (PCIE_SLOT_CONFIG *)mBlock);
  mPeiLog.HiddenPpi = nullptr;

  CheckEqual("returns EFI_SUCCESS", Status, EFI_SUCCESS);
  // The comparison covers the guard bytes as well as the block.
  CheckBytes("block and the bytes after it", mBlock, mExpected, sizeof(mBlock));
  CheckSlotControlCalls(Case, StrapHigh);
  CheckVariableRead();
  TestSetPrefix("");
}
}  // namespace

VOID CheckSlotDefaults(CONST BOARD_HOOKS_PPI *Hooks, bool StrapHigh, bool SetupOptionClear,
                       bool AllCases) {
  for (CONST SLOT_CASE &Case : SLOT_CASES) {
    RunSlotCase(Hooks, &Case, StrapHigh, SetupOptionClear);
    // Without AllCases, only the first case runs.
    if (!AllCases) {
      return;
    }
  }
}
