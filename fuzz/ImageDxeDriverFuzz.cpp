// The shipped DXE image's entry and its setup notice against the host
// build. Each input chooses the platform's answers: whether the register
// access and configuration database protocols are found (or found with a
// null interface), the status of every event and protocol service, the PCIe
// base, the PMC's ACPI control byte, the LPC device ID and the readings of
// the strap pad and the four setup pads, and whether the setup notice
// protocol is there. The entry runs with a system table of the harness's;
// then the notify function the entry registered for the setup notice runs as
// the firmware would call it (through the pointer the image handed to
// CreateEvent), and ReadyToBoot's. Every service call is logged with what it
// was handed (GUIDs, event type and TPL, which module function is the notify
// function, which event is closed or registered, the handle variable, the
// interface installed, the notice's name and value); the first difference
// in a status, the log, the hardware accesses or the debug port text fails
// the run. Both builds are 64-bit: nothing is left out.
#include <cstring>
#include <string>
#include <vector>

#include "DxeImage.h"
#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "OutsideInterfaces.h"
#include "PadId.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"
#include "pch/AcpiIoDecode.h"
#include "platform/PcdDxe.h"
#include "test/BoardFacts.h"
#include "test/sim/SimPlatform.h"

namespace {
// The answers of one input.
struct WORLD {
  uint8_t RegisterAccess, Pcd, Notice;  // % 3: found, missing, found with a null interface
  uint8_t Install, CreateEx, Create[2], Register[2], Close;
  uint16_t LpcId;
  uint8_t PmcControl;
  uint64_t PcieBase;
  uint32_t Owner, Config[BOARD_PAD_COUNT];  // the board facts' pads: the strap, the setup pads
  uint8_t NoticeStatus;
};
WORLD gWorld;
std::vector<std::string> gLog;
unsigned gCreates = 0;
// Events are opaque handles the module hands back: the same values in both
// builds.
constexpr uint64_t kEventBase = 0xE7E70000;
uint64_t gNotify[4] = {};  // the notify function of each event created
unsigned gEvents = 0;

std::string Raw(const void *Data, size_t Size) { return std::string((const char *)Data, Size); }

uint64_t Status(uint8_t Kind) { return DxePickStatus(Kind, EFI_OUT_OF_RESOURCES); }

// Which protocol LocateProtocol answers, and how: 0 found, 1 missing, 2 null.
int Lookup(const EFI_GUID &Guid, int *Which) {
  gLog.push_back("LocateProtocol " + Raw(&Guid, sizeof(Guid)));
  if (CompareGuid(&Guid, &gRegisterAccessProtocolGuid)) {
    *Which = 0;
    return gWorld.RegisterAccess % 3;
  }
  if (CompareGuid(&Guid, &gPcdProtocolGuid)) {
    *Which = 1;
    return gWorld.Pcd % 3;
  }
  if (CompareGuid(&Guid, &gSetupNoticeProtocolGuid)) {
    *Which = 2;
    return gWorld.Notice % 3;
  }
  *Which = 3;
  return 1;
}

uint64_t NewEvent(const std::string &What, uint32_t Type, uint64_t Tpl, const std::string &Notify,
                  bool Context, const std::string &Group, uint64_t Answer, uint64_t Function,
                  bool *Made) {
  gLog.push_back(What + " " + std::to_string(Type) + " " + std::to_string(Tpl) + " " + Notify +
                 " " + std::to_string(Context) + " " + Group);
  *Made = Answer == EFI_SUCCESS || !EFI_ERROR(Answer);
  if (*Made && gEvents < 4) {
    gNotify[gEvents] = Function;
  }
  return *Made ? kEventBase + gEvents++ : 0;
}

void MapPlatform(SimPlatform &Sim) {
  Sim.SetFaultHandler([](const SimAccess &) {});  // all ones, in both builds
  Sim.MapEcam(DXE_FUZZ_ECAM_BASE);
  Sim.MapSideband();
  Sim.AddFunction(DXE_FUZZ_ECAM_BASE, 0, 31, 0, 0x8086, gWorld.LpcId);
  Sim.AddFunction(DXE_FUZZ_ECAM_BASE, 0, 31, 2, 0x8086, 0xA1A1);
  Sim.Poke8(DXE_FUZZ_ECAM_BASE + PMC_ACPI_CONTROL_REGISTER, gWorld.PmcControl);
  // Every pad of the board facts, wherever it sits: the strap pad's owner
  // register holds the input's owner word, the setup pads' the same with
  // bits 15..8 clear; each pad its own configuration word.
  for (unsigned Index = 0; Index < BOARD_PAD_COUNT; Index++) {
    const PAD_PLACE &Place = kBoardPadPlaces[Index];
    Sim.Poke32(Place.OwnerRegister, Index == 0 ? gWorld.Owner : gWorld.Owner & 0xFFFF00FFu);
    Sim.Poke32(Place.ConfigWord, gWorld.Config[Index]);
  }
}

// ---- Host build ----
const char *HostName(const void *Function) {
  if (Function == (const void *)OnReadyToBoot) {
    return "OnReadyToBoot";
  }
  if (Function == (const void *)OnSetupNoticeProtocol) {
    return "OnSetupNoticeProtocol";
  }
  if (Function == (const void *)OnSlotFixTrigger) {
    return "OnSlotFixTrigger";
  }
  return "(not a module function)";
}

SETUP_NOTICE_PROTOCOL gHostNotice;
EFI_STATUS EFIAPI HostNotify(CONST CHAR8 *Name, UINTN Value) {
  gLog.push_back("NotifySetup " + std::string(Name) + " " + std::to_string(Value));
  return Status(gWorld.NoticeStatus);
}
EFI_STATUS EFIAPI HostLocate(EFI_GUID *Guid, VOID *, VOID **Interface) {
  int Which;
  int How = Lookup(*Guid, &Which);
  if (How == 1) {
    return EFI_NOT_FOUND;
  }
  VOID *Found[3] = {DxeFuzzRegisterAccess(), DxeFuzzPcd(), &gHostNotice};
  *Interface = How == 2 ? nullptr : Found[Which];
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI HostInstall(EFI_HANDLE *Handle, EFI_GUID *Guid, EFI_INTERFACE_TYPE Type,
                              VOID *Interface) {
  gLog.push_back("InstallProtocolInterface " + std::to_string(*Handle == nullptr) + " " +
                 Raw(Guid, sizeof(*Guid)) + " " + std::to_string(Type) + " " +
                 std::to_string(Interface == &mBoardHooks));
  return Status(gWorld.Install);
}
EFI_STATUS EFIAPI HostCreateEx(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify,
                               CONST VOID *Context, CONST EFI_GUID *Group, EFI_EVENT *Event) {
  bool Made;
  uint64_t Handle =
      NewEvent("CreateEventEx", Type, Tpl, HostName((const void *)Notify), Context != nullptr,
               Group == nullptr ? "none" : Raw(Group, sizeof(*Group)), Status(gWorld.CreateEx),
               (uint64_t)(uintptr_t)Notify, &Made);
  if (Made) {
    *Event = (EFI_EVENT)(uintptr_t)Handle;
  }
  return Status(gWorld.CreateEx);
}
EFI_STATUS EFIAPI HostCreate(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, VOID *Context,
                             EFI_EVENT *Event) {
  uint64_t Answer = Status(gWorld.Create[gCreates++ % 2]);
  bool Made;
  uint64_t Handle = NewEvent("CreateEvent", Type, Tpl, HostName((const void *)Notify),
                             Context != nullptr, "", Answer, (uint64_t)(uintptr_t)Notify, &Made);
  if (Made) {
    *Event = (EFI_EVENT)(uintptr_t)Handle;
  }
  return Answer;
}
unsigned gRegisters = 0;
EFI_STATUS EFIAPI HostRegister(EFI_GUID *Guid, EFI_EVENT Event, VOID **Registration) {
  gLog.push_back("RegisterProtocolNotify " + Raw(Guid, sizeof(*Guid)) + " " +
                 std::to_string((uint64_t)(uintptr_t)Event) + " " +
                 std::to_string(Registration != nullptr));
  return Status(gWorld.Register[gRegisters++ % 2]);
}
EFI_STATUS EFIAPI HostClose(EFI_EVENT Event) {
  gLog.push_back("CloseEvent " + std::to_string((uint64_t)(uintptr_t)Event));
  return Status(gWorld.Close);
}

void ReadWorld(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  WORLD &W = gWorld;
  uint8_t Found = Input.U8();
  W.RegisterAccess = Found & 3;
  W.Pcd = (Found >> 2) & 3;
  W.Notice = (Found >> 4) & 3;
  W.Install = Input.U8();
  W.CreateEx = Input.U8();
  W.Create[0] = Input.U8();
  W.Create[1] = Input.U8();
  W.Register[0] = Input.U8();
  W.Register[1] = Input.U8();
  W.Close = Input.U8();
  static const uint16_t kIds[] = {0xA1C0, 0xA24F, 0x9D41, 0x1234};
  uint8_t Id = Input.U8();
  W.LpcId = Id < 4 ? kIds[Id] : Input.U16();
  W.PmcControl = Input.U8();
  uint8_t Base = Input.U8();
  W.PcieBase = Base % 4 == 0 ? DXE_FUZZ_ECAM_BASE : Base % 4 == 1 ? 0x80000000ull : Input.U32();
  W.Owner = Input.U32();
  for (uint32_t &Word : W.Config) {
    Word = Input.U8() % 4 == 0 ? Input.U32() : 2;
  }
  W.NoticeStatus = Input.U8();
}

void BeginRun(DXE_FUZZ_PLATFORM &Platform) {
  gLog.clear();
  gCreates = gRegisters = gEvents = 0;
  std::memset(gNotify, 0, sizeof(gNotify));
  Platform.Tokens64[PLATFORM_TOKEN_PCIE_BASE] = gWorld.PcieBase;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = DxeImage();
  ReadWorld(Data, Size);
  IMAGE_OBSERVATION Host, Shipped;
  std::vector<std::string> HostLog;
  {
    SimPlatform Sim;
    MapPlatform(Sim);
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    BeginRun(Platform);
    mBootServices = nullptr;
    mRegisterAccess = nullptr;
    mPcdProtocol = nullptr;
    static EFI_BOOT_SERVICES Services;
    std::memset(&Services, 0, sizeof(Services));
    Services.LocateProtocol = HostLocate;
    Services.InstallProtocolInterface = HostInstall;
    Services.CreateEventEx = HostCreateEx;
    Services.CreateEvent = HostCreate;
    Services.RegisterProtocolNotify = HostRegister;
    Services.CloseEvent = HostClose;
    Services.CopyMem = DxeFuzzBootServices()->CopyMem;
    static EFI_SYSTEM_TABLE Table;
    std::memset(&Table, 0, sizeof(Table));
    Table.BootServices = &Services;
    gHostNotice.NotifySetup = HostNotify;
    Host.Status = TarnelDxeDriverEntry((EFI_HANDLE)(uintptr_t)0x1111, &Table);
    // The notify functions of the events made, in order, as the firmware
    // would call them.
    for (unsigned Event = 0; Event < gEvents && Event < 4; Event++) {
      gLog.push_back("signal " + std::to_string(Event) + " " +
                     HostName((const void *)gNotify[Event]));
      if (gNotify[Event] == (uint64_t)(uintptr_t)OnSlotFixTrigger) {
        continue;  // the SMBIOS walk has a target of its own
      }
      ((EFI_EVENT_NOTIFY)gNotify[Event])((EFI_EVENT)(uintptr_t)(kEventBase + Event), nullptr);
    }
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    HostLog = gLog;
    DxeFuzzEnd();
  }
  if (TouchesPrivateBlock(Host.Trace)) {
    return 0;
  }
  {
    SimPlatform Sim;
    MapPlatform(Sim);
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    BeginRun(Platform);
    DxeImageBegin(Image);
    // The module's globals as loaded: the entry sets them.
    Image.WritePointer(Image.Symbol("mBootServices"), 0);
    Image.WritePointer(Image.Symbol("mRegisterAccess"), 0);
    Image.WritePointer(Image.Symbol("mPcdProtocol"), 0);
    static uint64_t StubLocate = 0, StubInstall = 0, StubCreateEx = 0, StubCreate = 0,
                    StubRegister = 0, StubClose = 0, StubNotify = 0, Notice = 0;
    if (StubLocate == 0) {
      StubLocate = Image.Stub("LocateProtocol", [](FUZZ_IMAGE &I) -> uint64_t {
        EFI_GUID Guid;
        I.Read(I.Argument(0), &Guid, sizeof(Guid));
        int Which;
        int How = Lookup(Guid, &Which);
        if (How == 1) {
          return EFI_NOT_FOUND;
        }
        uint64_t Found[3] = {DxeImageRegisterAccess(), DxeImagePcd(), Notice};
        I.WritePointer(I.Argument(2), How == 2 ? 0 : Found[Which]);
        return EFI_SUCCESS;
      });
      StubInstall = Image.Stub("InstallProtocolInterface", [](FUZZ_IMAGE &I) -> uint64_t {
        EFI_GUID Guid;
        I.Read(I.Argument(1), &Guid, sizeof(Guid));
        gLog.push_back("InstallProtocolInterface " +
                       std::to_string(I.ReadPointer(I.Argument(0)) == 0) + " " +
                       Raw(&Guid, sizeof(Guid)) + " " + std::to_string(I.Argument(2) & 0xFFFFFFFF) +
                       " " + std::to_string(I.Argument(3) == I.Symbol("mBoardHooks")));
        return Status(gWorld.Install);
      });
      StubCreateEx = Image.Stub("CreateEventEx", [](FUZZ_IMAGE &I) -> uint64_t {
        std::string Group = "none";
        if (I.Argument(4) != 0) {
          EFI_GUID Guid;
          I.Read(I.Argument(4), &Guid, sizeof(Guid));
          Group = Raw(&Guid, sizeof(Guid));
        }
        std::string Name = I.SymbolAt(I.Argument(2));
        bool Made;
        uint64_t Handle =
            NewEvent("CreateEventEx", (uint32_t)I.Argument(0), I.Argument(1),
                     Name.empty() ? "(not a module function)" : Name, I.Argument(3) != 0, Group,
                     Status(gWorld.CreateEx), I.Argument(2), &Made);
        if (Made) {
          I.WritePointer(I.Argument(5), Handle);
        }
        return Status(gWorld.CreateEx);
      });
      StubCreate = Image.Stub("CreateEvent", [](FUZZ_IMAGE &I) -> uint64_t {
        uint64_t Answer = Status(gWorld.Create[gCreates++ % 2]);
        std::string Name = I.SymbolAt(I.Argument(2));
        bool Made;
        uint64_t Handle = NewEvent("CreateEvent", (uint32_t)I.Argument(0), I.Argument(1),
                                   Name.empty() ? "(not a module function)" : Name,
                                   I.Argument(3) != 0, "", Answer, I.Argument(2), &Made);
        if (Made) {
          I.WritePointer(I.Argument(4), Handle);
        }
        return Answer;
      });
      StubRegister = Image.Stub("RegisterProtocolNotify", [](FUZZ_IMAGE &I) -> uint64_t {
        EFI_GUID Guid;
        I.Read(I.Argument(0), &Guid, sizeof(Guid));
        gLog.push_back("RegisterProtocolNotify " + Raw(&Guid, sizeof(Guid)) + " " +
                       std::to_string(I.Argument(1)) + " " + std::to_string(I.Argument(2) != 0));
        return Status(gWorld.Register[gRegisters++ % 2]);
      });
      StubClose = Image.Stub("CloseEvent", [](FUZZ_IMAGE &I) -> uint64_t {
        gLog.push_back("CloseEvent " + std::to_string(I.Argument(0)));
        return Status(gWorld.Close);
      });
      StubNotify = Image.Stub("NotifySetup", [](FUZZ_IMAGE &I) -> uint64_t {
        std::string Name;
        for (uint64_t At = I.Argument(0); Name.size() < 64; At++) {
          char Char;
          I.Read(At, &Char, 1);
          if (Char == 0) {
            break;
          }
          Name += Char;
        }
        gLog.push_back("NotifySetup " + Name + " " + std::to_string(I.Argument(1)));
        return Status(gWorld.NoticeStatus);
      });
    }
    uint64_t Services = DxeImageBootServices();
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, LocateProtocol), StubLocate);
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface),
                       StubInstall);
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, CreateEventEx), StubCreateEx);
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, CreateEvent), StubCreate);
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify),
                       StubRegister);
    Image.WritePointer(Services + offsetof(EFI_BOOT_SERVICES, CloseEvent), StubClose);
    Notice = Image.Allocate(8, 8);
    Image.WritePointer(Notice, StubNotify);
    uint64_t Table = Image.Allocate(sizeof(EFI_SYSTEM_TABLE), 8);
    Image.WritePointer(Table + offsetof(EFI_SYSTEM_TABLE, BootServices), Services);
    uint64_t Status = 0;
    FUZZ_CHECK(Image.Call(Image.Symbol("TarnelDxeDriverEntry"), {0x1111, Table}, &Status),
               "image: the entry faulted: %s", Image.Fault().c_str());
    Shipped.Status = ImageStatusOnHost(Image, Status);
    for (unsigned Event = 0; Event < gEvents && Event < 4; Event++) {
      std::string Name = Image.SymbolAt(gNotify[Event]);
      gLog.push_back("signal " + std::to_string(Event) + " " +
                     (Name.empty() ? "(not a module function)" : Name));
      if (Name == "OnSlotFixTrigger" || Name.empty()) {
        continue;
      }
      uint64_t Ignored;
      FUZZ_CHECK(Image.Call(gNotify[Event], {kEventBase + Event, 0}, &Ignored),
                 "image: %s faulted: %s", Name.c_str(), Image.Fault().c_str());
    }
    Shipped.Trace = Sim.Trace();
    Shipped.DebugText = Image.DebugText();
    DxeFuzzEnd();
  }
  for (size_t Index = 0; Index < HostLog.size() || Index < gLog.size(); Index++) {
    bool Same = Index < HostLog.size() && Index < gLog.size() && HostLog[Index] == gLog[Index];
    if (!Same) {
      auto Name = [](const std::vector<std::string> &Log, size_t At) {
        return At < Log.size() ? Log[At].substr(0, Log[At].find(' ')) : std::string("(none)");
      };
      FuzzFail(
          "image: service call %zu is %s, the host build's %s (or what they were handed differs)",
          Index, Name(gLog, Index).c_str(), Name(HostLog, Index).c_str());
    }
  }
  std::string Difference = FirstDifference(Host, Shipped);
  FUZZ_CHECK(Difference.empty(), "image: the entry and its notify functions: %s",
             Difference.c_str());
  return 0;
}
