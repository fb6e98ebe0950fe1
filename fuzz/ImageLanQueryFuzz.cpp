// The LAN query of the shipped DXE image against the host build, on
// LanQuery's inputs: the same root port token, bus maps, bridge, LAN
// functions, BARs and unplaced functions, set up twice from the input on two
// simulated platforms. The image's GetLanStationAddresses is found through
// its map; the first difference in status, either record (with a guard of
// bytes past each), configuration space accesses (order, width, value), BAR
// reads or debug port text fails the run. Both builds are 64-bit: nothing
// is left out.
#include <algorithm>
#include <cstring>

#include "DxeImage.h"
#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "Pcd.h"
#include "dxe/TarnelDxeDriver.h"
#include "test/sim/SimPlatform.h"

namespace {
constexpr uint64_t kBarWindow = 0x200000;
constexpr uint64_t kStationLow = 0x1E2120;
constexpr uint64_t kStationHigh = 0x1E2140;
constexpr size_t kGuard = 16;

uint64_t Config(unsigned Bus, unsigned Device, unsigned Function, unsigned Offset) {
  return SimPlatform::Ecam(DXE_FUZZ_ECAM_BASE, Bus & 0xFF, Device & 0x1F, Function & 7, Offset);
}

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

// LanQuery's platform from its input, field for field.
void SetUp(const uint8_t *Data, size_t Size, SimPlatform &Sim, DXE_FUZZ_PLATFORM &Platform) {
  FuzzInput Input(Data, Size);
  Sim.MapEcam(DXE_FUZZ_ECAM_BASE);
  uint32_t Token = Input.U32();
  uint64_t Maps[4];
  Platform.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = Token;
  for (unsigned Index = 0; Index < 4; Index++) {
    Maps[Index] = Input.U64();
    Platform.Tokens64[kPlatformBusMapTokens[Index]] = Maps[Index];
  }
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
  bool BridgePlaced = Placed(Bridge >> 8, Bridge >> 3, Bridge);
  unsigned Sub = BridgePlaced ? Sim.Peek8(Config(Bridge >> 8, Bridge >> 3, Bridge, 0x1A)) : 0xFF;
  unsigned Sec = BridgePlaced ? Sim.Peek8(Config(Bridge >> 8, Bridge >> 3, Bridge, 0x19)) : 0xFF;
  unsigned LanBus = Sub;
  while (LanBus > Sec && (!Placed(LanBus, 0, 0) || Sim.Peek8(Config(LanBus, 0, 0, 0)) == 0xFF)) {
    LanBus--;
  }
  for (unsigned Function = 0; Function < 2; Function++) {
    if (!Placed(LanBus, 0, Function) || Sim.Peek32(Config(LanBus, 0, Function, 0)) == 0xFFFFFFFFu) {
      continue;
    }
    uint64_t Base = BarBase(Sim, LanBus, Function);
    MapBarWindow(Sim, Base);
    if (Base <= ~0ull - (kStationHigh + 2)) {
      Sim.Poke32(Base + kStationLow, Input.U32());
      Sim.Poke16(Base + kStationHigh, Input.U16());
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = DxeImage();
  IMAGE_OBSERVATION Host, Shipped;
  {
    SimPlatform Sim;
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    SetUp(Data, Size, Sim, Platform);
    // The buffers with a guard past each: a write there is a difference.
    std::vector<uint8_t> First(10 + kGuard, 0xC1), Second(7 + kGuard, 0xC2);
    Host.Status = GetLanStationAddresses(First.data(), Second.data());
    Host.Memory = First;
    Host.Memory.insert(Host.Memory.end(), Second.begin(), Second.end());
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    DxeFuzzEnd();
  }
  if (TouchesPrivateBlock(Host.Trace)) {
    return 0;
  }
  {
    SimPlatform Sim;
    Sim.SetFaultHandler([](const SimAccess &Access) {
      FuzzFail("image: access outside every simulated window: %s", Access.ToString().c_str());
    });
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    SetUp(Data, Size, Sim, Platform);
    DxeImageBegin(Image);
    std::vector<uint8_t> First(10 + kGuard, 0xC1), Second(7 + kGuard, 0xC2);
    uint64_t FirstAt = Image.Allocate(First.size(), 1), SecondAt = Image.Allocate(Second.size(), 1);
    Image.Write(FirstAt, First.data(), First.size());
    Image.Write(SecondAt, Second.data(), Second.size());
    uint64_t Status = 0;
    FUZZ_CHECK(Image.Call(Image.Symbol("GetLanStationAddresses"), {FirstAt, SecondAt}, &Status),
               "image: the LAN query faulted: %s", Image.Fault().c_str());
    Shipped.Status = ImageStatusOnHost(Image, Status);
    Image.Read(FirstAt, First.data(), First.size());
    Image.Read(SecondAt, Second.data(), Second.size());
    Shipped.Memory = First;
    Shipped.Memory.insert(Shipped.Memory.end(), Second.begin(), Second.end());
    Shipped.Trace = Sim.Trace();
    Shipped.DebugText = Image.DebugText();
    DxeFuzzEnd();
  }
  std::string Difference = FirstDifference(Host, Shipped);
  FUZZ_CHECK(Difference.empty(), "image: the LAN query: %s", Difference.c_str());
  return 0;
}
