// The simulated board that PEI tests stand on: the segment-0 configuration
// window where the built-in segment template puts it (the platform's segment
// table is published but empty), the sideband window, the configuration
// database, and both PCH classification caches reset, so every test
// classifies the PCH afresh.
#pragma once

#include <TarnelTokens.h>
#include <gtest/gtest.h>

#include "SegmentTable.h"
#include "SimPlatform.h"
#include "fakes/pei/FakePei.h"
#include "pch/PchInfo.h"
#include "platform/PcdPei.h"
#include "test/BoardFacts.h"

constexpr uint64_t kSegment0Window = 0x80000000;
constexpr uint16_t kServerLpcId = SERVER_PCH_LPC_ID;
constexpr uint16_t kLowPowerLpcId = LOW_POWER_PCH_LPC_ID;
constexpr uint16_t kUnknownLpcId = 0x1234;
constexpr uint64_t kLpcDeviceIdRegister = kSegment0Window + 0xF8002;

// The board strap as the board facts place it: its pad, its owner field (4
// bits from kStrapOwnerShift of its owner register) and its configuration
// word (input in bit 1). The same pad with another chip byte, or a pad of
// its group past the group's last, is for the refusals.
constexpr PAD_ID kStrapPad = kStrapPadPlace.Pad;
constexpr uint64_t kStrapOwnerRegister = kStrapPadPlace.OwnerRegister;
constexpr unsigned kStrapOwnerShift = kStrapPadPlace.OwnerShift;
constexpr uint64_t kStrapConfigWord = kStrapPadPlace.ConfigWord;
constexpr UINT32 kStrapOwnerField = 0xFu << kStrapOwnerShift;
constexpr PAD_ID WithChip(PAD_ID Pad, UINT32 Chip) { return (Pad & 0x00FFFFFFu) | Chip << 24; }
constexpr PAD_ID PadOfGroup(UINT32 Chip, UINT32 Group, UINT32 Number) {
  return Chip << 24 | Group << 16 | Number;
}

class PeiBoardTest : public testing::Test {
 protected:
  PeiBoardTest() {
    mPchFamily = PchFamilyOther;
    mPchClass = PchClassOther;
    Sim.MapEcam(kSegment0Window);
    Sim.MapSideband();
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = kSegment0Window;
    Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = &EmptySegmentTable;
  }

  // The LPC bridge (bus 0, device 31, function 0) with this device ID.
  void InstallPch(uint16_t DeviceId) {
    Sim.AddFunction(kSegment0Window, 0, 31, 0, 0x8086, DeviceId);
  }

  // The strap's input, with other configuration bits set around bit 1, and
  // its owner field (0: host).
  void SetStrap(bool High, uint32_t OwnerField = 0) {
    Sim.Poke32(kStrapConfigWord, High ? 0x44000703u : 0x44000701u);
    Sim.Poke32(kStrapOwnerRegister, OwnerField << kStrapOwnerShift);
  }

  // Accesses of one register so far.
  size_t AccessesOf(uint64_t Address) const {
    size_t Count = 0;
    for (const SimAccess &Access : Sim.Trace()) {
      Count += Access.Address == Address ? 1 : 0;
    }
    return Count;
  }

  SimPlatform Sim;
  FakePei Pei;
  SEGMENT_TABLE_HEADER EmptySegmentTable = {SEGMENT_TABLE_SIGNATURE, 0, {}};
};
