// With the strap low, each installation of the trigger protocol walks the
// System Slots records and sets slot 4's width to x8.
#include <set>
#include <vector>

#include "DxeFixture.h"
#include "OutsideInterfaces.h"
#include "fakes/dxe/FakeSmbios.h"

namespace {
// Both widths are compared at byte 6 of each type 9 record, the SMBIOS Slot Data Bus Width field.
// Every record starts at kX16, and a matched slot 4 record is expected to end up at kX8.
constexpr UINT8 kX8 = 0x0B;
constexpr UINT8 kX16 = 0x0D;

// The SMBIOS fake logs every Get (type and instance) and every Update (handle and bytes) that the
// driver makes. The helpers below turn those logs into the plain sequences that the cases compare.
class SlotFixTest : public DxeTest {
 protected:
  // The driver started with the strap low, the SMBIOS service in place.
  void StartLow() {
    SetPad(kStrapPadPlace.Pad, PadState::Low);
    InstallPlatformServices();
    // The SMBIOS service is installed before the entry runs, so it can be found when the trigger
    // fires. MissingSmbiosServiceIsTriedAgainAtTheNextInstallation leaves this step out on
    // purpose.
    Boot.InstallProtocol(gSmbiosRecordProtocolGuid, &Smbios.Protocol);
    ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  }
  // mTrigger only supplies an address to install. InstallProtocol passes a null handle, so each
  // call gets a fresh handle: a repeated installation is accepted and signals the watching event
  // again.
  void InstallTrigger() { Boot.InstallProtocol(gSlotFixTriggerProtocolGuid, &mTrigger); }

  // Also checks that every Get asked for type 9, so a walk that asks for any other type fails
  // here.
  std::vector<unsigned> Instances() const {
    std::vector<unsigned> Result;
    for (const FakeSmbios::Get &Get : Smbios.Gets) {
      EXPECT_EQ(Get.Type, 9);
      Result.push_back(Get.Instance);
    }
    return Result;
  }
  std::vector<UINT16> UpdatedHandles() const {
    std::vector<UINT16> Result;
    for (const FakeSmbios::Update &Update : Smbios.Updates) {
      Result.push_back(Update.Handle);
    }
    return Result;
  }

  FakeSmbios Smbios;

 private:
  UINT8 mTrigger = 0;
};

// Each case sets the records the fake serves, the Update answers and the per-instance Get answers.
// It then lists the expected Get instances, the updated handles, the widths afterwards and how
// many pool copies were freed.
struct Walk {
  const char *Name;
  std::vector<FakeSmbios::Record> Records;
  std::vector<EFI_STATUS> UpdateResults;
  std::map<UINT8, EFI_STATUS> GetResults;
  std::vector<unsigned> Instances;
  std::vector<UINT16> Updated;
  std::vector<UINT8> WidthsAfter;  // of the type 9 records, in order
  unsigned Released;
  std::set<UINT8> NullRecords = {};  // instances answered with success and no record
};

void PrintTo(const Walk &Case, std::ostream *Stream) { *Stream << Case.Name; }

// Size defaults to 17. Smaller sizes cut the record short, so that the Slot ID at bytes 9 and 10
// is partly or wholly missing.
FakeSmbios::Record Slot(UINT16 Handle, UINT16 SlotId, UINT16 Size = 17) {
  return {9, FakeSmbios::SlotRecord(Handle, SlotId, kX16, Size)};
}
// Builds a slot 4 record in content but rewrites its type byte, so a match can only come from
// asking for the wrong type.
FakeSmbios::Record Other(UINT8 Type, UINT16 Handle) {
  FakeSmbios::Record Record{Type, FakeSmbios::SlotRecord(Handle, 4, kX16)};
  Record.Bytes[0] = Type;
  return Record;
}

class SlotFixWalkTest : public SlotFixTest, public testing::WithParamInterface<Walk> {};

// Freed blocks must equal the copies handed out, and no block may stay live. Together these show
// that every record returned by Get is released exactly once.
TEST_P(SlotFixWalkTest, RewritesEverySlot4RecordAndReleasesEveryCopy) {
  const Walk &Case = GetParam();
  // The fake is scripted before StartLow, because the walk runs inside the InstallTrigger call.
  Smbios.Records = Case.Records;
  Smbios.UpdateResults = Case.UpdateResults;
  Smbios.GetResults = Case.GetResults;
  Smbios.NullRecords = Case.NullRecords;
  StartLow();

  InstallTrigger();

  EXPECT_EQ(Instances(), Case.Instances);
  EXPECT_EQ(UpdatedHandles(), Case.Updated);
  std::vector<UINT8> Widths;
  for (const FakeSmbios::Record &Record : Smbios.Records) {
    if (Record.Type == 9) {
      Widths.push_back(Record.Bytes[6]);
    }
  }
  EXPECT_EQ(Widths, Case.WidthsAfter);
  EXPECT_EQ(Boot.FreedPoolBlocks(), Case.Released);
  EXPECT_EQ(Boot.LivePoolBlocks(), 0u);
  // Each update carries the record as handed out with only the width changed.
  for (const FakeSmbios::Update &Update : Smbios.Updates) {
    std::vector<UINT8> Expected =
        FakeSmbios::SlotRecord(Update.Handle, 4, kX8, (UINT16)Update.Bytes.size());
    EXPECT_EQ(Update.Bytes, Expected);
  }
}

// In FiveSlots, instances 1 to 6 are asked for: the sixth finds nothing and ends the walk, only
// 0x13 holds Slot ID 4, and five copies are freed. In WholeSlotIdCompared, 0x0104 and 0x0400 each
// contain a byte equal to 4, yet neither matches. In both Update cases, the failed or warned
// record keeps kX16 in the fake.
INSTANTIATE_TEST_SUITE_P(
    Records, SlotFixWalkTest,
    testing::Values(Walk{"NoRecord", {}, {}, {}, {1}, {}, {}, 0},
                    Walk{
                        "FiveSlots",
                        {Slot(0x10, 1), Slot(0x11, 2), Slot(0x12, 3), Slot(0x13, 4), Slot(0x14, 5)},
                        {},
                        {},
                        {1, 2, 3, 4, 5, 6},
                        {0x13},
                        {kX16, kX16, kX16, kX8, kX16},
                        5},
                    Walk{"TwoMatches",
                         {Slot(0x20, 4), Slot(0x21, 3), Slot(0x22, 4)},
                         {},
                         {},
                         {1, 2, 3, 4},
                         {0x20, 0x22},
                         {kX8, kX16, kX8},
                         3},
                    Walk{"WholeSlotIdCompared",
                         {Slot(0x30, 0x0104), Slot(0x31, 0x0400)},
                         {},
                         {},
                         {1, 2, 3},
                         {},
                         {kX16, kX16},
                         2},
                    Walk{"OtherTypesNotWalked",
                         {Other(8, 0x40), Slot(0x41, 4), Other(10, 0x42)},
                         {},
                         {},
                         {1, 2},
                         {0x41},
                         {kX8},
                         1},
                    // A record too short to hold the Slot ID is not matched, yet released.
                    Walk{"ShortRecordNotMatched",
                         {Slot(0x50, 4, 10), Slot(0x51, 4)},
                         {},
                         {},
                         {1, 2, 3},
                         {0x51},
                         {kX16, kX8},
                         2},
                    // Eleven bytes end with the Slot ID: matched.
                    Walk{"ElevenByteRecordMatched",
                         {Slot(0x58, 4, 11), Slot(0x59, 4, 10)},
                         {},
                         {},
                         {1, 2, 3},
                         {0x58},
                         {kX8, kX16},
                         2},
                    Walk{"UpdateFailureEndsTheWalk",
                         {Slot(0x60, 4), Slot(0x61, 4), Slot(0x62, 4)},
                         {EFI_DEVICE_ERROR},
                         {},
                         {1},
                         {0x60},
                         {kX16, kX16, kX16},
                         1},
                    Walk{"UpdateWarningGoesOn",
                         {Slot(0x68, 4), Slot(0x69, 4)},
                         {EFI_WARN_BUFFER_TOO_SMALL},
                         {},
                         {1, 2, 3},
                         {0x68, 0x69},
                         {kX16, kX8},
                         2},
                    // A warning instead of a record: nothing to release, the walk goes on.
                    Walk{"GetWarningSkipsInstance",
                         {Slot(0x70, 4), Slot(0x71, 1), Slot(0x72, 4)},
                         {},
                         {{2, EFI_WARN_BUFFER_TOO_SMALL}},
                         {1, 2, 3, 4},
                         {0x70, 0x72},
                         {kX8, kX16, kX8},
                         2},
                    // A success without a record is no record: nothing is read
                    // or released, and the walk ends as after the last one.
                    Walk{"NullRecordEndsTheWalk",
                         {Slot(0x78, 4), Slot(0x79, 4), Slot(0x7A, 4)},
                         {},
                         {},
                         {1, 2},
                         {0x78},
                         {kX8, kX16, kX16},
                         1,
                         {2}}),
    [](const testing::TestParamInfo<Walk> &Info) { return Info.param.Name; });

// Each run asks for instances 1 to 4 (three records, then the missing fourth), updates 0x10 and
// 0x12, and frees three copies, so two runs free 6 in all. SMBIOS is located again on each run
// rather than kept.
TEST_F(SlotFixTest, EveryInstallationWalksAgain) {
  Smbios.Records = {Slot(0x10, 4), Slot(0x11, 2), Slot(0x12, 4)};
  StartLow();

  InstallTrigger();
  InstallTrigger();

  EXPECT_EQ(Instances(), (std::vector<unsigned>{1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(UpdatedHandles(), (std::vector<UINT16>{0x10, 0x12, 0x10, 0x12}));
  EXPECT_EQ(Boot.FreedPoolBlocks(), 6u);
  EXPECT_EQ(Boot.LocateCalls(gSmbiosRecordProtocolGuid), 2u) << "located on every run";
  FakeEvent *Event = Boot.Watching(gSlotFixTriggerProtocolGuid).at(0);
  EXPECT_EQ(Event->Runs, 2u);
  EXPECT_EQ(Event->TplAtLastRun, (EFI_TPL)TPL_CALLBACK);
}

// 300 records exist, but only instances 1 to 255 are asked for and freed. This shows the walk is
// capped and does not stop because the records run out.
TEST_F(SlotFixTest, WalkEndsAfterInstance255) {
  for (UINT16 Index = 0; Index < 300; Index++) {
    Smbios.Records.push_back(Slot(0x100 + Index, 1));
  }
  StartLow();

  InstallTrigger();

  std::vector<unsigned> Expected;
  for (unsigned Instance = 1; Instance <= 255; Instance++) {
    Expected.push_back(Instance);
  }
  EXPECT_EQ(Instances(), Expected);
  EXPECT_EQ(Boot.FreedPoolBlocks(), 255u);
}

// The first trigger looks for SMBIOS once, finds none, and makes no Get. Once SMBIOS is installed,
// the next trigger walks and updates 0x10.
TEST_F(SlotFixTest, MissingSmbiosServiceIsTriedAgainAtTheNextInstallation) {
  Smbios.Records = {Slot(0x10, 4)};
  SetPad(kStrapPadPlace.Pad, PadState::Low);
  InstallPlatformServices();
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  InstallTrigger();
  EXPECT_TRUE(Smbios.Gets.empty());
  EXPECT_EQ(Boot.LocateCalls(gSmbiosRecordProtocolGuid), 1u);

  Boot.InstallProtocol(gSmbiosRecordProtocolGuid, &Smbios.Protocol);
  InstallTrigger();
  EXPECT_EQ(UpdatedHandles(), std::vector<UINT16>{0x10});
}

// A look-up that succeeds with a null interface is looked up again on the
// next installation, never called through.
TEST_F(SlotFixTest, NullSmbiosInterfaceIsNeverCalled) {
  Smbios.Records = {Slot(0x10, 4)};
  SetPad(kStrapPadPlace.Pad, PadState::Low);
  InstallPlatformServices();
  Boot.LocateAnswersNull(gSmbiosRecordProtocolGuid);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  InstallTrigger();
  InstallTrigger();

  // Both triggers ran and each made its own look-up, yet no Get went through the null interface.
  EXPECT_EQ(Boot.LocateCalls(gSmbiosRecordProtocolGuid), 2u);
  EXPECT_TRUE(Smbios.Gets.empty());
  EXPECT_EQ(Boot.Watching(gSlotFixTriggerProtocolGuid).at(0)->Runs, 2u);
}

// There is no SetPad call here, so the strap keeps the fixture's default. No Get is made, and
// record 0 keeps kX16.
TEST_F(SlotFixTest, StrapHighLeavesTheRecordsAlone) {
  Smbios.Records = {Slot(0x10, 4)};
  InstallPlatformServices();
  Boot.InstallProtocol(gSmbiosRecordProtocolGuid, &Smbios.Protocol);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  InstallTrigger();

  EXPECT_TRUE(Smbios.Gets.empty());
  EXPECT_EQ(Smbios.Records[0].Bytes[6], kX16);
}

// A trigger instance installed before the driver started does not count.
TEST_F(SlotFixTest, EarlierTriggerDoesNotRun) {
  Smbios.Records = {Slot(0x10, 4)};
  // The trigger is installed before the driver registers for it, and the fake signals only events
  // that are already watching at install time. So starting the driver walks nothing.
  InstallTrigger();
  StartLow();
  EXPECT_TRUE(Smbios.Gets.empty());
}
}  // namespace
