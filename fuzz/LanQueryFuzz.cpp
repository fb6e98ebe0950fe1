// The LAN query with any root port token, bus maps, bridge registers, LAN
// functions and BARs. Configuration space is one mapped ECAM window and each
// present LAN function's BAR names a 2 MiB memory window; any other access
// is a fault. The query always succeeds, writes only its two records, finds
// the bus and presence a plain model of the walk finds, and copies the
// station address from the function's own BAR window. The platform may be
// unable to place some of the functions (address 0, where nothing is
// mapped): they read as absent and take no write.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "Pcd.h"
#include "dxe/TarnelDxeDriver.h"
#include "test/sim/SimPlatform.h"

namespace {
constexpr uint64_t kBarWindow = 0x200000;
constexpr uint64_t kStationLow = 0x1E2120;
constexpr uint64_t kStationHigh = 0x1E2140;

uint64_t Config(unsigned Bus, unsigned Device, unsigned Function, unsigned Offset) {
  return SimPlatform::Ecam(DXE_FUZZ_ECAM_BASE, Bus & 0xFF, Device & 0x1F, Function & 7, Offset);
}

// The bridge location after the socket's bus map.
uint32_t ModelBridge(uint32_t Token, const uint64_t Maps[4]) {
  uint32_t L = Token & 0xFFFF, K = (Token >> 16) & 0xF, S = (Token >> 20) & 0xF;
  if (S < 1 || S > 4 || K > 5) {
    return L;
  }
  uint64_t M = Maps[S - 1];
  uint32_t D;
  if (((M >> 56) & 1) != 0 && K == 1) {
    D = (M >> 24) & 0xFF;
    if (((M >> 48) & 0xFF) < 4 && (L == 0 || L == 8 || L == 0x10 || L == 0x18)) {
      L ^= 0x10;
    }
  } else {
    D = (M >> (8 * K)) & 0xFF;
  }
  return (L + D * 0x100) & 0xFFFF;
}

uint64_t BarBase(SimPlatform &Sim, unsigned Bus, unsigned Function) {
  uint64_t Bar = Sim.Peek32(Config(Bus, 0, Function, 0x10));
  if ((Bar & 6) == 4) {
    Bar |= (uint64_t)Sim.Peek32(Config(Bus, 0, Function, 0x14)) << 32;
  }
  return Bar & ~0xFull;
}

// A BAR window as plain memory, except where configuration space already
// answers: a BAR laid over the ECAM window is read there. A window that
// would run past the top of the address space ends there: the registers
// below the top are still the function's own.
void MapBarWindow(SimPlatform &Sim, uint64_t Base) {
  const uint64_t EcamLast = DXE_FUZZ_ECAM_BASE + 0x10000000 - 1;
  uint64_t Last = Base + std::min<uint64_t>(kBarWindow - 1, ~0ull - Base);
  if (Base < DXE_FUZZ_ECAM_BASE) {
    Sim.MapRam(Base, std::min<uint64_t>(Last, DXE_FUZZ_ECAM_BASE - 1) - Base + 1, 0);
  }
  if (Last > EcamLast) {
    uint64_t From = std::max<uint64_t>(Base, EcamLast + 1);
    Sim.MapRam(From, Last - From + 1, 0);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  SimPlatform Sim;
  DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
  Sim.MapEcam(DXE_FUZZ_ECAM_BASE);

  uint32_t Token = Input.U32();
  uint64_t Maps[4];
  Platform.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = Token;
  for (unsigned Index = 0; Index < 4; Index++) {
    Maps[Index] = Input.U64();
    Platform.Tokens64[kPlatformBusMapTokens[Index]] = Maps[Index];
  }

  // LAN functions on up to three buses, then the bridge (it wins a clash).
  unsigned Buses = Input.U8() % 4;
  for (unsigned Index = 0; Index < Buses; Index++) {
    unsigned Bus = Input.U8();
    uint8_t Functions = Input.U8();
    for (unsigned Function = 0; Function < 2; Function++) {
      if ((Functions >> Function & 1) == 0) {
        continue;
      }
      Sim.AddFunction(DXE_FUZZ_ECAM_BASE, Bus, 0, Function, Input.U16(), Input.U16());
      Sim.Poke8(Config(Bus, 0, Function, 0x04), Input.U8());
      Sim.Poke32(Config(Bus, 0, Function, 0x10), Input.U32());
      Sim.Poke32(Config(Bus, 0, Function, 0x14), Input.U32());
    }
  }
  uint32_t Bridge = ModelBridge(Token, Maps);
  if (Input.Bool()) {
    Sim.AddFunction(DXE_FUZZ_ECAM_BASE, Bridge >> 8, (Bridge >> 3) & 0x1F, Bridge & 7, 0x8086,
                    0x2030);
    Sim.Poke8(Config(Bridge >> 8, Bridge >> 3, Bridge, 0x19), Input.U8());
    Sim.Poke8(Config(Bridge >> 8, Bridge >> 3, Bridge, 0x1A), Input.U8());
  }

  // Up to two functions the platform cannot place: the bridge, a bus below
  // it or one of the LAN functions, or anywhere.
  unsigned UnplacedCount = Input.U8() % 3;
  for (unsigned Index = 0; Index < UnplacedCount; Index++) {
    uint8_t Kind = Input.U8();
    uint32_t Bus = Input.U8();
    uint32_t Location = Kind % 4 == 0   ? Bridge
                        : Kind % 4 == 1 ? Bus << 8 | (Kind >> 2 & 1)
                                        : Input.U16();
    Platform.Unplaced.insert(Location & 0xFFFF);
  }
  auto Placed = [&](unsigned Bus, unsigned Device, unsigned Function) {
    return Platform.Unplaced.count((Bus & 0xFF) << 8 | (Device & 0x1F) << 3 | (Function & 7)) == 0;
  };

  // The walk, modelled on the simulated state; an unplaced function reads
  // all ones.
  bool BridgePlaced = Placed(Bridge >> 8, Bridge >> 3, Bridge);
  unsigned Sub = BridgePlaced ? Sim.Peek8(Config(Bridge >> 8, Bridge >> 3, Bridge, 0x1A)) : 0xFF;
  unsigned Sec = BridgePlaced ? Sim.Peek8(Config(Bridge >> 8, Bridge >> 3, Bridge, 0x19)) : 0xFF;
  unsigned LanBus = Sub;
  while (LanBus > Sec && (!Placed(LanBus, 0, 0) || Sim.Peek8(Config(LanBus, 0, 0, 0)) == 0xFF)) {
    LanBus--;
  }
  bool Present[2];
  uint64_t Base[2] = {0, 0};
  uint8_t Command[2] = {0, 0};
  for (unsigned Function = 0; Function < 2; Function++) {
    Command[Function] = Sim.Peek8(Config(LanBus, 0, Function, 0x04));
    Present[Function] =
        Placed(LanBus, 0, Function) && Sim.Peek32(Config(LanBus, 0, Function, 0)) != 0xFFFFFFFFu;
    if (!Present[Function]) {
      continue;
    }
    Base[Function] = BarBase(Sim, LanBus, Function);
    // The BAR's window, with station address bytes from the input where
    // the registers fit below the top; a BAR over configuration space is
    // read there instead.
    MapBarWindow(Sim, Base[Function]);
    if (Base[Function] <= ~0ull - (kStationHigh + 2)) {
      Sim.Poke32(Base[Function] + kStationLow, Input.U32());
      Sim.Poke16(Base[Function] + kStationHigh, Input.U16());
    }
  }

  // Caller buffers of exactly the promised sizes.
  uint8_t *First = (uint8_t *)std::malloc(10);
  uint8_t *Second = (uint8_t *)std::malloc(7);
  std::memset(First, 0xC1, 10);
  std::memset(Second, 0xC2, 7);
  EFI_STATUS Status = GetLanStationAddresses(First, Second);
  FUZZ_CHECK(Status == EFI_SUCCESS, "the query returned 0x%llx", (unsigned long long)Status);
  FUZZ_CHECK(First[0] == 0xC1 && First[1] == 0xC1 && First[2] == 0xC1,
             "the caller's first three bytes were written");

  const uint8_t *Records[2] = {First + 3, Second};
  for (unsigned Function = 0; Function < 2; Function++) {
    const uint8_t *R = Records[Function];
    FUZZ_CHECK(R[0] == (Present[Function] ? 1 : 0), "bus 0x%x function %u: Present %u", LanBus,
               Function, R[0]);
    if (!Present[Function]) {
      FUZZ_CHECK(R[1] == 0 && R[2] == 0 && R[3] == 0 && R[4] == 0 && R[5] == 0,
                 "absent function %u has station bytes", Function);
      FUZZ_CHECK(Sim.Peek8(Config(LanBus, 0, Function, 0x04)) == Command[Function],
                 "absent function %u: command register written", Function);
      FUZZ_CHECK(R[6] == (Function == 0 ? 0xC1 : 0xC2), "absent function %u: byte 6 written",
                 Function);
      continue;
    }
    FUZZ_CHECK((Sim.Peek8(Config(LanBus, 0, Function, 4)) & 6) == 6,
               "function %u: memory space and bus master not enabled", Function);
    if (Base[Function] > ~0ull - (kStationHigh + 2)) {
      // No register block fits above such a BAR: no station address.
      FUZZ_CHECK(R[1] == 0 && R[2] == 0 && R[3] == 0 && R[4] == 0 && R[5] == 0 &&
                     R[6] == (Function == 0 ? 0xC1 : 0xC2),
                 "function %u: station bytes from a BAR at 0x%llx", Function,
                 (unsigned long long)Base[Function]);
      continue;
    }
    for (unsigned Index = 0; Index < 6; Index++) {
      uint64_t From = Base[Function] + (Index < 4 ? kStationLow + Index : kStationHigh + Index - 4);
      FUZZ_CHECK(R[1 + Index] == Sim.Peek8(From), "function %u station byte %u", Function, Index);
    }
  }
  std::free(First);
  std::free(Second);
  DxeFuzzEnd();
  return 0;
}
