// The board as the DXE module meets it: a simulated ECAM with the server
// PCH's LPC bridge and PMC, the sideband window with the strap pads, boot
// services, and the register access and configuration database protocols.
// Module globals are set back before each test.
#pragma once

#include <TarnelTokens.h>
#include <gtest/gtest.h>

#include "SimPlatform.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"
#include "fakes/dxe/FakeBootServices.h"
#include "fakes/dxe/FakePcdProtocol.h"
#include "fakes/dxe/FakeRegisterAccess.h"
#include "pch/PchInfo.h"
#include "platform/PcdDxe.h"
#include "test/BoardFacts.h"

constexpr uint64_t kEcam = 0xE0000000;
constexpr uint16_t kServerLpcId = SERVER_PCH_LPC_ID;
inline const EFI_HANDLE kImageHandle = (EFI_HANDLE)0x1234;

enum class PadState { Low, High, HighNotOwned };

class DxeTest : public testing::Test {
 protected:
  DxeTest() : RegisterAccess(kEcam) {
    mBootServices = nullptr;
    mRegisterAccess = nullptr;
    mPcdProtocol = nullptr;
    mPchFamily = PchFamilyOther;
    mPchClass = PchClassOther;

    Sim.MapEcam(kEcam);
    Sim.MapSideband();
    Sim.AddFunction(kEcam, 0, 31, 0, 0x8086, kServerLpcId);
    Sim.AddFunction(kEcam, 0, 31, 2, 0x8086, 0xA1A1);
    Sim.Poke8(kEcam + 0xFA044, 0x80);  // ACPI I/O decode already on
    Pcd.Tokens64[PLATFORM_TOKEN_PCIE_BASE] = kEcam;
    SetPad(kStrapPadPlace.Pad, PadState::High);
  }

  // What the platform has in place before the driver starts.
  void InstallPlatformServices() {
    Boot.InstallProtocol(gRegisterAccessProtocolGuid, &RegisterAccess.Protocol);
    Boot.InstallProtocol(gPcdProtocolGuid, &Pcd.Protocol);
  }

  // The globals as the entry leaves them, for tests that call a part alone.
  void BindServices() {
    InstallPlatformServices();
    mBootServices = Boot.Services();
    mRegisterAccess = &RegisterAccess.Protocol;
    mPcdProtocol = &Pcd.Protocol;
  }

  EFI_STATUS RunEntry() { return TarnelDxeDriverEntry(kImageHandle, Boot.SystemTable()); }

  void SetPad(PAD_ID Pad, PadState State) {
    for (const PAD_PLACE &Place : kBoardPadPlaces) {
      if (Place.Pad != Pad) {
        continue;
      }
      uint32_t Owners = Sim.Peek32(Place.OwnerRegister) & ~(0xFu << Place.OwnerShift);
      if (State == PadState::HighNotOwned) {
        Owners |= 1u << Place.OwnerShift;
      }
      Sim.Poke32(Place.OwnerRegister, Owners);
      // Bit 1 is the input; bit 0 set in both states so only bit 1 decides.
      Sim.Poke32(Place.ConfigWord, State == PadState::Low ? 0x1 : 0x3);
      return;
    }
    FAIL() << "no place known for pad " << std::hex << Pad;
  }

  SimPlatform Sim;
  FakeBootServices Boot;
  FakeRegisterAccess RegisterAccess;
  FakePcdProtocol Pcd;
};
