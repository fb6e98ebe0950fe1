// LanQuery's platform, built from its input: the root port token, bus maps,
// LAN functions, bridge, BARs and functions the platform cannot place. The
// host target checks the query against this world's plain model of the
// walk; the image target builds it twice, for the host build and the image,
// so both read one input the same way.
#pragma once

#include <TarnelTokens.h>

#include <algorithm>
#include <cstdint>

#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "platform/PcdDxe.h"
#include "test/sim/SimPlatform.h"

constexpr uint64_t kLanBarWindow = 0x200000;
constexpr uint64_t kLanStationLow = 0x1E2120;
constexpr uint64_t kLanStationHigh = 0x1E2140;

inline uint64_t LanConfig(unsigned Bus, unsigned Device, unsigned Function, unsigned Offset) {
  return SimPlatform::Ecam(DXE_FUZZ_ECAM_BASE, Bus & 0xFF, Device & 0x1F, Function & 7, Offset);
}

// The bridge location after the socket's bus map.
inline uint32_t ModelLanBridge(uint32_t Token, const uint64_t Maps[4]) {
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

inline uint64_t LanBarBase(SimPlatform &Sim, unsigned Bus, unsigned Function) {
  uint64_t Bar = Sim.Peek32(LanConfig(Bus, 0, Function, 0x10));
  if ((Bar & 6) == 4) {
    Bar |= (uint64_t)Sim.Peek32(LanConfig(Bus, 0, Function, 0x14)) << 32;
  }
  return Bar & ~0xFull;
}

// A BAR window as plain memory, except where configuration space already
// answers: a BAR laid over the ECAM window is read there. A window that
// would run past the top of the address space ends there: the registers
// below the top are still the function's own.
inline void MapLanBarWindow(SimPlatform &Sim, uint64_t Base) {
  const uint64_t EcamLast = DXE_FUZZ_ECAM_BASE + 0x10000000 - 1;
  uint64_t Last = Base + std::min<uint64_t>(kLanBarWindow - 1, ~0ull - Base);
  if (Base < DXE_FUZZ_ECAM_BASE) {
    Sim.MapRam(Base, std::min<uint64_t>(Last, DXE_FUZZ_ECAM_BASE - 1) - Base + 1, 0);
  }
  if (Last > EcamLast) {
    uint64_t From = std::max<uint64_t>(Base, EcamLast + 1);
    Sim.MapRam(From, Last - From + 1, 0);
  }
}

// What the walk finds in the world: the LAN bus and, per function, whether
// it is present, its BAR and its command register before the query.
struct LAN_QUERY_WORLD {
  unsigned LanBus;
  bool Present[2];
  uint64_t Base[2];
  uint8_t Command[2];
};

inline LAN_QUERY_WORLD SetUpLanQueryWorld(FuzzInput &Input, SimPlatform &Sim,
                                          DXE_FUZZ_PLATFORM &Platform) {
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
      Sim.Poke8(LanConfig(Bus, 0, Function, 0x04), Input.U8());
      Sim.Poke32(LanConfig(Bus, 0, Function, 0x10), Input.U32());
      Sim.Poke32(LanConfig(Bus, 0, Function, 0x14), Input.U32());
    }
  }
  uint32_t Bridge = ModelLanBridge(Token, Maps);
  if (Input.Bool()) {
    Sim.AddFunction(DXE_FUZZ_ECAM_BASE, Bridge >> 8, (Bridge >> 3) & 0x1F, Bridge & 7, 0x8086,
                    0x2030);
    Sim.Poke8(LanConfig(Bridge >> 8, Bridge >> 3, Bridge, 0x19), Input.U8());
    Sim.Poke8(LanConfig(Bridge >> 8, Bridge >> 3, Bridge, 0x1A), Input.U8());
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
  unsigned Sub = BridgePlaced ? Sim.Peek8(LanConfig(Bridge >> 8, Bridge >> 3, Bridge, 0x1A)) : 0xFF;
  unsigned Sec = BridgePlaced ? Sim.Peek8(LanConfig(Bridge >> 8, Bridge >> 3, Bridge, 0x19)) : 0xFF;
  LAN_QUERY_WORLD World = {Sub, {false, false}, {0, 0}, {0, 0}};
  while (World.LanBus > Sec &&
         (!Placed(World.LanBus, 0, 0) || Sim.Peek8(LanConfig(World.LanBus, 0, 0, 0)) == 0xFF)) {
    World.LanBus--;
  }
  for (unsigned Function = 0; Function < 2; Function++) {
    World.Command[Function] = Sim.Peek8(LanConfig(World.LanBus, 0, Function, 0x04));
    World.Present[Function] = Placed(World.LanBus, 0, Function) &&
                              Sim.Peek32(LanConfig(World.LanBus, 0, Function, 0)) != 0xFFFFFFFFu;
    if (!World.Present[Function]) {
      continue;
    }
    World.Base[Function] = LanBarBase(Sim, World.LanBus, Function);
    // The BAR's window, with station address bytes from the input where
    // the registers fit below the top; a BAR over configuration space is
    // read there instead.
    MapLanBarWindow(Sim, World.Base[Function]);
    if (World.Base[Function] <= ~0ull - (kLanStationHigh + 2)) {
      Sim.Poke32(World.Base[Function] + kLanStationLow, Input.U32());
      Sim.Poke16(World.Base[Function] + kLanStationHigh, Input.U16());
    }
  }
  return World;
}
