// GPIO pads of the server PCH through the sideband window: where each pad's
// owner and input live, and every refusal before a register is read.
#include <gtest/gtest.h>

#include "PadId.h"
#include "PeiBoard.h"
#include "pch/GpioPad.h"
#include "test/BoardFacts.h"

namespace {
constexpr uint64_t kSideband = PAD_SIDEBAND_BASE;
constexpr uint64_t kSidebandSize = 0x01000000;
constexpr UINT32 kUntouched = 0xDEADBEEF;

class GpioPadTest : public PeiBoardTest {
 protected:
  std::vector<SimAccess> SidebandTrace() const { return Sim.TraceIn(kSideband, kSidebandSize); }
};

TEST_F(GpioPadTest, BoardStrapReadsOwnerThenInputBit) {
  InstallPch(kServerLpcId);
  struct {
    UINT32 Word;
    UINT32 Value;
  } const Cases[] = {
      {0x00000003, 2},
      {0x00000001, 0},  // bit 0 does not count
      {0xFFFFFFFD, 0},
      {0x00000002, 2},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Word);
    Sim.ClearTrace();
    // The register's other fields with bits set above their owner bits,
    // ours 0 (the host).
    constexpr UINT32 Owners = 0xCCCCCCCCu & ~kStrapOwnerField;
    Sim.Poke32(kStrapOwnerRegister, Owners);
    Sim.Poke32(kStrapConfigWord, Case.Word);
    UINT32 Value = kUntouched;
    EXPECT_EQ(ReadPadInput(kStrapPad, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, Case.Value);
    std::vector<SimAccess> Expected = {Rd(kStrapOwnerRegister, 4, Owners),
                                       Rd(kStrapConfigWord, 4, Case.Word)};
    EXPECT_EQ(SidebandTrace(), Expected);
  }
}

// Every pad of the board, wherever its group and owner register: only its
// own owner field lets the read through, and the input comes from its own
// configuration word.
TEST_F(GpioPadTest, EveryBoardPadReadsItsOwnFieldAndWord) {
  InstallPch(kServerLpcId);
  for (const PAD_PLACE &Pad : kBoardPadPlaces) {
    SCOPED_TRACE(testing::Message() << std::hex << Pad.Pad);
    // Every other pad of the register owned elsewhere.
    Sim.Poke32(Pad.OwnerRegister, ~(0xFu << Pad.OwnerShift) & 0x55555555u);
    Sim.Poke32(Pad.ConfigWord, 0x2);
    Sim.ClearTrace();
    UINT32 Value = kUntouched;
    EXPECT_EQ(ReadPadInput(Pad.Pad, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, 2u);
    std::vector<SimAccess> Expected = {Rd(Pad.OwnerRegister, 4, Sim.Peek32(Pad.OwnerRegister)),
                                       Rd(Pad.ConfigWord, 4, 0x2)};
    EXPECT_EQ(SidebandTrace(), Expected);

    // Its own field owned elsewhere: refused after the owner read.
    Sim.Poke32(Pad.OwnerRegister, 1u << Pad.OwnerShift);
    Sim.ClearTrace();
    Value = kUntouched;
    EXPECT_EQ(ReadPadInput(Pad.Pad, &Value), EFI_UNSUPPORTED);
    EXPECT_EQ(Value, kUntouched);
    EXPECT_EQ(SidebandTrace().size(), 1u);
    Sim.Poke32(Pad.OwnerRegister, 0);
  }
}

// The last pad of every group: its owner register and configuration word
// follow from the group's port, offsets and pad count as the PCH's register
// description gives them (the board facts); one past it is refused.
TEST_F(GpioPadTest, EveryGroupReachesItsLastPadAndNoFurther) {
  InstallPch(kServerLpcId);
  for (UINT32 Group = 0; Group < PCH_PAD_GROUP_COUNT; Group++) {
    SCOPED_TRACE(testing::Message() << "group " << Group);
    const PCH_PAD_GROUP &Row = kPchPadGroups[Group];
    UINT32 Last = Row.PadCount - 1;
    uint64_t Owner = PadOwnerRegister(Row, Last);
    uint64_t Config = PadConfigWord(Row, Last);
    Sim.Poke32(Config, 0x2);
    Sim.ClearTrace();

    UINT32 Value = kUntouched;
    EXPECT_EQ(ReadPadInput(0x01000000 | Group << 16 | Last, &Value), EFI_SUCCESS);
    EXPECT_EQ(Value, 2u);
    std::vector<SimAccess> Expected = {Rd(Owner, 4, Sim.Peek32(Owner)), Rd(Config, 4, 0x2)};
    EXPECT_EQ(SidebandTrace(), Expected);

    Sim.ClearTrace();
    Value = kUntouched;
    EXPECT_EQ(ReadPadInput(0x01000000 | Group << 16 | Row.PadCount, &Value), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Value, kUntouched);
    EXPECT_TRUE(SidebandTrace().empty());
  }
  // One group past the last is refused too.
  Sim.ClearTrace();
  UINT32 Value = kUntouched;
  EXPECT_EQ(ReadPadInput(0x01000000 | PCH_PAD_GROUP_COUNT << 16, &Value), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(SidebandTrace().empty());
}

struct RefusalCase {
  const char *Name;
  uint16_t LpcId;
  PAD_ID Pad;
  UINT32 OwnerField;  // the strap's owner field
  EFI_STATUS Status;
  size_t SidebandReads;
};

void PrintTo(const RefusalCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class GpioPadRefusalTest : public GpioPadTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(GpioPadRefusalTest, RefusesBeforeReadingWhatItMustNot) {
  const RefusalCase &Case = GetParam();
  InstallPch(Case.LpcId);
  Sim.Poke32(kStrapOwnerRegister, Case.OwnerField << kStrapOwnerShift);
  Sim.Poke32(kStrapConfigWord, 0x2);

  UINT32 Value = kUntouched;
  EXPECT_EQ(ReadPadInput(Case.Pad, &Value), Case.Status);
  if (Case.Status != EFI_SUCCESS) {
    EXPECT_EQ(Value, kUntouched);
  }
  EXPECT_EQ(SidebandTrace().size(), Case.SidebandReads);
  EXPECT_TRUE(Sim.Writes().empty()) << "nothing is ever written";
}

const RefusalCase kRefusalCases[] = {
    {"ChipByteOfAnotherFamily", kServerLpcId, WithChip(kStrapPad, PAD_CHIP_LOW_POWER), 0,
     EFI_UNSUPPORTED, 0},
    {"ChipByteZero", kServerLpcId, WithChip(kStrapPad, 0), 0, EFI_UNSUPPORTED, 0},
    {"GroupBeyondTable", kServerLpcId, PadOfGroup(PAD_CHIP_SERVER, PCH_PAD_GROUP_COUNT, 0), 0,
     EFI_INVALID_PARAMETER, 0},
    {"GroupFarBeyondTable", kServerLpcId, 0x01FF0000, 0, EFI_INVALID_PARAMETER, 0},
    {"PadBeyondShortGroup", kServerLpcId, 0x01040017, 0, EFI_INVALID_PARAMETER, 0},
    {"LastPadOfShortGroup", kServerLpcId, 0x0104000C, 0, EFI_SUCCESS, 2},
    {"PadNumberHighBits", kServerLpcId, kStrapPad | 0x8000, 0, EFI_INVALID_PARAMETER, 0},
    {"OwnedByAnotherAgent", kServerLpcId, kStrapPad, 1, EFI_UNSUPPORTED, 1},
    {"OwnerThree", kServerLpcId, kStrapPad, 3, EFI_UNSUPPORTED, 1},
    {"OnlyUpperFieldBitsSet", kServerLpcId, kStrapPad, 0xC, EFI_SUCCESS, 2},
    {"LowPowerPadWithoutGroupTable", kLowPowerLpcId, WithChip(kStrapPad, PAD_CHIP_LOW_POWER), 0,
     EFI_INVALID_PARAMETER, 0},
    {"LowPowerPadOfGroupZero", kLowPowerLpcId, 0x02000000, 0, EFI_INVALID_PARAMETER, 0},
    {"ServerPadOnLowPowerPch", kLowPowerLpcId, kStrapPad, 0, EFI_UNSUPPORTED, 0},
    {"UnknownPch", kUnknownLpcId, kStrapPad, 0, EFI_UNSUPPORTED, 0},
    {"UnknownPchLowPowerPad", kUnknownLpcId, WithChip(kStrapPad, PAD_CHIP_LOW_POWER), 0,
     EFI_UNSUPPORTED, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, GpioPadRefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const testing::TestParamInfo<RefusalCase> &Info) {
                           return std::string(Info.param.Name);
                         });

// Every pad of the board, the strap first, wherever the board facts put its
// field: the owner is the low two bits of its own field, whatever the
// register's other bits hold (all ones).
TEST_F(GpioPadTest, OwnerIsTheLowTwoBitsOfThePadsField) {
  InstallPch(kServerLpcId);
  for (const PAD_PLACE &Pad : kBoardPadPlaces) {
    UINT32 Others = ~(0xFu << Pad.OwnerShift);
    for (UINT32 Field = 0; Field < 16; Field++) {
      SCOPED_TRACE(testing::Message() << std::hex << Pad.Pad << " field " << Field);
      Sim.Poke32(Pad.OwnerRegister, Field << Pad.OwnerShift | Others);
      UINT32 Owner = kUntouched;
      EXPECT_EQ(ReadPadOwner(Pad.Pad, &Owner), EFI_SUCCESS);
      EXPECT_EQ(Owner, Field & 3);
    }
    Sim.Poke32(Pad.OwnerRegister, 0);
  }
}

TEST_F(GpioPadTest, OwnerReadChecksTableAndRangeButNotChipByte) {
  InstallPch(kServerLpcId);
  Sim.Poke32(kStrapOwnerRegister, 2u << kStrapOwnerShift);
  UINT32 Owner = kUntouched;
  EXPECT_EQ(ReadPadOwner(WithChip(kStrapPad, PAD_CHIP_LOW_POWER), &Owner), EFI_SUCCESS);
  EXPECT_EQ(Owner, 2u);

  // A group past the table, a pad past a short group and past the strap's
  // group; group 0 on a PCH without a group table: a count of 0 admits no
  // group.
  constexpr UINT32 StrapGroup = PadGroup(kStrapPad);
  struct {
    uint16_t LpcId;
    PAD_ID Pad;
  } const Cases[] = {
      {kServerLpcId, PadOfGroup(PAD_CHIP_SERVER, PCH_PAD_GROUP_COUNT, 0)},
      {kServerLpcId, 0x01040017},
      {kServerLpcId, PadOfGroup(PAD_CHIP_SERVER, StrapGroup, kPchPadGroups[StrapGroup].PadCount)},
      {kLowPowerLpcId, 0x02000000},
      {kLowPowerLpcId, 0x01000000},
      {kUnknownLpcId, 0x01000000}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.LpcId << " " << Case.Pad);
    InstallPch(Case.LpcId);
    mPchClass = PchClassOther;
    Sim.ClearTrace();
    Owner = kUntouched;
    EXPECT_EQ(ReadPadOwner(Case.Pad, &Owner), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Owner, kUntouched);
    EXPECT_TRUE(SidebandTrace().empty());
  }
}

TEST_F(GpioPadTest, GroupTableOnlyForServerClass) {
  struct {
    uint16_t LpcId;
    UINTN Count;
  } const Cases[] = {{kServerLpcId, PCH_PAD_GROUP_COUNT}, {kLowPowerLpcId, 0}, {kUnknownLpcId, 0}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.LpcId);
    InstallPch(Case.LpcId);
    mPchClass = PchClassOther;
    UINTN Count = 99;
    CONST PAD_GROUP_INFO *Groups = LookupPadGroups(&Count);
    EXPECT_EQ(Count, Case.Count);
    EXPECT_EQ(Groups == nullptr, Case.Count == 0);
  }
}

TEST_F(GpioPadTest, PadMatchesPchByFamilyAndChipByte) {
  struct {
    uint16_t LpcId;
    PAD_ID Pad;
    BOOLEAN Matches;
  } const Cases[] = {
      {kServerLpcId, WithChip(kStrapPad, 1), TRUE},
      {kServerLpcId, WithChip(kStrapPad, 2), FALSE},
      {kServerLpcId, WithChip(kStrapPad, 3), FALSE},
      {kLowPowerLpcId, WithChip(kStrapPad, 2), TRUE},
      {kLowPowerLpcId, WithChip(kStrapPad, 1), FALSE},
      {kUnknownLpcId, WithChip(kStrapPad, 1), FALSE},
      {kUnknownLpcId, WithChip(kStrapPad, 2), FALSE},
      {kUnknownLpcId, WithChip(kStrapPad, 3), FALSE},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.LpcId << " " << Case.Pad);
    InstallPch(Case.LpcId);
    mPchFamily = PchFamilyOther;
    EXPECT_EQ(PadMatchesPch(Case.Pad), Case.Matches);
  }
}
}  // namespace
