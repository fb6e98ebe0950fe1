// The shipped PEI image's entry and its slot defaults hook against the host
// build. Each input is a platform as the PEI targets read it (segment
// sources, TOKEN_PCIE_BASE) plus what this path meets: the PMC's ACPI
// control byte, the LPC bridge's device ID, the strap pad's owner and
// configuration words, the answers of AllocatePool and InstallPpi, the slot
// control and read-only variable PPIs (present or not; the variable's
// status, size and option byte) and the slot block the platform hands the
// hook. The entry runs, then slot 7 of the hook table it published (through
// the image's own descriptor, as the platform would call it; through the
// map's mBoardHooks when nothing was published). Every service call is
// logged with what it was given (descriptors, code pairs, the whole slot
// block at each slot control call); the first difference in a status, the
// log, the slot block, the hardware accesses or the debug port text fails
// the run.
//
// Run in place: the image's pages are read-only. Its stores into the two
// PCH classification caches are allowed by design and lost, as on the
// board, so the image classifies the PCH again where the host build (its
// caches in memory) reads its answer back: each later read of the LPC
// bridge's device ID that repeats an earlier one, same value, is dropped
// from both traces before they are compared; nothing else may differ.
//
// Width: the host build is 64-bit, the image 32-bit. Compared: statuses with
// the error bit moved; descriptors by flags, GUID and whether they name the
// module's own hook table; everything else is layout-exact.
#include <TarnelTokens.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "OutsideInterfaces.h"
#include "PadId.h"
#include "PcieSlotConfig.h"
#include "PeiImage.h"
#include "PeiPlatform.h"
#include "hw/PeiServicesPointer.h"
#include "pch/AcpiIoDecode.h"
#include "pch/PchInfo.h"
#include "pei/PeiHooks.h"
#include "platform/PcdPei.h"
#include "test/BoardFacts.h"
#include "test/sim/DebugConsoleSim.h"
#include "test/sim/HwSim.h"
#include "test/sim/SimPlatform.h"

namespace {
const uint16_t kLpcIds[] = {0xA1C0, 0xA24F, 0x9D41, 0x1234, 0xFFFF};

// What the platform answers, from the input.
struct WORLD {
  uint8_t PoolKind, InstallKind, VariableKind, OptionByte;
  bool SlotControl, Variables;
  uint32_t VariableSize;
  std::vector<uint8_t> Block;  // PCIE_SLOT_CONFIG as handed to the hook
  std::vector<std::string> Log;
};
WORLD gWorld;

// Bytes as they are, into a log entry (compared, not printed).
std::string Hex(const void *Data, size_t Size) {
  return std::string(static_cast<const char *>(Data), Size);
}

// Status values in the host's encoding; the image stubs convert.
constexpr uint64_t kError = 1ull << 63;
uint64_t PickStatus(uint8_t Kind, uint64_t Failure) {
  switch (Kind % 6) {
    case 0:
      return Failure;
    case 1:
      return kError | 2;  // EFI_INVALID_PARAMETER
    case 2:
      return 1;  // a warning
    default:
      return 0;
  }
}
uint64_t ForImage(const FUZZ_IMAGE &, uint64_t Status) {
  return (Status & kError) != 0 ? (Status & 0x7FFFFFFF) | 0x80000000u : Status;
}

// ---- The services, once for the host build, once for the image ----
// LocatePpi: the database, then the two PPIs the hook asks for.
enum { PPI_NONE, PPI_PCD, PPI_SLOT_CONTROL, PPI_VARIABLES };
int WhichPpi(const EFI_GUID &Guid, uint64_t Instance, bool Log) {
  if (Log) {
    gWorld.Log.push_back("LocatePpi " + Hex(&Guid, sizeof(Guid)) + " " + std::to_string(Instance));
  }
  if (Instance != 0) {
    return PPI_NONE;
  }
  if (CompareGuid(&Guid, &gPcdPpiGuid)) {
    return PPI_PCD;
  }
  if (CompareGuid(&Guid, &gSlotControlPpiGuid)) {
    return gWorld.SlotControl ? PPI_SLOT_CONTROL : PPI_NONE;
  }
  if (CompareGuid(&Guid, &gEfiPeiReadOnlyVariable2PpiGuid)) {
    return gWorld.Variables ? PPI_VARIABLES : PPI_NONE;
  }
  return PPI_NONE;
}

void LogInstall(uint32_t Flags, const EFI_GUID &Guid, bool OwnHooks) {
  gWorld.Log.push_back("InstallPpi " + std::to_string(Flags) + " " + Hex(&Guid, sizeof(Guid)) +
                       (OwnHooks ? " own hooks" : " other"));
}

void LogSlots(const char *What, uint64_t A, uint64_t B, uint64_t C, const void *Slots,
              uint64_t Count) {
  gWorld.Log.push_back(std::string(What) + " " + std::to_string(A) + " " + std::to_string(B) + " " +
                       std::to_string(C) + " " + std::to_string(Count) + " " +
                       Hex(Slots, Count <= 4 ? Count * sizeof(SLOT_DESCRIPTOR) : 0));
}

// GetVariable: "Setup" of the setup GUID, answered from the input.
uint64_t Variable(const std::u16string &Name, const EFI_GUID &Guid, bool Attributes, uint64_t *Size,
                  std::vector<uint8_t> *Data) {
  gWorld.Log.push_back("GetVariable " + Hex(Name.data(), 2 * Name.size()) + " " +
                       Hex(&Guid, sizeof(Guid)) + " " + std::to_string(Attributes) + " " +
                       std::to_string(*Size));
  uint64_t Status = PickStatus(gWorld.VariableKind, kError | 14);
  if ((Status & kError) != 0) {
    return Status;
  }
  if (gWorld.VariableSize > *Size) {
    *Size = gWorld.VariableSize;
    return kError | 5;  // EFI_BUFFER_TOO_SMALL
  }
  *Size = gWorld.VariableSize;
  Data->assign(gWorld.VariableSize, 0x5A);
  if (gWorld.VariableSize > SETUP_VARIABLE_SLOT_OPTION_BYTE) {
    (*Data)[SETUP_VARIABLE_SLOT_OPTION_BYTE] = gWorld.OptionByte;
  }
  return Status;
}

// Host build: EFIAPI functions over host memory.
std::vector<uint8_t> gHostPool;
PCD_PPI *gHostPcd = nullptr;
EFI_STATUS EFIAPI HostAllocatePool(CONST EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  gWorld.Log.push_back("AllocatePool " + std::to_string(Size == sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  uint64_t Status = PickStatus(gWorld.PoolKind, kError | 9);
  gHostPool.assign(Size, 0xAF);
  *Buffer = (Status & kError) != 0 || gWorld.PoolKind % 6 == 3 ? nullptr : gHostPool.data();
  return Status;
}
EFI_STATUS EFIAPI HostInstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *List) {
  LogInstall(List->Flags, *List->Guid, List->Ppi == &mBoardHooks);
  return PickStatus(gWorld.InstallKind, kError | 9);
}
EFI_STATUS EFIAPI HostLocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR **, VOID **Ppi);
EFI_STATUS EFIAPI HostPrepare(CONST EFI_PEI_SERVICES **, UINT32 A, UINT32 B, UINT32 C,
                              SLOT_DESCRIPTOR *Slots, UINT32 Count) {
  LogSlots("PrepareSlots", A, B, C, Slots, Count);
  return 0;
}
EFI_STATUS EFIAPI HostComplete(CONST EFI_PEI_SERVICES **, UINT32 A, UINT32 B, UINT32 C,
                               SLOT_DESCRIPTOR *Slots, UINT32 Count) {
  LogSlots("CompleteSlots", A, B, C, Slots, Count);
  return 0;
}
EFI_STATUS EFIAPI HostConfigure(PCIE_SLOT_CONFIG *Config, UINT8 *P1, UINT8 *P2, UINT8 *P3) {
  gWorld.Log.push_back("ConfigureSlots " + Hex(P1, 2) + Hex(P2, 2) + Hex(P3, 2) + " " +
                       Hex(Config, sizeof(*Config)));
  return 0;
}
EFI_STATUS EFIAPI HostGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *, CONST CHAR16 *Name,
                                  CONST EFI_GUID *Guid, UINT32 *Attributes, UINTN *Size,
                                  VOID *Data) {
  std::u16string Text;
  for (size_t Index = 0; Index < 32 && Name[Index] != 0; Index++) {
    Text += (char16_t)Name[Index];
  }
  uint64_t Wanted = *Size;
  std::vector<uint8_t> Bytes;
  uint64_t Status = Variable(Text, *Guid, Attributes != nullptr, &Wanted, &Bytes);
  *Size = Wanted;
  if (!Bytes.empty()) {
    std::memcpy(Data, Bytes.data(), Bytes.size());
  }
  return Status;
}
SLOT_CONTROL_PPI gHostSlotControl = {HostPrepare, HostConfigure, HostComplete};
EFI_PEI_READ_ONLY_VARIABLE2_PPI gHostVariables = {HostGetVariable, nullptr};
EFI_STATUS EFIAPI HostLocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR **, VOID **Ppi) {
  switch (WhichPpi(*Guid, Instance, true)) {
    case PPI_PCD:
      *Ppi = gHostPcd;
      return 0;
    case PPI_SLOT_CONTROL:
      *Ppi = &gHostSlotControl;
      return 0;
    case PPI_VARIABLES:
      *Ppi = &gHostVariables;
      return 0;
    default:
      return EFI_NOT_FOUND;
  }
}
EFI_PEI_SERVICES gHostServices;
CONST EFI_PEI_SERVICES *gHostServicesPointer = &gHostServices;

// Reads the input's platform into the world and the simulated platform.
PEI_FUZZ_PLATFORM gPlatform;
struct HARDWARE {
  uint8_t PmcControl;
  uint16_t LpcId;
  bool LpcPresent;
  uint32_t Owner, Config;
};
HARDWARE gHardware;

void MapPlatform(SimPlatform &Sim) {
  // Accesses outside the windows read all ones in both builds and are
  // compared like any other.
  Sim.SetFaultHandler([](const SimAccess &) {});
  Sim.MapSideband();
  uint64_t Segment0;
  uint64_t Window = (uint32_t)gPlatform.PcieBase;
  bool HasSegment0 = ExpectedSegmentBase(gPlatform, 0, &Segment0) && Segment0 <= 0xF0000000ull;
  if (HasSegment0) {
    Sim.MapEcam(Segment0, 16);
    if (gHardware.LpcPresent) {
      Sim.AddFunction(Segment0, 0, 31, 0, 0x8086, gHardware.LpcId);
    }
  }
  bool Overlaps = HasSegment0 && Window < Segment0 + 0x1000000 && Segment0 < Window + 0x1000000;
  if (!Overlaps && Window <= 0xF0000000ull && !FUZZ_IMAGE::InPrivate(Window, 0x1000000)) {
    Sim.MapEcam(Window, 16);
  }
  if ((Overlaps ? HasSegment0 : Window <= 0xF0000000ull) &&
      !FUZZ_IMAGE::InPrivate(Window, 0x1000000)) {
    uint64_t Base = Overlaps ? Segment0 : Window;
    Sim.AddFunction(Base, 0, PMC_PCI_DEVICE, PMC_PCI_FUNCTION, 0x8086, 0xA1A1);
    Sim.Poke8(Base + PMC_ACPI_CONTROL_REGISTER, gHardware.PmcControl);
  }
  // The strap pad's owner register and configuration word (the board facts).
  Sim.Poke32(kStrapPadPlace.OwnerRegister, gHardware.Owner);
  Sim.Poke32(kStrapPadPlace.ConfigWord, gHardware.Config);
}

// One run of the image from the input's start; Keep: the caches' stores
// land (as in memory) or are lost (as in flash).
struct IMAGE_RUN {
  IMAGE_OBSERVATION Observed;
  uint64_t EntryStatus = 0;
  std::vector<std::string> Log;
};

// The service calls that have effects: every call but the database's
// lookups.
std::vector<std::string> WithEffects(const std::vector<std::string> &Log) {
  std::vector<std::string> Kept;
  std::string Pcd = "LocatePpi " + Hex(&gPcdPpiGuid, sizeof(EFI_GUID));
  for (const std::string &Entry : Log) {
    if (Entry.compare(0, Pcd.size(), Pcd) != 0) {
      Kept.push_back(Entry);
    }
  }
  return Kept;
}

std::vector<SimAccess> Writes(const std::vector<SimAccess> &Trace) {
  std::vector<SimAccess> Kept;
  for (const SimAccess &Access : Trace) {
    if (Access.Write) {
      Kept.push_back(Access);
    }
  }
  return Kept;
}

// An entry's service name (its first word).
std::string Service(const std::vector<std::string> &Log, size_t Index) {
  return Index < Log.size() ? Log[Index].substr(0, Log[Index].find(' ')) : "(none)";
}

void CompareLogs(const char *Mode, const std::vector<std::string> &Host,
                 const std::vector<std::string> &Image) {
  for (size_t Index = 0; Index < Host.size() || Index < Image.size(); Index++) {
    if (Index < Host.size() && Index < Image.size() && Host[Index] == Image[Index]) {
      continue;
    }
    size_t Byte = 0;
    while (Index < Host.size() && Index < Image.size() && Byte < Host[Index].size() &&
           Byte < Image[Index].size() && Host[Index][Byte] == Image[Index][Byte]) {
      Byte++;
    }
    FuzzFail(
        "image (%s): service call %zu is %s, the host build's %s; they differ from byte %zu of the "
        "call's "
        "record (name, arguments and the memory they name)",
        Mode, Index, Service(Image, Index).c_str(), Service(Host, Index).c_str(), Byte);
  }
}

IMAGE_RUN RunImage(FUZZ_IMAGE &Image, const WORLD &Start, bool Keep) {
  IMAGE_RUN Run;
  IMAGE_OBSERVATION &Shipped = Run.Observed;
  gWorld = Start;
  SimPlatform Sim;
  MapPlatform(Sim);
  PeiImageBegin(Image, gPlatform, PeiContextFields(PeiContextBytes()));
  Image.KeepAllowedStores(Keep);
  static uint64_t StubAllocate = 0, StubInstall = 0, StubLocate = 0, StubPrepare = 0,
                  StubConfigure = 0, StubComplete = 0, StubGetVariable = 0;
  static uint64_t SlotControl = 0, Variables = 0, Pool = 0;
  if (StubAllocate == 0) {
    StubAllocate = Image.Stub("AllocatePool", [](FUZZ_IMAGE &I) -> uint64_t {
      gWorld.Log.push_back("AllocatePool " + std::to_string(I.Argument(1) == 12));
      uint64_t Status = PickStatus(gWorld.PoolKind, kError | 9);
      bool Null = (Status & kError) != 0 || gWorld.PoolKind % 6 == 3;
      Pool = I.Allocate(I.Argument(1) + 1, 4);
      std::vector<uint8_t> Fill(I.Argument(1), 0xAF);
      I.Write(Pool, Fill.data(), Fill.size());
      I.WritePointer(I.Argument(2), Null ? 0 : Pool);
      return ForImage(I, Status);
    });
    StubInstall = Image.Stub("InstallPpi", [](FUZZ_IMAGE &I) -> uint64_t {
      uint64_t List = I.Argument(1);
      EFI_GUID Guid;
      I.Read(I.ReadPointer(List + 4), &Guid, sizeof(Guid));
      LogInstall(I.Read32(List), Guid, I.ReadPointer(List + 8) == I.Symbol("mBoardHooks"));
      return ForImage(I, PickStatus(gWorld.InstallKind, kError | 9));
    });
    StubLocate = Image.Stub("LocatePpi (board)", [](FUZZ_IMAGE &I) -> uint64_t {
      EFI_GUID Guid;
      I.Read(I.Argument(1), &Guid, sizeof(Guid));
      uint64_t Found = 0;
      switch (WhichPpi(Guid, I.Argument(2), true)) {
        case PPI_PCD:
          Found = PeiImagePcdPpi();
          break;
        case PPI_SLOT_CONTROL:
          Found = SlotControl;
          break;
        case PPI_VARIABLES:
          Found = Variables;
          break;
        default:
          return 0x8000000Eu;
      }
      I.WritePointer(I.Argument(4), Found);
      return 0;
    });
    auto Slots = [](const char *What) {
      return [What](FUZZ_IMAGE &I) -> uint64_t {
        uint64_t Count = I.Argument(5);
        std::vector<uint8_t> Bytes(Count <= 4 ? Count * sizeof(SLOT_DESCRIPTOR) : 0);
        I.Read(I.Argument(4), Bytes.data(), Bytes.size());
        LogSlots(What, I.Argument(1), I.Argument(2), I.Argument(3), Bytes.data(), Count);
        return 0;
      };
    };
    StubPrepare = Image.Stub("PrepareSlots", Slots("PrepareSlots"));
    StubComplete = Image.Stub("CompleteSlots", Slots("CompleteSlots"));
    StubConfigure = Image.Stub("ConfigureSlots", [](FUZZ_IMAGE &I) -> uint64_t {
      uint8_t Pairs[6];
      for (unsigned Index = 0; Index < 3; Index++) {
        I.Read(I.Argument(1 + Index), Pairs + 2 * Index, 2);
      }
      std::vector<uint8_t> Block(sizeof(PCIE_SLOT_CONFIG));
      I.Read(I.Argument(0), Block.data(), Block.size());
      gWorld.Log.push_back("ConfigureSlots " + Hex(Pairs, 6) + " " +
                           Hex(Block.data(), Block.size()));
      return 0;
    });
    StubGetVariable = Image.Stub("GetVariable", [](FUZZ_IMAGE &I) -> uint64_t {
      std::u16string Text;
      for (uint64_t Index = 0; Index < 32; Index++) {
        uint16_t Char;
        I.Read(I.Argument(1) + 2 * Index, &Char, 2);
        if (Char == 0) {
          break;
        }
        Text += (char16_t)Char;
      }
      EFI_GUID Guid;
      I.Read(I.Argument(2), &Guid, sizeof(Guid));
      uint64_t Wanted = I.Read32(I.Argument(4));
      std::vector<uint8_t> Bytes;
      uint64_t Status = Variable(Text, Guid, I.Argument(3) != 0, &Wanted, &Bytes);
      I.WritePointer(I.Argument(4), Wanted);
      I.Write(I.Argument(5), Bytes.data(), Bytes.size());
      return ForImage(I, Status);
    });
  }
  uint64_t Services = PeiImageServices();
  Image.WritePointer(Services + 24, StubInstall);
  Image.WritePointer(Services + 24 + 2 * 4, StubLocate);
  Image.WritePointer(Services + 24 + 13 * 4, StubAllocate);
  SlotControl = Image.Allocate(12);
  Image.WritePointer(SlotControl, StubPrepare);
  Image.WritePointer(SlotControl + 4, StubConfigure);
  Image.WritePointer(SlotControl + 8, StubComplete);
  Variables = Image.Allocate(8);
  Image.WritePointer(Variables, StubGetVariable);
  Pool = 0;
  uint64_t ServicesPointer = PeiImageServicesPointer();

  unsigned ReadsBefore = PeiImageTokenReads();
  uint64_t Status = 0;
  FUZZ_CHECK(Image.Call(Image.Symbol("TarnelPeiDriverEntry"), {0, ServicesPointer}, &Status),
             "image: the entry faulted: %s", Image.Fault().c_str());
  Run.EntryStatus = ImageStatusOnHost(Image, Status);
  // Slot 7 of the table the entry published, else of the map's table.
  uint64_t Hooks = Image.Symbol("mBoardHooks");
  if (Pool != 0 && Run.EntryStatus == 0) {
    Hooks = Image.ReadPointer(Pool + 8);
  }
  uint64_t Hook = Image.ReadPointer(Hooks + 7 * 4);
  FUZZ_CHECK(Image.SymbolAt(Hook) == "SetPcieSlotDefaults",
             "image: slot 7 of the hook table holds 0x%llx (%s), not SetPcieSlotDefaults",
             (unsigned long long)Hook, Image.SymbolAt(Hook).c_str());
  uint64_t Block = Image.Allocate(gWorld.Block.size() + 16, 4);
  Image.Write(Block, gWorld.Block.data(), gWorld.Block.size());
  FUZZ_CHECK(Image.Call(Hook, {ServicesPointer, Block}, &Status),
             "image: the slot defaults hook faulted: %s", Image.Fault().c_str());
  Shipped.Status = ImageStatusOnHost(Image, Status);
  Shipped.Memory.resize(gWorld.Block.size());
  Image.Read(Block, Shipped.Memory.data(), Shipped.Memory.size());
  Shipped.Trace = Sim.Trace();
  Shipped.DebugText = Image.DebugText();
  Shipped.ServiceCalls = PeiImageTokenReads() - ReadsBefore;
  Run.Log = gWorld.Log;
  return Run;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = PeiImage();
  FuzzInput Input(Data, Size);
  PEI_FUZZ_RUN Run;
  gPlatform = ReadPeiPlatform(Input);
  uint8_t Shape = Input.U8();
  gHardware.LpcPresent = (Shape & 1) == 0;
  gHardware.LpcId = (Shape & 2) != 0 ? Input.U16() : kLpcIds[Input.U8() % 5];
  gHardware.PmcControl = Input.U8();
  gHardware.Owner = Input.U32();
  gHardware.Config = Input.U32();
  gWorld = WORLD();
  gWorld.PoolKind = Input.U8();
  gWorld.InstallKind = Input.U8();
  gWorld.SlotControl = (Shape & 4) == 0;
  gWorld.Variables = (Shape & 8) == 0;
  gWorld.VariableKind = Input.U8();
  gWorld.VariableSize = Input.U16() % (SETUP_VARIABLE_BUFFER_SIZE + 64);
  gWorld.OptionByte = Input.U8() & 1;
  gWorld.Block.assign(sizeof(PCIE_SLOT_CONFIG), 0);
  for (unsigned Group = 0; Group < 3; Group++) {
    gWorld.Block[offsetof(PCIE_SLOT_CONFIG, Group) + 4 * Group] =
        Input.U8() % 4 == 0 ? 0xFF : Input.U8();
    gWorld.Block[offsetof(PCIE_SLOT_CONFIG, Group) + 4 * Group + 1] = Input.U8();
  }
  gWorld.Block[offsetof(PCIE_SLOT_CONFIG, FeatureByte)] = Input.U8();
  const WORLD Start = gWorld;

  // The host build.
  IMAGE_OBSERVATION Host;
  uint64_t HostEntryStatus;
  {
    SimPlatform Sim;
    MapPlatform(Sim);
    gHostPcd = nullptr;
    // The database PPI as PeiPlatform serves it, found through its LocatePpi.
    {
      CONST EFI_PEI_SERVICES **Platform = GetPeiServicesTablePointer();
      (*Platform)->LocatePpi(Platform, &gPcdPpiGuid, 0, nullptr, (VOID **)&gHostPcd);
    }
    std::memset(&gHostServices, 0, sizeof(gHostServices));
    gHostServices.LocatePpi = HostLocatePpi;
    gHostServices.InstallPpi = HostInstallPpi;
    gHostServices.AllocatePool = HostAllocatePool;
    SimSetPeiServicesTablePointer(&gHostServicesPointer);
    mPchFamily = PchFamilyOther;
    mPchClass = PchClassOther;
    unsigned ReadsBefore = PeiTokenReads();
    HostEntryStatus = TarnelPeiDriverEntry(nullptr, &gHostServicesPointer);
    std::vector<uint8_t> Block = gWorld.Block;
    Host.Status =
        mBoardHooks.SetPcieSlotDefaults(&gHostServicesPointer, (PCIE_SLOT_CONFIG *)Block.data());
    Host.Memory = Block;
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    Host.ServiceCalls = PeiTokenReads() - ReadsBefore;
  }
  std::vector<std::string> HostLog = gWorld.Log;
  if (TouchesPrivateBlock(Host.Trace) || PastFourGiB(Host.Trace)) {
    return 0;
  }

  // The image with its caches in memory: everything as the host build.
  IMAGE_RUN Memory = RunImage(Image, Start, true);
  FUZZ_CHECK(Memory.EntryStatus == HostEntryStatus,
             "image: the entry returned 0x%llx, the host build 0x%llx",
             (unsigned long long)Memory.EntryStatus, (unsigned long long)HostEntryStatus);
  CompareLogs("caches in memory", HostLog, Memory.Log);
  std::string Difference = FirstDifference(Host, Memory.Observed);
  FUZZ_CHECK(Difference.empty(), "image: entry and slot defaults: %s", Difference.c_str());

  // In flash: the same results, service calls with effects and hardware
  // writes; only the classification's own reads may repeat.
  IMAGE_RUN Flash = RunImage(Image, Start, false);
  FUZZ_CHECK(Flash.EntryStatus == HostEntryStatus,
             "image in flash: the entry returned 0x%llx, the host build 0x%llx",
             (unsigned long long)Flash.EntryStatus, (unsigned long long)HostEntryStatus);
  CompareLogs("in flash", WithEffects(HostLog), WithEffects(Flash.Log));
  IMAGE_OBSERVATION HostWrites = Host, FlashWrites = Flash.Observed;
  HostWrites.Trace = Writes(Host.Trace);
  FlashWrites.Trace = Writes(Flash.Observed.Trace);
  HostWrites.ServiceCalls = FlashWrites.ServiceCalls = 0;
  Difference = FirstDifference(HostWrites, FlashWrites);
  FUZZ_CHECK(Difference.empty(), "image in flash: entry and slot defaults: %s", Difference.c_str());
  return 0;
}
