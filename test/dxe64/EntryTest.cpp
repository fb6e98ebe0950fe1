// The DXE entry: what it binds, programs, publishes and arms, and what it
// returns.
#include <vector>

#include "DxeFixture.h"
#include "OutsideInterfaces.h"
#include "test/BoardFacts.h"

namespace {
using EntryTest = DxeTest;

// The PMC, function 0:31.2, at its ECAM offset: device 31 << 15 is 0xF8000 and function 2 << 12
// adds 0x2000, giving 0xFA000; the LPC bridge, 0:31.0, sits at 0xF8000.
constexpr uint64_t kPmc = kEcam + 0xFA000;

// Records a failure unless exactly one event is listed, and then returns null so the caller's
// ASSERT_NE ends the test instead of checking the wrong event.
FakeEvent *OnlyEvent(const std::vector<FakeEvent *> &Events) {
  EXPECT_EQ(Events.size(), 1u);
  return Events.size() == 1 ? Events[0] : nullptr;
}

// An armed protocol notification must be a signal event at TPL_CALLBACK with the expected handler,
// no context and no event group, and it must not have run yet.
void ExpectProtocolNotify(FakeEvent *Event, EFI_EVENT_NOTIFY Notify) {
  ASSERT_NE(Event, nullptr);
  EXPECT_EQ(Event->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(Event->NotifyTpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(Event->Notify, Notify);
  EXPECT_EQ(Event->Context, nullptr);
  EXPECT_FALSE(Event->InGroup);
  EXPECT_EQ(Event->Runs, 0u) << "a notification must not fire when registered";
}

// One strap reading: the strap pad's state, the LPC bridge's device ID written at 0xF8002, and
// whether the SlotFixTrigger notification should end up armed.
struct StrapCase {
  const char *Name;
  PadState Strap;
  uint16_t LpcId;
  bool SlotFixArmed;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const StrapCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class EntryStrapTest : public DxeTest, public testing::WithParamInterface<StrapCase> {};

// The strap and the LPC ID are set before the services are installed, so the entry sees them on
// its first read. Besides binding the services and publishing mBoardHooks exactly once, the entry
// always creates the ready-to-boot group event and the setup notice. A total of three or two
// events shows that nothing else was created.
TEST_P(EntryStrapTest, PublishesHooksAndArmsEventsByStrap) {
  const StrapCase &Case = GetParam();
  SetPad(kStrapPadPlace.Pad, Case.Strap);
  // Offset 2 of the LPC bridge's configuration space is its device ID; 0xFFFF leaves the PCH
  // unrecognised.
  Sim.Poke16(kEcam + 0xF8002, Case.LpcId);
  InstallPlatformServices();

  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  EXPECT_EQ(mBootServices, Boot.Services());
  EXPECT_EQ(mRegisterAccess, &RegisterAccess.Protocol);
  EXPECT_EQ(Boot.Interfaces(gBoardHooksProtocolGuid), std::vector<VOID *>{(VOID *)&mBoardHooks});

  FakeEvent *ReadyToBoot = OnlyEvent(Boot.InGroup(gEfiEventReadyToBootGuid));
  ASSERT_NE(ReadyToBoot, nullptr);
  EXPECT_EQ(ReadyToBoot->Type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(ReadyToBoot->NotifyTpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(ReadyToBoot->Notify, OnReadyToBoot);
  EXPECT_EQ(ReadyToBoot->Context, nullptr);

  ExpectProtocolNotify(OnlyEvent(Boot.Watching(gSetupNoticeProtocolGuid)), OnSetupNoticeProtocol);
  // Across the four cases this is armed whenever the strap does not read high: when it is low,
  // when the pad is not owned, or when the PCH is unrecognised.
  if (Case.SlotFixArmed) {
    ExpectProtocolNotify(OnlyEvent(Boot.Watching(gSlotFixTriggerProtocolGuid)), OnSlotFixTrigger);
    EXPECT_EQ(Boot.Events().size(), 3u);
  } else {
    EXPECT_TRUE(Boot.Watching(gSlotFixTriggerProtocolGuid).empty());
    EXPECT_EQ(Boot.Events().size(), 2u);
  }
}

// A strap that cannot be read (pad owned elsewhere, PCH not recognised)
// counts as low, even when its input bit reads high.
INSTANTIATE_TEST_SUITE_P(
    Straps, EntryStrapTest,
    testing::Values(StrapCase{"High", PadState::High, kServerLpcId, false},
                    StrapCase{"Low", PadState::Low, kServerLpcId, true},
                    StrapCase{"HighButNotOwned", PadState::HighNotOwned, kServerLpcId, true},
                    StrapCase{"HighOnUnknownPch", PadState::High, 0xFFFF, true}),
    [](const testing::TestParamInfo<StrapCase> &Info) { return Info.param.Name; });

// One way the entry's event steps can end, with the strap that decides whether the SlotFixTrigger
// steps run at all and which status the entry must report.
struct StatusCase {
  const char *Name;
  PadState Strap;
  std::vector<EFI_STATUS> CreateEventResults;  // setup notice first, slot fix second
  EFI_STATUS SetupRegisterStatus;
  EFI_STATUS SlotFixRegisterStatus;
  // How often RegisterProtocolNotify is called for each protocol: 0 where that event's creation
  // failed, which shows the entry registers only events it has created.
  unsigned SetupRegisterCalls;
  unsigned SlotFixRegisterCalls;
  // Whether a notification for the protocol remains after the entry, counted through the fake's
  // Watching list.
  bool SetupArmed;
  bool SlotFixArmed;
  EFI_STATUS Returns;
};

void PrintTo(const StatusCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class EntryStatusTest : public DxeTest, public testing::WithParamInterface<StatusCase> {};

// Once the hooks are installed the driver must stay loaded: other drivers
// may already hold or have called them. A registration that fails is not
// reported; it shows only as a notification that is not armed. A warning
// unloads nothing: the status that decides (the setup notice's with the
// strap high, the slot fix's with it low) is returned as given.
TEST_P(EntryStatusTest, ReportsWarningsButNoErrorOnceTheHooksArePublished) {
  const StatusCase &Case = GetParam();
  // The strap chooses the path: high never creates the SlotFixTrigger event, low creates both
  // events.
  SetPad(kStrapPadPlace.Pad, Case.Strap);
  InstallPlatformServices();
  Boot.CreateEventResults = Case.CreateEventResults;
  // Only the cases that name a failing registration status get one; the rest keep the fake's
  // normal answer.
  if (Case.SetupRegisterStatus != EFI_SUCCESS) {
    Boot.FailRegisterNotify(gSetupNoticeProtocolGuid, Case.SetupRegisterStatus);
  }
  if (Case.SlotFixRegisterStatus != EFI_SUCCESS) {
    Boot.FailRegisterNotify(gSlotFixTriggerProtocolGuid, Case.SlotFixRegisterStatus);
  }

  EXPECT_EQ(RunEntry(), Case.Returns);
  EXPECT_EQ(Boot.RegisterNotifyCalls(gSetupNoticeProtocolGuid), Case.SetupRegisterCalls);
  EXPECT_EQ(Boot.RegisterNotifyCalls(gSlotFixTriggerProtocolGuid), Case.SlotFixRegisterCalls);
  // The hooks stay published in every case, however the later steps end.
  EXPECT_EQ(Boot.Interfaces(gBoardHooksProtocolGuid), std::vector<VOID *>{(VOID *)&mBoardHooks});
  FakeEvent *ReadyToBoot = OnlyEvent(Boot.InGroup(gEfiEventReadyToBootGuid));
  ASSERT_NE(ReadyToBoot, nullptr);
  // The ready-to-boot event is neither closed nor undone when a later step fails.
  EXPECT_FALSE(ReadyToBoot->Closed);
  EXPECT_EQ(Boot.Watching(gSetupNoticeProtocolGuid).size(), Case.SetupArmed ? 1u : 0u);
  EXPECT_EQ(Boot.Watching(gSlotFixTriggerProtocolGuid).size(), Case.SlotFixArmed ? 1u : 0u);
}

// A warning is not an error, so the cases using it check that a warning is passed back while
// errors turn into EFI_SUCCESS.
constexpr EFI_STATUS kWarning = EFI_WARN_UNKNOWN_GLYPH;

// Worked through the cases: with the strap high only the setup notice's status can come back, so
// HighSetupCreateWarns returns kWarning. With it low, the setup notice's warning is dropped
// (LowSetupCreateWarns returns EFI_SUCCESS) and the SlotFixTrigger event's warning is returned
// (LowSlotFixCreateWarns). A failed setup notice does not stop the SlotFixTrigger steps, since
// LowSetupCreateFails still arms it. In LowBothFail both creations fail, neither registration is
// tried, and the entry still returns EFI_SUCCESS.
INSTANTIATE_TEST_SUITE_P(Statuses, EntryStatusTest,
                         testing::Values(StatusCase{"HighSetupCreateFails",
                                                    PadState::High,
                                                    {EFI_OUT_OF_RESOURCES},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    0,
                                                    0,
                                                    false,
                                                    false,
                                                    EFI_SUCCESS},
                                         StatusCase{"HighSetupCreateWarns",
                                                    PadState::High,
                                                    {kWarning},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    0,
                                                    0,
                                                    false,
                                                    false,
                                                    kWarning},
                                         StatusCase{"HighSetupRegisterFails",
                                                    PadState::High,
                                                    {},
                                                    EFI_INVALID_PARAMETER,
                                                    EFI_SUCCESS,
                                                    1,
                                                    0,
                                                    false,
                                                    false,
                                                    EFI_SUCCESS},
                                         StatusCase{"LowSetupCreateFails",
                                                    PadState::Low,
                                                    {EFI_OUT_OF_RESOURCES},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    0,
                                                    1,
                                                    false,
                                                    true,
                                                    EFI_SUCCESS},
                                         StatusCase{"LowSetupCreateWarns",
                                                    PadState::Low,
                                                    {kWarning},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    0,
                                                    1,
                                                    false,
                                                    true,
                                                    EFI_SUCCESS},
                                         StatusCase{"LowSetupRegisterFails",
                                                    PadState::Low,
                                                    {},
                                                    EFI_INVALID_PARAMETER,
                                                    EFI_SUCCESS,
                                                    1,
                                                    1,
                                                    false,
                                                    true,
                                                    EFI_SUCCESS},
                                         StatusCase{"LowSlotFixCreateFails",
                                                    PadState::Low,
                                                    {EFI_SUCCESS, EFI_OUT_OF_RESOURCES},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    1,
                                                    0,
                                                    true,
                                                    false,
                                                    EFI_SUCCESS},
                                         StatusCase{"LowSlotFixCreateWarns",
                                                    PadState::Low,
                                                    {EFI_SUCCESS, kWarning},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    1,
                                                    0,
                                                    true,
                                                    false,
                                                    kWarning},
                                         StatusCase{"LowSlotFixRegisterFails",
                                                    PadState::Low,
                                                    {},
                                                    EFI_SUCCESS,
                                                    EFI_OUT_OF_RESOURCES,
                                                    1,
                                                    1,
                                                    true,
                                                    false,
                                                    EFI_SUCCESS},
                                         StatusCase{"LowBothFail",
                                                    PadState::Low,
                                                    {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
                                                    EFI_SUCCESS,
                                                    EFI_SUCCESS,
                                                    0,
                                                    0,
                                                    false,
                                                    false,
                                                    EFI_SUCCESS}),
                         [](const testing::TestParamInfo<StatusCase> &Info) {
                           return Info.param.Name;
                         });

// The order of the entry's steps: services, decode, hooks (on a new handle),
// events; the strap is read after the setup notice registration and before
// the slot fix is armed.
TEST_F(EntryTest, RunsItsStepsInOrder) {
  using Service = FakeBootServices::Service;
  // A low strap arms both notifications, so the log holds eight calls.
  SetPad(kStrapPadPlace.Pad, PadState::Low);
  // With bit 7 of the PMC control byte clear, the decode step makes four accesses: it reads
  // control, writes the base, reads control again and writes control.
  Sim.Poke8(kPmc + 0x44, 0x00);  // decode off: four accesses
  InstallPlatformServices();
  // Drops the installs made by InstallPlatformServices so the log starts at the entry's first
  // call; the trace is emptied for the same reason.
  Boot.CallLog.clear();
  Sim.ClearTrace();

  ASSERT_EQ(RunEntry(), EFI_SUCCESS);

  const struct {
    Service Which;
    EFI_GUID Guid;
  } Expected[] = {
      {Service::Locate, gRegisterAccessProtocolGuid},
      {Service::Locate, gPcdProtocolGuid},
      {Service::Install, gBoardHooksProtocolGuid},
      {Service::CreateEventEx, gEfiEventReadyToBootGuid},
      {Service::CreateEvent, {}},
      {Service::RegisterNotify, gSetupNoticeProtocolGuid},
      {Service::CreateEvent, {}},
      {Service::RegisterNotify, gSlotFixTriggerProtocolGuid},
  };
  const std::vector<FakeBootServices::ServiceCall> &Log = Boot.CallLog;
  // The count is checked first so the loop can index both arrays by the log's size.
  ASSERT_EQ(Log.size(), std::size(Expected));
  for (size_t Index = 0; Index < Log.size(); Index++) {
    SCOPED_TRACE(testing::Message() << "call " << Index);
    EXPECT_EQ(Log[Index].Which, Expected[Index].Which);
    EXPECT_TRUE(CompareGuid(&Log[Index].Guid, &Expected[Index].Guid));
  }
  EXPECT_EQ(Log[2].HandleIn, nullptr) << "the hooks get a new handle";

  // The decode's four accesses come before the hooks are installed, the
  // strap's between the setup notice registration and the slot fix event.
  EXPECT_EQ(Log[2].SimAccesses, 4u);
  // SimAccesses is the trace length when the call was made. It is still 4 at the setup notice's
  // registration, so the strap has not been read by then.
  EXPECT_EQ(Log[5].SimAccesses, 4u);
  // It equals the whole trace at the SlotFixTrigger event's creation, so no access follows that
  // call.
  EXPECT_EQ(Log[6].SimAccesses, Sim.Trace().size());
  // Accesses past the first four are the strap's, and its first is the 2-byte read of the LPC
  // bridge's device ID.
  std::vector<SimAccess> StrapReads(Sim.Trace().begin() + 4, Sim.Trace().end());
  ASSERT_FALSE(StrapReads.empty());
  EXPECT_EQ(StrapReads.front(), Rd(kEcam + 0xF8002, 2, kServerLpcId));
}

// Neither a failed hooks installation nor a failed ready-to-boot event changes the returned
// status, and the steps after them still run: the setup notice is armed.
TEST_F(EntryTest, FailedInstallAndReadyToBootEventAreNotReported) {
  InstallPlatformServices();
  Boot.InstallResult = EFI_OUT_OF_RESOURCES;
  Boot.CreateEventExResult = EFI_INVALID_PARAMETER;
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);
  EXPECT_EQ(Boot.Watching(gSetupNoticeProtocolGuid).size(), 1u);
}

// How the platform answers the look-up of one service.
enum class Lookup { Found, NotFound, NullInterface };

// One failing look-up combination: each service is found, absent, or found with a null interface.
struct MissingServiceCase {
  const char *Name;
  Lookup RegisterAccess;
  Lookup Pcd;
};

void PrintTo(const MissingServiceCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class EntryMissingServiceTest : public DxeTest,
                                public testing::WithParamInterface<MissingServiceCase> {
 protected:
  // Found installs the interface. NullInterface makes the look-up succeed with a null interface.
  // NotFound offers nothing, so the look-up fails.
  void Offer(const EFI_GUID &Guid, VOID *Interface, Lookup How) {
    if (How == Lookup::Found) {
      Boot.InstallProtocol(Guid, Interface);
    } else if (How == Lookup::NullInterface) {
      Boot.LocateAnswersNull(Guid);
    }
  }
};

// A success that hands back a null interface is no service either.
TEST_P(EntryMissingServiceTest, ReturnsTheLocateStatusAndDoesNothingElse) {
  const MissingServiceCase &Case = GetParam();
  Offer(gRegisterAccessProtocolGuid, &RegisterAccess.Protocol, Case.RegisterAccess);
  Offer(gPcdProtocolGuid, &Pcd.Protocol, Case.Pcd);
  Sim.Poke8(kPmc + 0x44, 0x00);  // decode off: anything the entry did would show

  // EFI_NOT_FOUND is expected in every case, including the two where the look-up itself succeeded
  // with null.
  EXPECT_EQ(RunEntry(), EFI_NOT_FOUND);
  // There is no hardware access, no configuration database read, no hooks and no events: the entry
  // stops before any step that acts.
  EXPECT_TRUE(Sim.Trace().empty());
  EXPECT_TRUE(Pcd.Reads.empty());
  EXPECT_TRUE(Boot.Interfaces(gBoardHooksProtocolGuid).empty());
  EXPECT_TRUE(Boot.Events().empty());
  // The fixture clears mPcdProtocol, and it stays null even in NoRegisterAccess, where the
  // database itself was found.
  EXPECT_EQ(mPcdProtocol, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Services, EntryMissingServiceTest,
    testing::Values(MissingServiceCase{"NoRegisterAccess", Lookup::NotFound, Lookup::Found},
                    MissingServiceCase{"NoConfigurationDatabase", Lookup::Found, Lookup::NotFound},
                    MissingServiceCase{"Neither", Lookup::NotFound, Lookup::NotFound},
                    MissingServiceCase{"NullRegisterAccess", Lookup::NullInterface, Lookup::Found},
                    MissingServiceCase{"NullConfigurationDatabase", Lookup::Found,
                                       Lookup::NullInterface}),
    [](const testing::TestParamInfo<MissingServiceCase> &Info) { return Info.param.Name; });

// The PMC control byte at offset 0x44, and the exact sequence of accesses expected inside the
// PMC's 4 KiB configuration window.
struct DecodeCase {
  const char *Name;
  uint8_t Control;
  std::vector<SimAccess> PmcTrace;
};

void PrintTo(const DecodeCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class EntryDecodeTest : public DxeTest, public testing::WithParamInterface<DecodeCase> {};

// Only bit 7 of the control byte decides. When it is set (0x80, 0xA5), the entry reads the byte
// once and stops. When it is clear, the entry writes 0x0500 to the 16-bit register at 0x40, reads
// control again and writes it back with bit 7 added, keeping the other bits: 0x05 becomes 0x85.
TEST_P(EntryDecodeTest, EnablesTheAcpiIoDecodeOnlyWhenOff) {
  const DecodeCase &Case = GetParam();
  Sim.Poke8(kPmc + 0x44, Case.Control);
  // A preset value at 0x40. No read of it appears in any expected trace, so the write replaces it
  // outright.
  Sim.Poke16(kPmc + 0x40, 0x1801);
  InstallPlatformServices();
  // The status is not checked here; only the PMC's accesses matter.
  RunEntry();
  EXPECT_EQ(Sim.TraceIn(kPmc, 0x1000), Case.PmcTrace);
}

INSTANTIATE_TEST_SUITE_P(
    Control, EntryDecodeTest,
    testing::Values(DecodeCase{"AlreadyOn", 0x80, {Rd(kPmc + 0x44, 1, 0x80)}},
                    DecodeCase{"AlreadyOnWithOtherBits", 0xA5, {Rd(kPmc + 0x44, 1, 0xA5)}},
                    DecodeCase{"Off",
                               0x00,
                               {Rd(kPmc + 0x44, 1, 0x00), Wr(kPmc + 0x40, 2, 0x0500),
                                Rd(kPmc + 0x44, 1, 0x00), Wr(kPmc + 0x44, 1, 0x80)}},
                    DecodeCase{"OffWithOtherBits",
                               0x05,
                               {Rd(kPmc + 0x44, 1, 0x05), Wr(kPmc + 0x40, 2, 0x0500),
                                Rd(kPmc + 0x44, 1, 0x05), Wr(kPmc + 0x44, 1, 0x85)}}),
    [](const testing::TestParamInfo<DecodeCase> &Info) { return Info.param.Name; });

TEST_F(EntryTest, DecodeUsesTheFullConfigurationBaseReadOnce) {
  constexpr uint64_t kHighEcam = 0x4000000000ull;  // above 4 GiB
  constexpr uint64_t kHighPmc = kHighEcam + 0xFA000;
  // A second window above 4 GiB; the fixture's window at kEcam stays mapped, so an access there
  // would still show.
  Sim.MapEcam(kHighEcam, 1);
  Sim.AddFunction(kHighEcam, 0, 31, 2);
  // Bit 7 is clear and bit 0 set, so the decode step must run and keep bit 0: 0x01 becomes 0x81.
  Sim.Poke8(kHighPmc + 0x44, 0x01);
  // Only the base token moves, and the entry has to carry all 64 bits of it to reach the high
  // window.
  Pcd.Tokens64[PLATFORM_TOKEN_PCIE_BASE] = kHighEcam;
  InstallPlatformServices();

  RunEntry();

  std::vector<SimAccess> Expected = {Rd(kHighPmc + 0x44, 1, 0x01), Wr(kHighPmc + 0x40, 2, 0x0500),
                                     Rd(kHighPmc + 0x44, 1, 0x01), Wr(kHighPmc + 0x44, 1, 0x81)};
  // 1 << 20 bytes is bus 0's full ECAM range at the high base.
  EXPECT_EQ(Sim.TraceIn(kHighEcam, 1 << 20), Expected);
  // Nothing reaches the PMC at the fixture's base, so the entry used only the token's value.
  EXPECT_TRUE(Sim.TraceIn(kPmc, 0x1000).empty());
  unsigned BaseReads = 0;
  // Every database read is checked to be 64 bits wide, not only the base's; the base itself must
  // be read exactly once.
  for (const FakePcdProtocol::Read &Read : Pcd.Reads) {
    BaseReads += Read.Token == PLATFORM_TOKEN_PCIE_BASE ? 1 : 0;
    EXPECT_EQ(Read.Bits, 64u);
  }
  EXPECT_EQ(BaseReads, 1u);
}

// An unset configuration base (0) names no window: the PMC's registers
// would be plain memory at 0xFA040 and 0xFA044. Nothing is touched there;
// the hooks and events do not depend on the window and are set up as usual.
TEST_F(EntryTest, UnsetConfigurationBaseTouchesNoHardware) {
  Sim.MapRam(0, 0x100000);
  Sim.Poke8(0xFA044, 0x00);  // "decode off": anything the entry did would show
  Pcd.Tokens64[PLATFORM_TOKEN_PCIE_BASE] = 0;
  // A low strap, so both notifications are expected to be armed at the end.
  SetPad(kStrapPadPlace.Pad, PadState::Low);
  InstallPlatformServices();

  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  // Both the zero-based range and the PMC at the fixture's base stay untouched.
  EXPECT_TRUE(Sim.TraceIn(0, 0x100000).empty());
  EXPECT_TRUE(Sim.TraceIn(kPmc, 0x1000).empty());
  EXPECT_EQ(Boot.Interfaces(gBoardHooksProtocolGuid), std::vector<VOID *>{(VOID *)&mBoardHooks});
  EXPECT_EQ(Boot.Watching(gSetupNoticeProtocolGuid).size(), 1u);
  EXPECT_EQ(Boot.Watching(gSlotFixTriggerProtocolGuid).size(), 1u);
}

// The strap is read through the located register access protocol, with the
// LPC bridge's record; family and class each read the device ID once.
TEST_F(EntryTest, IdentifiesThePchThroughTheRegisterAccessProtocol) {
  InstallPlatformServices();
  RunEntry();
  // Two records, one per device ID read: the family and the class each make one.
  ASSERT_EQ(RegisterAccess.Records.size(), 2u);
  for (const REGISTER_ADDRESS &Lpc : RegisterAccess.Records) {
    // 0x000F8000 is bus 0, device 31, function 0 in ECAM offset form: the LPC bridge.
    EXPECT_EQ(Lpc.Location, 0x000F8000u);
    EXPECT_EQ(Lpc.SegmentNumber, 0u);
    EXPECT_EQ(Lpc.ElementCount, 0u);
    EXPECT_EQ(Lpc.AccessFlags, 0x200u);
    EXPECT_EQ(Lpc.Context, 0u);
  }
  // Both are 2-byte reads of the device ID at offset 2, answered with the server LPC ID.
  std::vector<SimAccess> Expected(2, Rd(kEcam + 0xF8002, 2, kServerLpcId));
  EXPECT_EQ(Sim.TraceIn(kEcam + 0xF8000, 0x1000), Expected);
  // That ID gives both the server family and the server class.
  EXPECT_EQ(mPchFamily, PchFamilyServer);
  EXPECT_EQ(mPchClass, PchClassServer);
}

// Another driver waiting for the hooks calls slot 4 from inside the
// installation: everything it needs is bound by then.
struct HookCaller {
  // The buffers the LAN hook fills. The test expects byte 3 of Function0 and byte 0 of Function1
  // to be 1, and the six bytes after each to hold that function's address.
  UINT8 Function0[10];
  UINT8 Function1[7];
  // Starts at EFI_NOT_READY, so a handler that never called the hook, or stopped early, shows.
  EFI_STATUS Status = EFI_NOT_READY;
  EFI_TPL Tpl = 0;
  UINT8 PmcControl = 0;
};

// Runs as the notification for the hooks protocol, so it fires during the entry's own
// installation. It records the TPL and the PMC control byte at that moment, then calls slot 4
// through the located interface. ASSERT_EQ in a void function returns early and leaves Status
// unchanged.
VOID EFIAPI CallLanHookOnInstall(EFI_EVENT Event, VOID *Context) {
  HookCaller *Caller = (HookCaller *)Context;
  VOID *Interface = nullptr;
  FakeBootServices *Boot = FakeBootServices::Current();
  ASSERT_EQ(Boot->Services()->LocateProtocol(const_cast<EFI_GUID *>(&gBoardHooksProtocolGuid),
                                             nullptr, &Interface),
            EFI_SUCCESS);
  Caller->Tpl = Boot->CurrentTpl();
  Caller->PmcControl = SimPlatform::Current()->Peek8(kPmc + 0x44);
  Caller->Status = ((BOARD_HOOKS_PROTOCOL *)Interface)
                       ->GetLanStationAddresses(Caller->Function0, Caller->Function1);
}

TEST_F(EntryTest, HooksWorkFromInsideTheirInstallation) {
  // Decode starts off, so the control byte the handler sees shows whether the entry enabled it
  // before publishing.
  Sim.Poke8(kPmc + 0x44, 0x00);
  // Bridge 0:1c.0 with only bus 0x30 below it; the LAN's two functions there.
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;
  Sim.AddFunction(kEcam, 0, 0x1C, 0);
  // Offsets 0x19 and 0x1A of a bridge's header are its secondary and subordinate bus numbers;
  // setting both to 0x30 puts exactly one bus below it.
  Sim.Poke8(SimPlatform::Ecam(kEcam, 0, 0x1C, 0, 0x19), 0x30);
  Sim.Poke8(SimPlatform::Ecam(kEcam, 0, 0x1C, 0, 0x1A), 0x30);
  const uint8_t Mac[2][6] = {{0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C},
                             {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0D}};
  for (unsigned Function = 0; Function < 2; Function++) {
    // Each function's BAR0 (offset 0x10) is 4 MiB from the other's: 0xC0000000 and 0xC0400000.
    uint64_t Bar = 0xC0000000ull + Function * 0x400000;
    Sim.AddFunction(kEcam, 0x30, 0, Function);
    Sim.Poke32(SimPlatform::Ecam(kEcam, 0x30, 0, Function, 0x10), (uint32_t)Bar);
    // Only the page holding the address bytes is mapped. Bytes 0 to 3 go at 0x120 to 0x123 within
    // it, and bytes 4 and 5 at 0x140 and 0x141.
    Sim.MapRam(Bar + 0x1E2000, 0x1000);
    for (unsigned Index = 0; Index < 4; Index++) {
      Sim.Poke8(Bar + 0x1E2120 + Index, Mac[Function][Index]);
    }
    Sim.Poke8(Bar + 0x1E2140, Mac[Function][4]);
    Sim.Poke8(Bar + 0x1E2141, Mac[Function][5]);
  }
  InstallPlatformServices();
  HookCaller Caller;
  EFI_EVENT Event = nullptr;
  // Registered before the entry runs, so the notification fires from inside the entry's
  // installation of the hooks.
  ASSERT_EQ(Boot.Services()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CallLanHookOnInstall,
                                         &Caller, &Event),
            EFI_SUCCESS);
  VOID *Registration = nullptr;
  ASSERT_EQ(Boot.Services()->RegisterProtocolNotify(
                const_cast<EFI_GUID *>(&gBoardHooksProtocolGuid), Event, &Registration),
            EFI_SUCCESS);

  RunEntry();

  // The handler ran exactly once, during the entry.
  EXPECT_EQ(((FakeEvent *)Event)->Runs, 1u);
  EXPECT_EQ(Caller.Status, EFI_SUCCESS);
  // The hook was called at TPL_CALLBACK, the level of the notification.
  EXPECT_EQ(Caller.Tpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(Caller.PmcControl, 0x80) << "decode must be on before the hooks are published";
  // The two addresses differ only in their last byte, so each buffer shows which function it was
  // read from.
  EXPECT_EQ(Caller.Function0[3], 1);
  EXPECT_EQ(std::vector<uint8_t>(Caller.Function0 + 4, Caller.Function0 + 10),
            std::vector<uint8_t>(Mac[0], Mac[0] + 6));
  // Both services were located once, by the entry, and kept.
  EXPECT_EQ(Boot.LocateCalls(gRegisterAccessProtocolGuid), 1u);
  EXPECT_EQ(Boot.LocateCalls(gPcdProtocolGuid), 1u);
  EXPECT_EQ(Caller.Function1[0], 1);
  EXPECT_EQ(std::vector<uint8_t>(Caller.Function1 + 1, Caller.Function1 + 7),
            std::vector<uint8_t>(Mac[1], Mac[1] + 6));
}

TEST_F(EntryTest, ReadyToBootClosesItsOwnEventAtTheFirstSignal) {
  InstallPlatformServices();
  RunEntry();
  FakeEvent *ReadyToBoot = OnlyEvent(Boot.InGroup(gEfiEventReadyToBootGuid));
  ASSERT_NE(ReadyToBoot, nullptr);
  // The event exists but has not run before any signal.
  EXPECT_EQ(ReadyToBoot->Runs, 0u);

  // The first signal runs the handler, which closes its own event.
  Boot.SignalEventGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(ReadyToBoot->Runs, 1u);
  EXPECT_TRUE(ReadyToBoot->Closed);

  // A second signal finds the event closed, so the run count stays at 1.
  Boot.SignalEventGroup(gEfiEventReadyToBootGuid);
  EXPECT_EQ(ReadyToBoot->Runs, 1u);
  // Nothing else was closed with it.
  EXPECT_EQ(Boot.Watching(gSetupNoticeProtocolGuid).size(), 1u);
}
}  // namespace
