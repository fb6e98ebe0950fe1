// The first installation of SETUP_NOTICE_PROTOCOL after the driver started
// sends "Setup" and 1640 when the setup straps all read high.
#include <string>
#include <vector>

#include "DxeFixture.h"
#include "OutsideInterfaces.h"
#include "fakes/dxe/FakeSetupNotice.h"
#include "test/BoardFacts.h"

namespace {
// The module's setup straps are the board's, pad for pad and in order.
constexpr bool ModuleSetupPadsAreBoardFacts() {
  for (unsigned Index = 0; Index < SETUP_PAD_COUNT; Index++) {
    if (mSetupStrapPads[Index] != kSetupPadPlaces[Index].Pad) {
      return false;
    }
  }
  return true;
}
static_assert(SETUP_STRAP_PAD_COUNT == SETUP_PAD_COUNT,
              "mSetupStrapPads (dxe/TarnelDxeDriver.h) and the setup pads of kBoardPadPlaces "
              "(test/BoardFacts.h) differ in number: give every pad the module reads its row, "
              "with its sideband place, in the board facts");
static_assert(ModuleSetupPadsAreBoardFacts(),
              "mSetupStrapPads (dxe/TarnelDxeDriver.h) names another pad, or another order, than "
              "the setup pads of kBoardPadPlaces (test/BoardFacts.h): make them agree");

constexpr uint64_t kSideband = PAD_SIDEBAND_BASE;
constexpr uint64_t kSidebandSize = 0x01000000;

using Straps = std::vector<PadState>;

class SetupNoticeTest : public DxeTest {
 protected:
  void SetStraps(const Straps &States) {
    ASSERT_EQ(States.size(), SETUP_PAD_COUNT);
    for (unsigned Index = 0; Index < SETUP_PAD_COUNT; Index++) {
      SetPad(kSetupPadPlaces[Index].Pad, States[Index]);
    }
  }
  void Start() {
    InstallPlatformServices();
    ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  }
  void InstallNotice() { Boot.InstallProtocol(gSetupNoticeProtocolGuid, &Notice.Protocol); }
  void ExpectNotified(unsigned Times) {
    ASSERT_EQ(Notice.Calls.size(), Times);
    for (const FakeSetupNotice::Call &Call : Notice.Calls) {
      EXPECT_EQ(Call.Name, "Setup");
      EXPECT_EQ(Call.Value, 1640u);
    }
  }

  FakeSetupNotice Notice;
};

constexpr PadState H = PadState::High;
constexpr PadState L = PadState::Low;
constexpr PadState N = PadState::HighNotOwned;

Straps All(PadState State) { return Straps(SETUP_PAD_COUNT, State); }

// Every pad high but one.
Straps AllHighBut(unsigned Pad, PadState State) {
  Straps States = All(H);
  States[Pad] = State;
  return States;
}

struct StrapCase {
  std::string Name;
  Straps States;
  bool Notified;
};

void PrintTo(const StrapCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

// All high; all low; each pad alone low; the first and the last pad owned
// by another agent, which counts as low even though its input bit reads
// high. One case per pad, however many the board has.
std::vector<StrapCase> StrapCases() {
  std::vector<StrapCase> Cases = {{"AllHigh", All(H), true}, {"AllLow", All(L), false}};
  for (unsigned Pad = 0; Pad < SETUP_PAD_COUNT; Pad++) {
    Cases.push_back({"Pad" + std::to_string(Pad) + "Low", AllHighBut(Pad, L), false});
  }
  Cases.push_back({"Pad0NotOwned", AllHighBut(0, N), false});
  Cases.push_back({"Pad" + std::to_string(SETUP_PAD_COUNT - 1) + "NotOwned",
                   AllHighBut(SETUP_PAD_COUNT - 1, N), false});
  return Cases;
}

class SetupNoticeStrapTest : public SetupNoticeTest,
                             public testing::WithParamInterface<StrapCase> {};

TEST_P(SetupNoticeStrapTest, NotifiesOnlyWhenAllReadHigh) {
  const StrapCase &Case = GetParam();
  SetStraps(Case.States);
  Start();
  Sim.ClearTrace();
  FakeEvent *Event = Boot.Watching(gSetupNoticeProtocolGuid).at(0);

  InstallNotice();

  ExpectNotified(Case.Notified ? 1 : 0);
  EXPECT_EQ(Event->Runs, 1u);
  EXPECT_EQ(Event->TplAtLastRun, (EFI_TPL)TPL_CALLBACK);
  EXPECT_TRUE(Event->Closed);
  // In pad order, each pad's owner register, then its input unless another
  // agent owns it; nothing else in the sideband window.
  std::vector<SimAccess> Expected;
  for (unsigned Index = 0; Index < SETUP_PAD_COUNT; Index++) {
    const PAD_PLACE &Place = kSetupPadPlaces[Index];
    Expected.push_back(Rd(Place.OwnerRegister, 4, Sim.Peek32(Place.OwnerRegister)));
    if (Case.States[Index] != N) {
      Expected.push_back(Rd(Place.ConfigWord, 4, Sim.Peek32(Place.ConfigWord)));
    }
  }
  EXPECT_EQ(Sim.TraceIn(kSideband, kSidebandSize), Expected);
}

INSTANTIATE_TEST_SUITE_P(Straps, SetupNoticeStrapTest, testing::ValuesIn(StrapCases()),
                         [](const testing::TestParamInfo<StrapCase> &Info) {
                           return Info.param.Name;
                         });

// A low-power PCH is remembered from the entry's strap read and has no group
// table: the notice reads nothing. An ID that is not recognised is read again
// for each pad, and nothing else is.
struct UnknownPchCase {
  const char *Name;
  uint16_t LpcId;
  bool IdReadPerPad;  // else none
};

void PrintTo(const UnknownPchCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class SetupNoticeUnknownPchTest : public SetupNoticeTest,
                                  public testing::WithParamInterface<UnknownPchCase> {};

TEST_P(SetupNoticeUnknownPchTest, NeverNotifiesAndReadsOnlyTheId) {
  const UnknownPchCase &Case = GetParam();
  SetStraps(All(H));
  Sim.Poke16(kEcam + 0xF8002, Case.LpcId);
  Start();
  Sim.ClearTrace();

  InstallNotice();

  ExpectNotified(0);
  size_t IdReads = Case.IdReadPerPad ? SETUP_PAD_COUNT : 0;
  EXPECT_EQ(Sim.Trace(), std::vector<SimAccess>(IdReads, Rd(kEcam + 0xF8002, 2, Case.LpcId)));
}

INSTANTIATE_TEST_SUITE_P(Pchs, SetupNoticeUnknownPchTest,
                         testing::Values(UnknownPchCase{"LowPower", LOW_POWER_PCH_LPC_ID, false},
                                         UnknownPchCase{"NothingAnswers", 0xFFFF, true},
                                         UnknownPchCase{"OtherId", 0xA1B0, true}),
                         [](const testing::TestParamInfo<UnknownPchCase> &Info) {
                           return Info.param.Name;
                         });

TEST_F(SetupNoticeTest, RunsOnceEvenWhenTheStrapsChangeLater) {
  SetStraps(All(L));
  Start();
  InstallNotice();
  ExpectNotified(0);

  SetStraps(All(H));
  FakeSetupNotice Again;
  Boot.InstallProtocol(gSetupNoticeProtocolGuid, &Again.Protocol);
  EXPECT_TRUE(Again.Calls.empty());
  ExpectNotified(0);
}

TEST_F(SetupNoticeTest, SecondInstallationDoesNotNotifyAgain) {
  SetStraps(All(H));
  Start();
  InstallNotice();
  InstallNotice();
  ExpectNotified(1);
}

TEST_F(SetupNoticeTest, InstanceInstalledBeforeTheDriverNeverTriggers) {
  SetStraps(All(H));
  InstallNotice();
  Start();
  ExpectNotified(0);
  EXPECT_EQ(Boot.Watching(gSetupNoticeProtocolGuid).at(0)->Runs, 0u);
}

// The event is closed before the protocol is looked for, so a failed look-up
// ends the matter for good. A success with a null interface is a failed one.
struct LocateCase {
  const char *Name;
  EFI_STATUS Status;  // of LocateProtocol, with a null interface on success
};

void PrintTo(const LocateCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class SetupNoticeLocateTest : public SetupNoticeTest,
                              public testing::WithParamInterface<LocateCase> {};

TEST_P(SetupNoticeLocateTest, FailedLocateStillClosesTheEvent) {
  SetStraps(All(H));
  Start();
  FakeEvent *Event = Boot.Watching(gSetupNoticeProtocolGuid).at(0);
  Boot.FailLocate(gSetupNoticeProtocolGuid, GetParam().Status);
  Sim.ClearTrace();

  InstallNotice();

  EXPECT_TRUE(Event->Closed);
  EXPECT_EQ(Boot.LocateCalls(gSetupNoticeProtocolGuid), 1u);
  EXPECT_TRUE(Sim.TraceIn(kSideband, kSidebandSize).empty());
  ExpectNotified(0);
}

INSTANTIATE_TEST_SUITE_P(Lookups, SetupNoticeLocateTest,
                         testing::Values(LocateCase{"NotFound", EFI_NOT_FOUND},
                                         LocateCase{"NullInterface", EFI_SUCCESS}),
                         [](const testing::TestParamInfo<LocateCase> &Info) {
                           return Info.param.Name;
                         });
}  // namespace
