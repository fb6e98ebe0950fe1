// The PCIe slot defaults hook (slot 7 of BOARD_HOOKS_PPI) on the simulated
// board: what it writes into the platform's block, what it hands to the slot
// control service, and how the "Setup" variable governs feature byte 0x822.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "OutsideInterfaces.h"
#include "PeiBoard.h"
#include "fakes/pei/FakeSlotControl.h"
#include "fakes/pei/FakeVariablePei.h"
#include "pei/PeiHooks.h"
#include "test/BoardFacts.h"

namespace {
using Changes = std::map<unsigned, UINT8>;  // block offset -> byte expected after the call

// The board's defaults of one group, byte by byte (slot numbers are 16-bit,
// low byte first).
Changes DefaultBytes(const GROUP_DEFAULT &Group) {
  Changes Bytes = {{Group.CodeOffset, Group.Code}};
  for (UINTN Index = 0; Index < Group.SlotCount; Index++) {
    const SLOT_DEFAULT &Slot = Group.Slot[Index];
    Bytes[Slot.FlagOffset] = 1;
    Bytes[Slot.NumberOffset] = (UINT8)Slot.Number;
    Bytes[Slot.NumberOffset + 1u] = (UINT8)(Slot.Number >> 8);
  }
  return Bytes;
}

const Changes kGroup1 = DefaultBytes(kGroup1Default);
const Changes kGroup2 = DefaultBytes(kGroup2Default);
const Changes kGroup3High = DefaultBytes(kGroup3StrapHighDefault);
const Changes kGroup3Low = DefaultBytes(kGroup3StrapLowDefault);

Changes Join(std::initializer_list<const Changes *> Parts) {
  Changes All;
  for (const Changes *Part : Parts) {
    All.insert(Part->begin(), Part->end());
  }
  return All;
}

constexpr const UINT8 *kLowWidths = kSlotWidthStrapLow;
constexpr const UINT8 *kHighWidths = kSlotWidthStrapHigh;

UINT8 *Bytes(PCIE_SLOT_CONFIG &Config) { return reinterpret_cast<UINT8 *>(&Config); }

class SlotDefaultsTest : public PeiBoardTest {
 protected:
  SlotDefaultsTest() {
    InstallPch(kServerLpcId);
    SetStrap(true);
    // Every byte distinct from its neighbours, so a stray write shows.
    for (UINTN Offset = 0; Offset < sizeof(Config); Offset++) {
      Bytes(Config)[Offset] = (UINT8)(Offset * 7 + 0x31);
    }
    SetCodes(0xFF, 0xFF, 0xFF);
    Config.Group[0].SecondCode = 0x5A;
    Config.Group[1].SecondCode = 0xFF;
    Config.Group[2].SecondCode = 0x3C;
    Variable.Data.assign(SETUP_VARIABLE_BUFFER_SIZE, 0x11);
  }

  void SetCodes(UINT8 Group1, UINT8 Group2, UINT8 Group3) {
    Config.Group[0].SplitCode = Group1;
    Config.Group[1].SplitCode = Group2;
    Config.Group[2].SplitCode = Group3;
  }

  void PublishSlotControl() { Pei.AddPpi(gSlotControlPpiGuid, &SlotControl.Ppi); }
  void PublishVariables() { Pei.AddPpi(gEfiPeiReadOnlyVariable2PpiGuid, &Variable.Ppi); }

  // Runs the hook through its slot, as the platform does; keeps the block as
  // it was before.
  void RunHook() {
    std::memcpy(Before, Bytes(Config), sizeof(Config));
    auto Ppi = static_cast<const BOARD_HOOKS_PPI *>(&mBoardHooks);
    EXPECT_EQ(Ppi->SetPcieSlotDefaults(Pei.Services(), &Config), EFI_SUCCESS);
  }

  // Every byte of the block is either listed with its new value or unchanged.
  void ExpectBlock(const Changes &Expected) {
    for (unsigned Offset = 0; Offset < sizeof(Config); Offset++) {
      auto Change = Expected.find(Offset);
      UINT8 Want = Change == Expected.end() ? Before[Offset] : Change->second;
      EXPECT_EQ(Bytes(Config)[Offset], Want) << "block byte 0x" << std::hex << Offset;
    }
  }

  const FakeSlotControl::Call *CallOf(FakeSlotControl::Member Which) const {
    for (const FakeSlotControl::Call &Call : SlotControl.Calls) {
      if (Call.Which == Which) {
        return &Call;
      }
    }
    return nullptr;
  }

  PCIE_SLOT_CONFIG Config;
  UINT8 Before[sizeof(PCIE_SLOT_CONFIG)];
  FakeSlotControl SlotControl;
  FakeVariablePei Variable;
};

// ---- Split defaults by codes and strap ----

struct SplitCase {
  const char *Name;
  UINT8 Codes[3];
  bool StrapHigh;
  uint16_t LpcId;
  uint32_t StrapOwner;
  Changes Expected;
  const UINT8 *Widths;
  size_t StrapInputReads;
};

void PrintTo(const SplitCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class SlotDefaultsSplitTest : public SlotDefaultsTest,
                              public testing::WithParamInterface<SplitCase> {};

TEST_P(SlotDefaultsSplitTest, WritesOnlyUnsetGroupsAndDescribesSlotsByStrap) {
  const SplitCase &Case = GetParam();
  if (Case.LpcId != kServerLpcId) {
    InstallPch(Case.LpcId);
  }
  SetStrap(Case.StrapHigh, Case.StrapOwner);
  SetCodes(Case.Codes[0], Case.Codes[1], Case.Codes[2]);
  PublishSlotControl();
  RunHook();

  ExpectBlock(Case.Expected);
  // The strap is read once for the third group when it is unset, and once
  // for the descriptors; a refused read reaches no configuration word.
  EXPECT_EQ(AccessesOf(kStrapConfigWord), Case.StrapInputReads);

  ASSERT_EQ(SlotControl.Calls.size(), 3u);
  for (const FakeSlotControl::Call &Call : SlotControl.Calls) {
    if (Call.Which == FakeSlotControl::Member::Configure) {
      continue;
    }
    ASSERT_EQ(Call.SlotCopy.size(), 4u);
    for (int Index = 0; Index < 4; Index++) {
      EXPECT_EQ(Call.SlotCopy[Index].Width, Case.Widths[Index]) << "entry " << Index;
    }
  }
  // The pairs carry the codes from before the defaults, second bytes included.
  const FakeSlotControl::Call *Configure = CallOf(FakeSlotControl::Member::Configure);
  ASSERT_NE(Configure, nullptr);
  const UINT8 Second[3] = {0x5A, 0xFF, 0x3C};
  for (int Group = 0; Group < 3; Group++) {
    EXPECT_EQ(Configure->Pair[Group][0], Case.Codes[Group]) << "pair " << Group + 1;
    EXPECT_EQ(Configure->Pair[Group][1], Second[Group]) << "pair " << Group + 1;
  }
}

const SplitCase kSplitCases[] = {
    {"AllUnsetStrapHigh",
     {0xFF, 0xFF, 0xFF},
     true,
     kServerLpcId,
     0,
     Join({&kGroup1, &kGroup2, &kGroup3High}),
     kHighWidths,
     2},
    {"AllUnsetStrapLow",
     {0xFF, 0xFF, 0xFF},
     false,
     kServerLpcId,
     0,
     Join({&kGroup1, &kGroup2, &kGroup3Low}),
     kLowWidths,
     2},
    {"AllSetStrapHigh", {3, 0, 4}, true, kServerLpcId, 0, {}, kHighWidths, 1},
    {"AllSetStrapLow", {3, 0, 4}, false, kServerLpcId, 0, {}, kLowWidths, 1},
    {"OtherCodeKeepsGroup2",
     {0xFF, 7, 0xFF},
     true,
     kServerLpcId,
     0,
     Join({&kGroup1, &kGroup3High}),
     kHighWidths,
     2},
    {"OnlyGroup2Unset", {4, 0xFF, 3}, true, kServerLpcId, 0, kGroup2, kHighWidths, 1},
    // A strap that cannot be read counts as low, whatever its pad holds.
    {"StrapOwnedByAnotherAgent",
     {0xFF, 0xFF, 0xFF},
     true,
     kServerLpcId,
     1,
     Join({&kGroup1, &kGroup2, &kGroup3Low}),
     kLowWidths,
     0},
    {"StrapOnUnknownPch",
     {0xFF, 0xFF, 0xFF},
     true,
     kUnknownLpcId,
     0,
     Join({&kGroup1, &kGroup2, &kGroup3Low}),
     kLowWidths,
     0},
    {"StrapOnLowPowerPch",
     {0xFF, 0xFF, 0xFF},
     true,
     kLowPowerLpcId,
     0,
     Join({&kGroup1, &kGroup2, &kGroup3Low}),
     kLowWidths,
     0},
};

INSTANTIATE_TEST_SUITE_P(Cases, SlotDefaultsSplitTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// ---- The slot control service ----

TEST_F(SlotDefaultsTest, SlotControlGetsDescriptorsThenBlockAndPairsThenDescriptors) {
  SetStrap(false);
  PublishSlotControl();
  RunHook();

  ASSERT_EQ(SlotControl.Calls.size(), 3u);
  EXPECT_EQ(SlotControl.Calls[0].Which, FakeSlotControl::Member::Prepare);
  EXPECT_EQ(SlotControl.Calls[1].Which, FakeSlotControl::Member::Configure);
  EXPECT_EQ(SlotControl.Calls[2].Which, FakeSlotControl::Member::Complete);

  for (int Index : {0, 2}) {
    const FakeSlotControl::Call &Call = SlotControl.Calls[Index];
    SCOPED_TRACE(Index == 0 ? "PrepareSlots" : "CompleteSlots");
    EXPECT_EQ(Call.PeiServices, Pei.Services());
    EXPECT_EQ(Call.Zero[0], 0u);
    EXPECT_EQ(Call.Zero[1], 0u);
    EXPECT_EQ(Call.Zero[2], 0u);
    EXPECT_EQ(Call.Count, 4u);
    ASSERT_EQ(Call.SlotCopy.size(), 4u);
    for (int Entry = 0; Entry < 4; Entry++) {
      EXPECT_EQ(Call.SlotCopy[Entry].Code, BOARD_SLOT_DESCRIPTOR_CODE) << "entry " << Entry;
      EXPECT_EQ(Call.SlotCopy[Entry].Mask, kSlotDescriptorMask[Entry]) << "entry " << Entry;
      EXPECT_EQ(Call.SlotCopy[Entry].Value, kSlotDescriptorValue[Entry]) << "entry " << Entry;
      EXPECT_EQ(Call.SlotCopy[Entry].Width, kLowWidths[Entry]) << "entry " << Entry;
      // Reserved bytes go out as zeros, never as stack contents.
      const UINT8 *Raw = reinterpret_cast<const UINT8 *>(&Call.SlotCopy[Entry]);
      for (int Reserved : {2, 3, 9, 10, 11}) {
        EXPECT_EQ(Raw[Reserved], 0) << "entry " << Entry << " byte " << Reserved;
      }
    }
  }
  EXPECT_EQ(SlotControl.Calls[0].Slots, SlotControl.Calls[2].Slots) << "one descriptor array";

  // When the service configures, the block already holds the defaults.
  const FakeSlotControl::Call &Configure = SlotControl.Calls[1];
  EXPECT_EQ(Configure.Config, &Config);
  ASSERT_EQ(Configure.ConfigCopy.size(), sizeof(Config));
  EXPECT_EQ(0, std::memcmp(Configure.ConfigCopy.data(), Bytes(Config), sizeof(Config)));
  for (int Pair = 0; Pair < 3; Pair++) {
    ASSERT_NE(Configure.PairPointer[Pair], nullptr);
    EXPECT_NE(Configure.PairPointer[Pair], &Config.Group[Pair].SplitCode)
        << "a copy, not the block";
  }

  // One look-up each, instance 0, no descriptor wanted; slot control first.
  std::vector<FakePei::LocateCall> Services;
  for (const FakePei::LocateCall &Call : Pei.Locates) {
    if (!CompareGuid(&Call.Guid, &gPcdPpiGuid)) {
      Services.push_back(Call);
    }
  }
  ASSERT_EQ(Services.size(), 2u);
  EXPECT_TRUE(CompareGuid(&Services[0].Guid, &gSlotControlPpiGuid));
  EXPECT_TRUE(CompareGuid(&Services[1].Guid, &gEfiPeiReadOnlyVariable2PpiGuid));
  for (const FakePei::LocateCall &Call : Services) {
    EXPECT_EQ(Call.Instance, 0u);
    EXPECT_FALSE(Call.DescriptorWanted);
  }
}

TEST_F(SlotDefaultsTest, AbsentSlotControlStillWritesDefaultsAndAppliesSetup) {
  SetStrap(false);
  Config.FeatureByte = 0x5A;
  Variable.Data[SETUP_VARIABLE_SLOT_OPTION_BYTE] = 0;
  PublishVariables();
  RunHook();

  Changes Expected = Join({&kGroup1, &kGroup2, &kGroup3Low});
  Expected[0x822] = 0;
  ExpectBlock(Expected);
  EXPECT_TRUE(SlotControl.Calls.empty());
}

// A look-up that succeeds without a PPI found no service: nothing is called
// through it, the defaults stand and the feature byte stays.
TEST_F(SlotDefaultsTest, ServicesFoundWithoutAPpiAreNotCalled) {
  SetStrap(false);
  Config.FeatureByte = 0x5A;
  Pei.AddPpi(gSlotControlPpiGuid, nullptr);
  Pei.AddPpi(gEfiPeiReadOnlyVariable2PpiGuid, nullptr);
  RunHook();

  ExpectBlock(Join({&kGroup1, &kGroup2, &kGroup3Low}));
  EXPECT_EQ(Pei.LocateCount(gSlotControlPpiGuid), 1u);
  EXPECT_EQ(Pei.LocateCount(gEfiPeiReadOnlyVariable2PpiGuid), 1u);
}

// A hook called without the configuration database resolves no register:
// the strap, though wired high, cannot be read and counts as low, and no
// hardware is touched (the built-in segment template would have named the
// board's window).
TEST_F(SlotDefaultsTest, MissingDatabaseReadsNoStrapAndTouchesNoHardware) {
  for (bool AnswersNull : {false, true}) {
    SCOPED_TRACE(AnswersNull ? "success without a PPI" : "not found");
    mPchFamily = PchFamilyOther;
    mPchClass = PchClassOther;
    Pei.PcdPresent = AnswersNull;
    Pei.PcdAnswersNull = AnswersNull;
    SlotControl.Calls.clear();
    SetCodes(0xFF, 0xFF, 0xFF);
    Sim.ClearTrace();
    PublishSlotControl();
    RunHook();

    ExpectBlock(Join({&kGroup1, &kGroup2, &kGroup3Low}));
    EXPECT_TRUE(Sim.Trace().empty());
    EXPECT_TRUE(Pei.PcdReads.empty());
    ASSERT_EQ(SlotControl.Calls.size(), 3u);
    const FakeSlotControl::Call *Prepare = CallOf(FakeSlotControl::Member::Prepare);
    ASSERT_NE(Prepare, nullptr);
    ASSERT_EQ(Prepare->SlotCopy.size(), 4u);
    for (int Index = 0; Index < 4; Index++) {
      EXPECT_EQ(Prepare->SlotCopy[Index].Width, kLowWidths[Index]) << "entry " << Index;
    }
    Pei.RemovePpi(gSlotControlPpiGuid);
  }
}

TEST_F(SlotDefaultsTest, SlotControlErrorsAreIgnored) {
  SlotControl.Status = EFI_DEVICE_ERROR;
  Config.FeatureByte = 0x5A;
  Variable.Data[SETUP_VARIABLE_SLOT_OPTION_BYTE] = 0;
  PublishSlotControl();
  PublishVariables();
  RunHook();  // expects EFI_SUCCESS

  EXPECT_EQ(SlotControl.Calls.size(), 3u);
  EXPECT_EQ(Config.FeatureByte, 0);
}

TEST_F(SlotDefaultsTest, SecondCallWritesNoDefaultsButCallsServicesAgain) {
  SetStrap(false);
  Config.FeatureByte = 0x5A;
  PublishSlotControl();
  PublishVariables();
  RunHook();

  // Against the block as the first call left it.
  Variable.Data[SETUP_VARIABLE_SLOT_OPTION_BYTE] = 0;
  RunHook();

  Changes Expected = {{0x822, 0}};
  ExpectBlock(Expected);
  ASSERT_EQ(SlotControl.Calls.size(), 6u);
  const FakeSlotControl::Call &Configure = SlotControl.Calls[4];
  EXPECT_EQ(Configure.Pair[0][0], 3);
  EXPECT_EQ(Configure.Pair[1][0], 4);
  EXPECT_EQ(Configure.Pair[2][0], 3);
  EXPECT_EQ(Variable.Calls.size(), 2u);
}

// ---- The "Setup" option ----

struct SetupCase {
  const char *Name;
  bool PpiPublished;
  bool VariablePresent;
  bool ForeignGuid;
  size_t VariableSize;
  UINT8 OptionByte;  // byte 223, where the variable reaches it
  UINT8 FeatureBefore;
  UINT8 FeatureAfter;
  EFI_STATUS Served = EFI_SUCCESS;
};

void PrintTo(const SetupCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class SlotDefaultsSetupTest : public SlotDefaultsTest,
                              public testing::WithParamInterface<SetupCase> {};

TEST_P(SlotDefaultsSetupTest, OptionByteGovernsFeatureByte) {
  const SetupCase &Case = GetParam();
  SetCodes(3, 0, 4);
  Config.FeatureByte = Case.FeatureBefore;
  Variable.Present = Case.VariablePresent;
  if (Case.ForeignGuid) {
    Variable.Guid = gSlotControlPpiGuid;
  }
  // Zeros everywhere but byte 223, also in the caller's buffer past the
  // variable's end: reading byte 223 of a short variable would clear the
  // feature byte.
  Variable.Data.assign(Case.VariableSize, 0);
  Variable.FillBeyondData = true;
  Variable.ServedStatus = Case.Served;
  if (Case.VariableSize > SETUP_VARIABLE_SLOT_OPTION_BYTE) {
    Variable.Data[SETUP_VARIABLE_SLOT_OPTION_BYTE] = Case.OptionByte;
  }
  if (Case.PpiPublished) {
    PublishVariables();
  }
  RunHook();

  Changes Expected;
  if (Case.FeatureAfter != Case.FeatureBefore) {
    Expected[0x822] = Case.FeatureAfter;
  }
  ExpectBlock(Expected);

  if (!Case.PpiPublished) {
    EXPECT_TRUE(Variable.Calls.empty());
    return;
  }
  ASSERT_EQ(Variable.Calls.size(), 1u);
  const FakeVariablePei::Call &Call = Variable.Calls[0];
  EXPECT_EQ(Call.This, &Variable.Ppi);
  EXPECT_TRUE(Call.Name == u"Setup");
  EXPECT_TRUE(CompareGuid(&Call.Guid, &gSetupVariableGuid));
  EXPECT_EQ(Call.Attributes, nullptr);
  EXPECT_EQ(Call.DataSizeIn, 1096u);
  EXPECT_NE(Call.Data, nullptr);
}

const SetupCase kSetupCases[] = {
    {"ZeroClears", true, true, false, 1096, 0, 0x5A, 0x00},
    {"OneKeeps", true, true, false, 1096, 1, 0x5A, 0x5A},
    {"OneNeverSets", true, true, false, 1096, 1, 0x00, 0x00},
    {"OtherValueKeeps", true, true, false, 1096, 0x80, 0x01, 0x01},
    {"ShortestCoveringVariable", true, true, false, 224, 0, 0x5A, 0x00},
    {"VariableEndsBeforeByte223", true, true, false, 223, 0, 0x5A, 0x5A},
    {"EmptyVariable", true, true, false, 0, 0, 0x5A, 0x5A},
    {"VariableTooLarge", true, true, false, 1097, 0, 0x5A, 0x5A},
    {"NoVariable", true, false, false, 1096, 0, 0x5A, 0x5A},
    {"SetupUnderAnotherGuid", true, true, true, 1096, 0, 0x5A, 0x5A},
    {"NoVariableService", false, true, false, 1096, 0, 0x5A, 0x5A},
    // A warning is no error: the data are there.
    {"WarningStillClears", true, true, false, 1096, 0, 0x5A, 0x00, EFI_WARN_BUFFER_TOO_SMALL},
    {"WarningOneKeeps", true, true, false, 1096, 1, 0x5A, 0x5A, EFI_WARN_UNKNOWN_GLYPH},
};

INSTANTIATE_TEST_SUITE_P(Cases, SlotDefaultsSetupTest, testing::ValuesIn(kSetupCases),
                         [](const testing::TestParamInfo<SetupCase> &Info) {
                           return std::string(Info.param.Name);
                         });
}  // namespace
