// The DXE entry and the events it arms, with any status from every boot
// service, services located or not (or "found" with a null interface), any
// PCIe base, LPC device ID and pad readings, and then the setup notice
// protocol, the slot fix trigger and ReadyToBoot signalled any number of
// times in any order. What must hold:
// - without the register access or configuration database service the entry
//   returns the locate status (not found for a null interface), touches no
//   hardware and calls nothing else;
// - otherwise the PMC decode makes exactly its accesses (none at a base of
//   0, which names no window), all before the board
//   hooks are installed (once, from a handle variable holding NULL), then the
//   ReadyToBoot event, then the setup notice arming (its registration only
//   after a plain success), and only then is the strap read;
// - the slot fix trigger is armed exactly when the strap reads low, and the
//   entry returns EFI_SUCCESS whatever the arming gave: once the hooks are
//   installed the driver must stay loaded;
// - hardware is touched only at the PMC registers, the LPC device ID and the
//   owner and configuration registers of the strap and setup pads, by reads
//   (the PMC's two writes aside);
// - the setup notice closes its event first, runs at most once, and gives
//   the notice ("Setup", 1640) exactly when the notice service was found and
//   every setup pad read high at that run;
// - each run of the slot fix notify locates the SMBIOS service anew;
// - ReadyToBoot closes its own event; only live events the module created
//   are closed or registered.
#include <TarnelTokens.h>

#include <cstring>
#include <vector>

#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "OutsideInterfaces.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"
#include "platform/PcdDxe.h"
#include "test/BoardFacts.h"
#include "test/sim/SimPlatform.h"

namespace {
constexpr uint64_t kLpcDeviceId = DXE_FUZZ_ECAM_BASE + 0xF8002;
constexpr uint64_t kPmcBase = 0xFA040, kPmcControl = 0xFA044;
const uint16_t kLpcIds[] = {0xA1C0, 0xA1C7, 0xA24F, 0xA250, 0x9D41, 0x1234, 0xFFFF};

// The owner registers of the setup pads, each once, in the order the pads
// first name them: the setup notice step takes one owner word for each.
struct OWNER_REGISTERS {
  uint32_t Address[SETUP_PAD_COUNT];
  unsigned Count;
};
constexpr OWNER_REGISTERS SetupOwnerRegisters() {
  OWNER_REGISTERS List = {};
  for (unsigned Pad = 0; Pad < SETUP_PAD_COUNT; Pad++) {
    uint32_t Address = kSetupPadPlaces[Pad].OwnerRegister;
    bool Seen = false;
    for (unsigned Index = 0; Index < List.Count; Index++) {
      Seen = Seen || List.Address[Index] == Address;
    }
    if (!Seen) {
      List.Address[List.Count++] = Address;
    }
  }
  return List;
}
constexpr OWNER_REGISTERS kSetupOwners = SetupOwnerRegisters();

// How LocateProtocol answers for one service.
enum class Found { Yes, No, NullInterface, WarningYes, WarningNull };
Found PickFound(uint8_t Kind) {
  switch (Kind % 8) {
    case 0:
      return Found::No;
    case 1:
      return Found::NullInterface;
    case 2:
      return Found::WarningYes;
    case 3:
      return Found::WarningNull;
    default:
      return Found::Yes;
  }
}
bool Usable(Found F) { return F == Found::Yes || F == Found::WarningYes; }
EFI_STATUS LocateStatus(Found F) {
  return F == Found::No ? EFI_NOT_FOUND : F == Found::WarningYes || F == Found::WarningNull ? 1 : 0;
}

struct EVENT {
  EFI_EVENT_NOTIFY Notify;
  const EFI_GUID *Protocol = nullptr;  // registered for this protocol
  bool ReadyToBoot = false;
  bool Closed = false;
};

enum class Call { Locate, Install, CreateEventEx, CreateEvent, Register, Close, NotifySetup };
struct LOGGED {
  Call What;
  size_t TraceAt;  // hardware accesses before the call
  const void *Detail = nullptr;
  EFI_STATUS Returned = EFI_SUCCESS;
};

struct WORLD {
  FuzzInput *Input;
  SimPlatform *Sim;
  std::vector<LOGGED> Log;
  EVENT Events[8];
  size_t EventCount = 0;
  // Answers set before each step.
  Found RegisterAccess = Found::Yes, Pcd = Found::Yes, Notice = Found::No, Smbios = Found::No;
  unsigned SmbiosGets = 0;
  unsigned Notices = 0;
  bool NoticeArgumentsRight = true;
};
WORLD *gWorld;

// Logs a call; returns Status, kept with the call.
EFI_STATUS Log(Call What, const void *Detail = nullptr, EFI_STATUS Status = EFI_SUCCESS) {
  gWorld->Log.push_back({What, gWorld->Sim->Trace().size(), Detail, Status});
  return Status;
}

EVENT *LiveEvent(EFI_EVENT Event, const char *What) {
  WORLD &W = *gWorld;
  EVENT *E = (EVENT *)Event;
  FUZZ_CHECK(E >= W.Events && E < W.Events + W.EventCount, "%s of %p, no event created", What,
             Event);
  FUZZ_CHECK(!E->Closed, "%s of a closed event", What);
  return E;
}

EFI_STATUS EFIAPI NotifySetup(CONST CHAR8 *Name, UINTN Value) {
  Log(Call::NotifySetup);
  gWorld->Notices++;
  gWorld->NoticeArgumentsRight = std::strcmp(Name, "Setup") == 0 && Value == 1640;
  return DxePickStatus(gWorld->Input->U8(), EFI_OUT_OF_RESOURCES);
}
SETUP_NOTICE_PROTOCOL gNotice = {NotifySetup};

EFI_STATUS EFIAPI GetRecordByType(UINT8 Type, UINT8 Instance, UINT8 **Record, UINT16 *Size) {
  gWorld->SmbiosGets++;
  FUZZ_CHECK(Type == 9 && Instance == 1, "record type %u instance %u asked for first", Type,
             Instance);
  return EFI_NOT_FOUND;  // the walk itself is SmbiosWalk's
}
SMBIOS_RECORD_PROTOCOL gSmbios;

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Guid, VOID *Registration, VOID **Interface) {
  WORLD &W = *gWorld;
  FUZZ_CHECK(Registration == nullptr, "LocateProtocol with a registration key");
  Found F;
  VOID *Service;
  if (CompareGuid(Guid, &gRegisterAccessProtocolGuid)) {
    F = W.RegisterAccess;
    Service = DxeFuzzRegisterAccess();
  } else if (CompareGuid(Guid, &gPcdProtocolGuid)) {
    F = W.Pcd;
    Service = DxeFuzzPcd();
  } else if (CompareGuid(Guid, &gSetupNoticeProtocolGuid)) {
    F = W.Notice;
    Service = &gNotice;
  } else if (CompareGuid(Guid, &gSmbiosRecordProtocolGuid)) {
    F = W.Smbios;
    Service = &gSmbios;
  } else {
    FuzzFail("LocateProtocol of a service the module does not use");
  }
  Log(Call::Locate, Guid, LocateStatus(F));
  if (F == Found::No) {
    return EFI_NOT_FOUND;
  }
  *Interface = Usable(F) ? Service : nullptr;
  return LocateStatus(F);
}

EFI_STATUS EFIAPI InstallProtocolInterface(EFI_HANDLE *Handle, EFI_GUID *Guid,
                                           EFI_INTERFACE_TYPE Type, VOID *Interface) {
  FUZZ_CHECK(*Handle == nullptr && CompareGuid(Guid, &gBoardHooksProtocolGuid) &&
                 Type == EFI_NATIVE_INTERFACE && Interface == &mBoardHooks,
             "board hooks installed with the wrong arguments");
  EFI_STATUS Status =
      Log(Call::Install, nullptr, DxePickStatus(gWorld->Input->U8(), EFI_OUT_OF_RESOURCES));
  if (!EFI_ERROR(Status)) {
    *Handle = (EFI_HANDLE)&gWorld->Log;  // some new handle
  }
  return Status;
}

EFI_STATUS NewEvent(Call What, UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                    const void *Context, EFI_EVENT *Event, bool ReadyToBoot) {
  WORLD &W = *gWorld;
  FUZZ_CHECK(Type == EVT_NOTIFY_SIGNAL && Tpl == TPL_CALLBACK && Context == nullptr,
             "event type 0x%x TPL %llu context %p", Type, (unsigned long long)Tpl, Context);
  EFI_STATUS Status =
      Log(What, (const void *)Notify, DxePickStatus(W.Input->U8(), EFI_OUT_OF_RESOURCES));
  if (Status == EFI_SUCCESS) {
    FUZZ_CHECK(W.EventCount < 8, "more events than the module arms");
    EVENT &E = W.Events[W.EventCount++];
    E.Notify = Notify;
    E.ReadyToBoot = ReadyToBoot;
    *Event = &E;
  }
  return Status;
}

EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                              EFI_EVENT *Event) {
  return NewEvent(Call::CreateEvent, Type, Tpl, Notify, Context, Event, false);
}

EFI_STATUS EFIAPI CreateEventEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                                CONST VOID *Context, CONST EFI_GUID *Group, EFI_EVENT *Event) {
  FUZZ_CHECK(Notify == OnReadyToBoot && CompareGuid(Group, &gEfiEventReadyToBootGuid),
             "CreateEventEx for something other than ReadyToBoot");
  return NewEvent(Call::CreateEventEx, Type, Tpl, Notify, Context, Event, true);
}

EFI_STATUS EFIAPI RegisterProtocolNotify(EFI_GUID *Guid, EFI_EVENT Event, VOID **Registration) {
  EVENT *E = LiveEvent(Event, "RegisterProtocolNotify");
  FUZZ_CHECK(Registration != nullptr && E->Protocol == nullptr && !E->ReadyToBoot,
             "RegisterProtocolNotify of an event already bound");
  EFI_STATUS Status =
      Log(Call::Register, Guid, DxePickStatus(gWorld->Input->U8(), EFI_OUT_OF_RESOURCES));
  if (!EFI_ERROR(Status)) {
    E->Protocol = CompareGuid(Guid, &gSetupNoticeProtocolGuid)      ? &gSetupNoticeProtocolGuid
                  : CompareGuid(Guid, &gSlotFixTriggerProtocolGuid) ? &gSlotFixTriggerProtocolGuid
                                                                    : nullptr;
    FUZZ_CHECK(E->Protocol != nullptr, "notification registered for an unknown protocol");
    *Registration = E;
  }
  return Status;
}

EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event) {
  Log(Call::Close, Event);
  LiveEvent(Event, "CloseEvent")->Closed = true;
  return EFI_SUCCESS;
}

// The firmware's dispatch: every live event bound to the protocol (or the
// group) runs its notify function.
void Signal(const EFI_GUID *Protocol, bool ReadyToBoot) {
  WORLD &W = *gWorld;
  for (size_t Index = 0; Index < W.EventCount; Index++) {
    EVENT &E = W.Events[Index];
    if (!E.Closed && (ReadyToBoot ? E.ReadyToBoot : E.Protocol == Protocol)) {
      E.Notify(&E, nullptr);
    }
  }
}

// A pad reading as ReadPadInput gives it: high only on a recognised server
// PCH, for a host-owned pad whose input bit is set.
bool PadHigh(uint16_t LpcId, const PAD_PLACE &Place, uint32_t Owners, uint32_t Config) {
  return IsServerPchLpcId(LpcId) && ((Owners >> Place.OwnerShift) & 3) == 0 && (Config & 2) != 0;
}

// Whether an address is a register of one of the board's pads.
bool IsPadRegister(uint64_t Address) {
  for (const PAD_PLACE &Place : kBoardPadPlaces) {
    if (Address == Place.OwnerRegister || Address == Place.ConfigWord) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  SimPlatform Sim;
  DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
  WORLD W;
  W.Input = &Input;
  W.Sim = &Sim;
  gWorld = &W;
  std::memset(&gSmbios, 0, sizeof(gSmbios));
  gSmbios.GetRecordByType = GetRecordByType;

  // The module's own globals as the firmware loads them.
  mBootServices = nullptr;
  mRegisterAccess = nullptr;
  mPcdProtocol = nullptr;
  EFI_BOOT_SERVICES *Boot = DxeFuzzBootServices();
  Boot->LocateProtocol = LocateProtocol;
  Boot->InstallProtocolInterface = InstallProtocolInterface;
  Boot->CreateEvent = CreateEvent;
  Boot->CreateEventEx = CreateEventEx;
  Boot->RegisterProtocolNotify = RegisterProtocolNotify;
  Boot->CloseEvent = CloseEvent;
  EFI_SYSTEM_TABLE System = {};
  System.BootServices = Boot;

  W.RegisterAccess = PickFound(Input.U8());
  W.Pcd = PickFound(Input.U8());

  // The platform: the ECAM window with the LPC bridge (any device ID or
  // none), the sideband window, and the PMC's registers wherever the
  // configuration database's base puts them.
  Sim.MapEcam(DXE_FUZZ_ECAM_BASE);
  Sim.MapSideband();
  uint8_t Shape = Input.U8();
  uint16_t LpcId = (Shape & 1) != 0 ? Input.U16() : kLpcIds[Input.U8() % 7];
  if ((Shape & 2) == 0) {
    Sim.AddFunction(DXE_FUZZ_ECAM_BASE, 0, 31, 0, 0x8086, LpcId);
  } else {
    LpcId = 0xFFFF;
  }
  uint64_t Base = DXE_FUZZ_ECAM_BASE;
  if ((Shape & 4) != 0) {
    // Anywhere, as long as the PMC's bytes neither wrap within an access nor
    // land on a window already mapped.
    uint64_t Any = Input.U64();
    uint64_t At40 = Any + kPmcBase, At44 = Any + kPmcControl;
    if (At40 <= ~0ull - 1 && !Sim.IsMapped(At40, 1) && !Sim.IsMapped(At40 + 1, 1) &&
        !Sim.IsMapped(At44, 1)) {
      Base = Any;
      Sim.MapRam(At40, 2, 0);
      Sim.MapRam(At44, 1, 0);
    }
  }
  if (Base == DXE_FUZZ_ECAM_BASE) {
    Sim.AddFunction(DXE_FUZZ_ECAM_BASE, 0, 31, 2, 0x8086, 0xA1A1);
  }
  uint8_t Control = Input.U8();
  Sim.Poke8(Base + kPmcControl, Control);
  Platform.Tokens64[PLATFORM_TOKEN_PCIE_BASE] = Base;
  uint32_t StrapOwner = Input.U32(), StrapConfig = Input.U32();
  Sim.Poke32(kStrapPadPlace.OwnerRegister, StrapOwner);
  Sim.Poke32(kStrapPadPlace.ConfigWord, StrapConfig);

  EFI_STATUS Status = TarnelDxeDriverEntry(&W, &System);
  FUZZ_CHECK(mBootServices == Boot, "the boot services are not kept");
  const std::vector<LOGGED> &L = W.Log;

  // No service, no work: the first locate that fails decides.
  size_t Locates = 0;
  for (Found F : {W.RegisterAccess, W.Pcd}) {
    Locates++;
    if (!Usable(F)) {
      // Not found, or "found" with a null interface: not found either way.
      FUZZ_CHECK(Status == EFI_NOT_FOUND, "a missing service gave 0x%llx",
                 (unsigned long long)Status);
      FUZZ_CHECK(Sim.Trace().empty(), "hardware touched without the services");
      FUZZ_CHECK(L.size() == Locates, "%zu calls without the services", L.size());
      DxeFuzzEnd();
      return 0;
    }
  }
  FUZZ_CHECK(mRegisterAccess == DxeFuzzRegisterAccess() && mPcdProtocol == DxeFuzzPcd(),
             "the located services are not kept");

  // The PMC decode, before anything is published; a base of 0 is no window.
  std::vector<SimAccess> Pmc;
  if (Base != 0) {
    Pmc.push_back(Rd(Base + kPmcControl, 1, Control));
  }
  if (Base != 0 && (Control & 0x80) == 0) {
    Pmc.push_back(Wr(Base + kPmcBase, 2, 0x0500));
    Pmc.push_back(Rd(Base + kPmcControl, 1, Control));
    Pmc.push_back(Wr(Base + kPmcControl, 1, Control | 0x80));
  }
  FUZZ_CHECK(Sim.Trace().size() >= Pmc.size(), "%zu accesses, fewer than the PMC decode's",
             Sim.Trace().size());
  for (size_t Index = 0; Index < Pmc.size(); Index++) {
    FUZZ_CHECK(Sim.Trace()[Index] == Pmc[Index], "PMC access %zu is %s", Index,
               Sim.Trace()[Index].ToString().c_str());
  }

  // The calls in order: both locates, Install, CreateEventEx, the setup
  // notice arming, then (strap low) the slot fix arming; no hardware access
  // between the PMC decode and the end of the setup notice arming.
  FUZZ_CHECK(L.size() >= 5 && L[2].What == Call::Install && L[3].What == Call::CreateEventEx &&
                 L[4].What == Call::CreateEvent &&
                 L[4].Detail == (const void *)OnSetupNoticeProtocol,
             "entry calls out of order (%zu calls)", L.size());
  size_t Next = 5;
  if (L[4].Returned == EFI_SUCCESS) {
    FUZZ_CHECK(L.size() > Next && L[Next].What == Call::Register &&
                   CompareGuid((const EFI_GUID *)L[Next].Detail, &gSetupNoticeProtocolGuid),
               "the setup notice event was not registered next");
    Next++;
  }
  for (size_t Index = 2; Index < Next; Index++) {
    FUZZ_CHECK(L[Index].TraceAt == Pmc.size(), "call %zu made after %zu accesses, not %zu", Index,
               L[Index].TraceAt, Pmc.size());
  }
  bool StrapHigh = PadHigh(LpcId, kStrapPadPlace, StrapOwner, StrapConfig);
  if (!StrapHigh) {
    FUZZ_CHECK(L.size() > Next && L[Next].What == Call::CreateEvent &&
                   L[Next].Detail == (const void *)OnSlotFixTrigger,
               "strap low, yet the slot fix was not armed");
    if (L[Next++].Returned == EFI_SUCCESS) {
      FUZZ_CHECK(L.size() > Next && L[Next].What == Call::Register &&
                     CompareGuid((const EFI_GUID *)L[Next].Detail, &gSlotFixTriggerProtocolGuid),
                 "the slot fix event was not registered next");
      Next++;
    }
  }
  FUZZ_CHECK(L.size() == Next, "strap %s: %zu calls, expected %zu", StrapHigh ? "high" : "low",
             L.size(), Next);
  // The last call decides (the setup notice's with the strap high, the slot
  // fix's with it low): a warning is passed on, an error is not.
  EFI_STATUS Deciding = L.back().Returned;
  EFI_STATUS Expected = EFI_ERROR(Deciding) ? EFI_SUCCESS : Deciding;
  FUZZ_CHECK(Status == Expected, "the entry returned 0x%llx after publishing, not 0x%llx",
             (unsigned long long)Status, (unsigned long long)Expected);

  // The events the firmware now dispatches: the setup notice protocol, the
  // slot fix trigger and ReadyToBoot, any number of times in any order,
  // with the pads and services changing in between.
  uint32_t SetupConfig[SETUP_PAD_COUNT] = {};
  bool NoticeExpected = false, NoticeRan = false;
  unsigned ReadyRuns = 0;
  bool SlotFixArmed = false, SetupArmed = false, ReadyArmed = false;
  for (size_t Index = 0; Index < W.EventCount; Index++) {
    const EVENT &E = W.Events[Index];
    SlotFixArmed |= E.Protocol == &gSlotFixTriggerProtocolGuid;
    SetupArmed |= E.Protocol == &gSetupNoticeProtocolGuid;
    ReadyArmed |= E.ReadyToBoot;
  }
  for (unsigned Step = 0; Step < 16 && Input.Remaining() != 0; Step++) {
    size_t CallsBefore = L.size();
    size_t AccessesBefore = Sim.Trace().size();
    switch (Input.U8() % 3) {
      case 0: {
        W.Notice = PickFound(Input.U8());
        for (unsigned Index = 0; Index < kSetupOwners.Count; Index++) {
          Sim.Poke32(kSetupOwners.Address[Index], Input.U32());
        }
        for (unsigned Pad = 0; Pad < SETUP_PAD_COUNT; Pad++) {
          SetupConfig[Pad] = Input.U32();
          Sim.Poke32(kSetupPadPlaces[Pad].ConfigWord, SetupConfig[Pad]);
        }
        unsigned NoticesBefore = W.Notices;
        Signal(&gSetupNoticeProtocolGuid, false);
        if (!SetupArmed || NoticeRan) {
          FUZZ_CHECK(L.size() == CallsBefore && Sim.Trace().size() == AccessesBefore,
                     "the setup notice ran while not armed or after its first run");
          break;
        }
        NoticeRan = true;
        FUZZ_CHECK(L.size() > CallsBefore + 1 && L[CallsBefore].What == Call::Close &&
                       ((const EVENT *)L[CallsBefore].Detail)->Notify == OnSetupNoticeProtocol &&
                       L[CallsBefore + 1].What == Call::Locate,
                   "the setup notice does not close its event first");
        bool AllHigh = Usable(W.Notice);
        for (unsigned Pad = 0; Pad < SETUP_PAD_COUNT; Pad++) {
          const PAD_PLACE &Place = kSetupPadPlaces[Pad];
          AllHigh =
              AllHigh && PadHigh(LpcId, Place, Sim.Peek32(Place.OwnerRegister), SetupConfig[Pad]);
        }
        NoticeExpected = AllHigh;
        FUZZ_CHECK(W.Notices - NoticesBefore == (AllHigh ? 1u : 0u),
                   "%u notices given, expected %u", W.Notices - NoticesBefore, AllHigh ? 1u : 0u);
        if (!Usable(W.Notice)) {
          FUZZ_CHECK(Sim.Trace().size() == AccessesBefore, "pads read without the notice service");
        }
        break;
      }
      case 1: {
        W.Smbios = PickFound(Input.U8());
        unsigned GetsBefore = W.SmbiosGets;
        Signal(&gSlotFixTriggerProtocolGuid, false);
        if (SlotFixArmed) {
          FUZZ_CHECK(
              L.size() == CallsBefore + 1 && L[CallsBefore].What == Call::Locate &&
                  CompareGuid((const EFI_GUID *)L[CallsBefore].Detail, &gSmbiosRecordProtocolGuid),
              "a slot fix run does not locate the SMBIOS service (once)");
          FUZZ_CHECK(W.SmbiosGets - GetsBefore == (Usable(W.Smbios) ? 1u : 0u),
                     "the walk %s the service", Usable(W.Smbios) ? "missed" : "used a missing");
        } else {
          FUZZ_CHECK(L.size() == CallsBefore, "the slot fix ran while not armed");
        }
        FUZZ_CHECK(Sim.Trace().size() == AccessesBefore, "the slot fix touched hardware");
        break;
      }
      default: {
        Signal(nullptr, true);
        if (ReadyArmed && ReadyRuns++ == 0) {
          FUZZ_CHECK(L.size() == CallsBefore + 1 && L[CallsBefore].What == Call::Close &&
                         ((EVENT *)L[CallsBefore].Detail)->ReadyToBoot,
                     "ReadyToBoot does not close its own event");
        } else {
          FUZZ_CHECK(L.size() == CallsBefore, "ReadyToBoot ran after closing its event");
        }
        FUZZ_CHECK(Sim.Trace().size() == AccessesBefore, "ReadyToBoot touched hardware");
        break;
      }
    }
  }
  FUZZ_CHECK(W.Notices == (NoticeExpected ? 1u : 0u) && W.NoticeArgumentsRight,
             "%u notices given in all, expected %u (or wrong arguments)", W.Notices,
             NoticeExpected ? 1u : 0u);

  // Every access: the PMC decode, LPC device ID reads, and reads of the
  // strap and setup pads' registers.
  for (size_t Index = Pmc.size(); Index < Sim.Trace().size(); Index++) {
    const SimAccess &A = Sim.Trace()[Index];
    bool Allowed = !A.Write && ((A.Address == kLpcDeviceId && A.Width == 2) ||
                                (A.Width == 4 && IsPadRegister(A.Address)));
    FUZZ_CHECK(Allowed, "unexpected access %s", A.ToString().c_str());
  }
  DxeFuzzEnd();
  return 0;
}
