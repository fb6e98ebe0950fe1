// The onboard LAN behind a bridge that only the bus map leads to: the root
// port token names bus 0, device 1, stack 2 of socket 1, whose bus map adds
// 1 to the bus. A decoy bridge sits where the token points without the bus
// map, with a LAN of other station addresses below it.
#include "common/TestLog.h"
#include "common/UefiApp.h"
#include "hw/Mmio.h"
#include "x64/DxeTest.h"

namespace {
constexpr UINT32 ROOT_PORT_TOKEN = 0x00120008;  // socket 1, stack 2, bus 0 dev 1 fn 0

// Socket 1's map adds 1 on stack 2; the others would lead to buses where
// device 1 is absent.
constexpr UINT64 BUS_MAPS[4] = {0x0000504030012010ull, 0x0002020202020202ull, 0x0003030303030303ull,
                                0x0004040404040404ull};

// Bridge on bus 1 with buses 2..4 below it: bus 4 is empty, bus 3 holds the
// LAN, bus 2 another device the probe must not reach.
constexpr UINTN BRIDGE_BUS = 1, BRIDGE_DEVICE = 1;
constexpr UINTN LAN_BUS = 3;
// The decoy bridge at bus 0 device 1 covers buses 5..6, decoy LAN on 6.
constexpr UINTN DECOY_LAN_BUS = 6;

constexpr UINTN STATION_LOW = 0x1E2120;
constexpr UINTN STATION_HIGH = 0x1E2140;
constexpr UINTN BAR_REGION_SIZE = 0x200000;

// Station address registers of each function: the low register's 4 bytes,
// the high register's 2 bytes and two bytes after them that are not part
// of the address.
constexpr UINT8 STATION[2][8] = {{0x00, 0x1B, 0x21, 0xA0, 0xB1, 0xC2, 0xEE, 0xFF},
                                 {0x00, 0x1B, 0x21, 0xA0, 0xB1, 0xC3, 0xEE, 0xFF}};
constexpr UINT8 DECOY_STATION[8] = {0xDE, 0xC0, 0xDE, 0xC0, 0xDE, 0xC0, 0xDE, 0xC0};

constexpr UINT16 LAN_COMMAND_BEFORE[2] = {0x0400, 0x0001};

VOID SetBridge(CONST SIM_ECAM *Ecam, UINTN Bus, UINTN Device, UINT8 Secondary, UINT8 Subordinate) {
  SimAddFunction(Ecam, Bus, Device, 0, 0x8086, 0x2030);
  MmioWrite8(SimConfig(Ecam, Bus, Device, 0, 0x0E), 0x01);  // type 1 header
  MmioWrite8(SimConfig(Ecam, Bus, Device, 0, 0x18), (UINT8)Bus);
  MmioWrite8(SimConfig(Ecam, Bus, Device, 0, 0x19), Secondary);
  MmioWrite8(SimConfig(Ecam, Bus, Device, 0, 0x1A), Subordinate);
}

// A LAN function with its station address registers in a BAR of RAM.
UINTN SetLanFunction(CONST SIM_ECAM *Ecam, UINTN Bus, UINTN Function, CONST UINT8 *Station,
                     bool Bar64) {
  UINT8 *Bar = (UINT8 *)AllocateLowPages(mBootServices, BAR_REGION_SIZE);
  memcpy(Bar + STATION_LOW, Station, 4);
  memcpy(Bar + STATION_HIGH, Station + 4, 4);
  SimAddFunction(Ecam, Bus, 0, Function, 0x8086, 0x1563);
  MmioWrite16(SimConfig(Ecam, Bus, 0, Function, 0x04), LAN_COMMAND_BEFORE[Function]);
  if (Bar64) {
    // 64-bit prefetchable memory BAR; the upper half is BAR1.
    MmioWrite32(SimConfig(Ecam, Bus, 0, Function, 0x10), (UINT32)(UINTN)Bar | 0xC);
    MmioWrite32(SimConfig(Ecam, Bus, 0, Function, 0x14), (UINT32)((UINT64)(UINTN)Bar >> 32));
  } else {
    // 32-bit prefetchable BAR; what follows is another BAR, not an upper half.
    MmioWrite32(SimConfig(Ecam, Bus, 0, Function, 0x10), (UINT32)(UINTN)Bar | 0x8);
    MmioWrite32(SimConfig(Ecam, Bus, 0, Function, 0x14), 0x00000001);
  }
  return (UINTN)Bar;
}
}  // namespace

UINT32 LanRootPortToken(VOID) { return ROOT_PORT_TOKEN; }

UINT64 LanBusMap(UINTN Socket) { return BUS_MAPS[Socket - 1]; }

bool BusMapToken(UINTN TokenNumber, UINT64 *Value) {
  for (UINTN Index = 0; Index < 4; Index++) {
    if (kPlatformBusMapTokens[Index] == TokenNumber) {
      *Value = BUS_MAPS[Index];
      return true;
    }
  }
  return false;
}

VOID SetUpLanFixture(CONST SIM_ECAM *Ecam, bool SecondFunctionPresent) {
  SetBridge(Ecam, BRIDGE_BUS, BRIDGE_DEVICE, 2, 4);
  SimAddFunction(Ecam, 2, 0, 0, 0x8086, 0x0953);
  SetLanFunction(Ecam, LAN_BUS, 0, STATION[0], true);
  if (SecondFunctionPresent) {
    SetLanFunction(Ecam, LAN_BUS, 1, STATION[1], false);
  }
  SetBridge(Ecam, 0, 1, 5, 6);
  SetLanFunction(Ecam, DECOY_LAN_BUS, 0, DECOY_STATION, true);
  SetLanFunction(Ecam, DECOY_LAN_BUS, 1, DECOY_STATION, true);
}

VOID CheckLanQuery(CONST BOARD_HOOKS_PROTOCOL *Hooks, CONST SIM_ECAM *Ecam,
                   bool SecondFunctionPresent) {
  TestSetPrefix("LAN query: ");
  // Larger than the hook's share, prefilled, so stray writes show.
  UINT8 First[16], Second[16];
  for (UINTN Index = 0; Index < 16; Index++) {
    First[Index] = 0xA5;
    Second[Index] = 0x5A;
  }
  EFI_STATUS Status = Hooks->GetLanStationAddresses(First, Second);
  CheckEqual("returns EFI_SUCCESS", Status, EFI_SUCCESS);

  // First buffer: bytes 0..2 untouched, then present and the six bytes.
  UINT8 ExpectedFirst[16];
  for (UINTN Index = 0; Index < 16; Index++) {
    ExpectedFirst[Index] = 0xA5;
  }
  ExpectedFirst[3] = 1;
  memcpy(&ExpectedFirst[4], STATION[0], 6);
  CheckBytes("function 0 record at byte 3 of the first buffer", First, ExpectedFirst, 16);

  UINT8 ExpectedSecond[16];
  for (UINTN Index = 0; Index < 16; Index++) {
    ExpectedSecond[Index] = 0x5A;
  }
  if (SecondFunctionPresent) {
    ExpectedSecond[0] = 1;
    memcpy(&ExpectedSecond[1], STATION[1], 6);
  } else {
    // Absent: not present, six bytes cleared, the seventh left as it was.
    for (UINTN Index = 0; Index < 6; Index++) {
      ExpectedSecond[Index] = 0;
    }
  }
  CheckBytes("function 1 record at byte 0 of the second buffer", Second, ExpectedSecond, 16);

  CheckEqual("function 0 memory space and bus master enabled",
             MmioRead16(SimConfig(Ecam, LAN_BUS, 0, 0, 0x04)), LAN_COMMAND_BEFORE[0] | 0x6);
  if (SecondFunctionPresent) {
    CheckEqual("function 1 memory space and bus master enabled",
               MmioRead16(SimConfig(Ecam, LAN_BUS, 0, 1, 0x04)), LAN_COMMAND_BEFORE[1] | 0x6);
  }
  TestSetPrefix("");
}
