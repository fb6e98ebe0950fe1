// The first installation of SETUP_NOTICE_PROTOCOL after the driver started
// sends "Setup" and 1640 when the four straps all read high.
#include <array>
#include <vector>

#include "DxeFixture.h"
#include "OutsideInterfaces.h"
#include "fakes/dxe/FakeSetupNotice.h"
#include "test/BoardFacts.h"

namespace {
class SetupNoticeTest : public DxeTest {
 protected:
  void SetStraps(const std::array<PadState, 4> &States) {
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

struct StrapCase {
  const char *Name;
  std::array<PadState, 4> Straps;
  bool Notified;
};

class SetupNoticeStrapTest : public SetupNoticeTest,
                             public testing::WithParamInterface<StrapCase> {};

TEST_P(SetupNoticeStrapTest, NotifiesOnlyWhenAllFourReadHigh) {
  const StrapCase &Case = GetParam();
  SetStraps(Case.Straps);
  Start();
  FakeEvent *Event = Boot.Watching(gSetupNoticeProtocolGuid).at(0);

  InstallNotice();

  ExpectNotified(Case.Notified ? 1 : 0);
  EXPECT_EQ(Event->Runs, 1u);
  EXPECT_EQ(Event->TplAtLastRun, (EFI_TPL)TPL_CALLBACK);
  EXPECT_TRUE(Event->Closed);
  // Each pad's input was read once, in order.
  std::vector<uint64_t> InputReads;
  for (const SimAccess &Access : Sim.TraceIn(0xFD110400, 0x40)) {
    InputReads.push_back(Access.Address);
  }
  std::vector<uint64_t> Expected;
  for (unsigned Index = 0; Index < 4; Index++) {
    if (Case.Straps[Index] != N) {
      Expected.push_back(kSetupPadPlaces[Index].ConfigWord);
    }
  }
  EXPECT_EQ(InputReads, Expected);
}

// A pad that cannot be read (owned by another agent) counts as low even
// though its input bit reads high.
INSTANTIATE_TEST_SUITE_P(Straps, SetupNoticeStrapTest,
                         testing::Values(StrapCase{"AllHigh", {H, H, H, H}, true},
                                         StrapCase{"Pad0Low", {L, H, H, H}, false},
                                         StrapCase{"Pad1Low", {H, L, H, H}, false},
                                         StrapCase{"Pad2Low", {H, H, L, H}, false},
                                         StrapCase{"Pad3Low", {H, H, H, L}, false},
                                         StrapCase{"AllLow", {L, L, L, L}, false},
                                         StrapCase{"Pad3NotOwned", {H, H, H, N}, false},
                                         StrapCase{"Pad0NotOwned", {N, H, H, H}, false}),
                         [](const testing::TestParamInfo<StrapCase> &Info) {
                           return Info.param.Name;
                         });

// A low-power PCH is remembered from the entry's strap read and has no group
// table: the notice reads nothing. An ID that is not recognised is read again
// for each pad, and nothing else is.
struct UnknownPchCase {
  const char *Name;
  uint16_t LpcId;
  unsigned IdReads;
};

class SetupNoticeUnknownPchTest : public SetupNoticeTest,
                                  public testing::WithParamInterface<UnknownPchCase> {};

TEST_P(SetupNoticeUnknownPchTest, NeverNotifiesAndReadsOnlyTheId) {
  const UnknownPchCase &Case = GetParam();
  SetStraps({H, H, H, H});
  Sim.Poke16(kEcam + 0xF8002, Case.LpcId);
  Start();
  Sim.ClearTrace();

  InstallNotice();

  ExpectNotified(0);
  EXPECT_EQ(Sim.Trace(), std::vector<SimAccess>(Case.IdReads, Rd(kEcam + 0xF8002, 2, Case.LpcId)));
}

INSTANTIATE_TEST_SUITE_P(Pchs, SetupNoticeUnknownPchTest,
                         testing::Values(UnknownPchCase{"LowPower", 0x9D41, 0},
                                         UnknownPchCase{"NothingAnswers", 0xFFFF, 4},
                                         UnknownPchCase{"OtherId", 0xA1B0, 4}),
                         [](const testing::TestParamInfo<UnknownPchCase> &Info) {
                           return Info.param.Name;
                         });

TEST_F(SetupNoticeTest, RunsOnceEvenWhenTheStrapsChangeLater) {
  SetStraps({L, L, L, L});
  Start();
  InstallNotice();
  ExpectNotified(0);

  SetStraps({H, H, H, H});
  FakeSetupNotice Again;
  Boot.InstallProtocol(gSetupNoticeProtocolGuid, &Again.Protocol);
  EXPECT_TRUE(Again.Calls.empty());
  ExpectNotified(0);
}

TEST_F(SetupNoticeTest, SecondInstallationDoesNotNotifyAgain) {
  SetStraps({H, H, H, H});
  Start();
  InstallNotice();
  InstallNotice();
  ExpectNotified(1);
}

TEST_F(SetupNoticeTest, InstanceInstalledBeforeTheDriverNeverTriggers) {
  SetStraps({H, H, H, H});
  InstallNotice();
  Start();
  ExpectNotified(0);
  EXPECT_EQ(Boot.Watching(gSetupNoticeProtocolGuid).at(0)->Runs, 0u);
}

// The event is closed before the protocol is looked for, so a failed look-up
// ends the matter for good. A success with a null interface is a failed one.
class SetupNoticeLocateTest : public SetupNoticeTest,
                              public testing::WithParamInterface<EFI_STATUS> {};

TEST_P(SetupNoticeLocateTest, FailedLocateStillClosesTheEvent) {
  SetStraps({H, H, H, H});
  Start();
  FakeEvent *Event = Boot.Watching(gSetupNoticeProtocolGuid).at(0);
  Boot.FailLocate(gSetupNoticeProtocolGuid, GetParam());

  InstallNotice();

  EXPECT_TRUE(Event->Closed);
  EXPECT_EQ(Boot.LocateCalls(gSetupNoticeProtocolGuid), 1u);
  EXPECT_TRUE(Sim.TraceIn(0xFD110400, 0x40).empty());
  ExpectNotified(0);
}

INSTANTIATE_TEST_SUITE_P(Lookups, SetupNoticeLocateTest,
                         testing::Values(EFI_NOT_FOUND, EFI_SUCCESS),
                         [](const testing::TestParamInfo<EFI_STATUS> &Info) {
                           return Info.param == EFI_SUCCESS ? "NullInterface" : "NotFound";
                         });
}  // namespace
