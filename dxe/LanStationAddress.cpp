// Slot 4: presence and station addresses of the onboard LAN controller's two
// functions, found below the bridge the platform publishes.
#include "Pcd.h"
#include "RegisterAddress.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"
#include "hw/Mmio.h"
#include "platform/PcdDxe.h"

// Bus maps of socket selectors 1 to 4.
const UINT64 mBusMapTokens[LAN_BUS_MAP_COUNT] = {TOKEN_BUS_MAP_SOCKET1, TOKEN_BUS_MAP_SOCKET2,
                                                 TOKEN_BUS_MAP_SOCKET3, TOKEN_BUS_MAP_SOCKET4};

namespace {
// TOKEN_LAN_ROOT_PORT: bridge location, stack index, socket selector.
constexpr UINT32 LanLocation(UINT32 Token) { return Token & 0xFFFF; }
constexpr UINT32 LanStackIndex(UINT32 Token) { return (Token >> 16) & 0xF; }
constexpr UINT32 LanSocketSelector(UINT32 Token) { return (Token >> 20) & 0xF; }
#define LAN_MAX_STACK_INDEX 5u

// Bus map: byte k is the bus offset of stack k; bit 56 marks a layout where
// stack 1 takes byte 3 and, below revision 4 in byte 6, swaps devices.
constexpr UINT8 BusMapByte(UINT64 Map, UINT32 Index) { return (UINT8)(Map >> (8 * Index)); }
#define BUS_MAP_ALTERNATE_STACK1 (1ull << 56)
#define BUS_MAP_ALTERNATE_BYTE 3u
#define BUS_MAP_REVISION_BYTE 6u
#define BUS_MAP_SWAP_BELOW_REVISION 4u

// On bus 0, function 0, devices 0 and 2 trade places, as do 1 and 3.
struct LOCATION_SWAP {
  UINT16 From;
  UINT16 To;
};
constexpr LOCATION_SWAP mLanDeviceSwaps[] = {
    {0x0000, 0x0010}, {0x0008, 0x0018}, {0x0010, 0x0000}, {0x0018, 0x0008}};

UINT32 SwapLanDevice(UINT32 Location) {
  for (const LOCATION_SWAP &Swap : mLanDeviceSwaps) {
    if (Swap.From == Location) {
      return Swap.To;
    }
  }
  return Location;
}

// Bridge registers, the probe and the LAN function's header.
#define PCI_VENDOR_ID_OFFSET 0x00u
#define PCI_COMMAND_OFFSET 0x04u
#define PCI_BAR0_OFFSET 0x10u
#define PCI_BAR1_OFFSET 0x14u
#define PCI_SECONDARY_BUS_OFFSET 0x19u
#define PCI_SUBORDINATE_BUS_OFFSET 0x1Au
#define PCI_COMMAND_MEMORY_AND_MASTER 0x06u
#define PCI_BAR_TYPE_MASK 0x6u
#define PCI_BAR_TYPE_64BIT 0x4u
#define PCI_BAR_FLAGS_MASK 0xFull
#define LAN_FUNCTION_ABSENT 0xFFFFFFFFu
#define LAN_BUS_ABSENT 0xFFu

// Station address registers in the function's memory BAR.
#define LAN_STATION_ADDRESS_LOW 0x1E2120ull
#define LAN_STATION_ADDRESS_HIGH 0x1E2140ull

constexpr UINT32 LocationBus(UINT32 Location) { return (Location >> 8) & 0xFF; }
constexpr UINT32 LocationDevice(UINT32 Location) { return (Location >> 3) & 0x1F; }
constexpr UINT32 LocationFunction(UINT32 Location) { return Location & 0x7; }
// Device 0 of a bus: where the LAN's functions sit.
constexpr UINT16 DeviceZeroLocation(UINT32 Bus, UINT32 Function) {
  return (UINT16)(Bus << 8 | Function);
}

UINTN LocationConfigAddress(UINT32 Location, UINT32 Offset) {
  return GetPcieConfigAddress(LocationBus(Location), LocationDevice(Location),
                              LocationFunction(Location), Offset);
}

// A platform answers address 0 for a register it cannot place: that is no
// register, never memory at 0. It reads as an absent device does (all ones)
// and takes no write.
UINT8 ConfigRead8(UINTN Register) { return Register == 0 ? 0xFF : MmioRead8(Register); }
UINT32 ConfigRead32(UINTN Register) { return Register == 0 ? 0xFFFFFFFF : MmioRead32(Register); }
VOID ConfigWrite8(UINTN Register, UINT8 Value) {
  if (Register != 0) {
    MmioWrite8(Register, Value);
  }
}

// Where the bridge above the LAN sits, with the socket's bus map applied.
UINT32 FindLanBridge(VOID) {
  UINT32 Token = DxePcdGet32(TOKEN_LAN_ROOT_PORT);
  UINT32 Location = LanLocation(Token);
  UINT32 Stack = LanStackIndex(Token);
  UINT32 Socket = LanSocketSelector(Token);
  if (Socket < 1 || Socket > LAN_BUS_MAP_COUNT || Stack > LAN_MAX_STACK_INDEX) {
    return Location;
  }
  UINT64 Map = DxePcdGet64(mBusMapTokens[Socket - 1]);
  UINT8 BusOffset;
  if ((Map & BUS_MAP_ALTERNATE_STACK1) != 0 && Stack == 1) {
    BusOffset = BusMapByte(Map, BUS_MAP_ALTERNATE_BYTE);
    if (BusMapByte(Map, BUS_MAP_REVISION_BYTE) < BUS_MAP_SWAP_BELOW_REVISION) {
      Location = SwapLanDevice(Location);
    }
  } else {
    BusOffset = BusMapByte(Map, Stack);
  }
  // Added to the bus byte; a carry out of it is lost.
  return (Location + BusOffset * 0x100u) & 0xFFFF;
}
}  // namespace

// One copy for the seven configuration reads and writes (not inlined).
__attribute__((noinline)) UINTN GetPcieConfigAddress(UINT32 Bus, UINT32 Device, UINT32 Function,
                                                     UINT32 Offset) {
  REGISTER_ADDRESS Address = {};
  Address.Location = PcieEcamOffset(Bus, Device, Function, Offset);
  Address.AccessFlags = (EfiPciWidthUint32 << REGISTER_WIDTH_SHIFT) | REGISTER_CLASS_PCIE;
  return mRegisterAccess->ResolveRegisterAddress(&Address);
}

EFI_STATUS ReadLanFunctionRecord(UINT16 Location, LAN_FUNCTION_RECORD *Record) {
  // The last station address byte is left as the caller had it.
  Record->Present = 0;
  for (UINTN Index = 0; Index < 5; Index++) {
    Record->StationAddress[Index] = 0;
  }
  if (ConfigRead32(LocationConfigAddress(Location, PCI_VENDOR_ID_OFFSET)) == LAN_FUNCTION_ABSENT) {
    return EFI_SUCCESS;
  }
  Record->Present++;

  UINTN Command = LocationConfigAddress(Location, PCI_COMMAND_OFFSET);
  ConfigWrite8(Command, ConfigRead8(Command) | PCI_COMMAND_MEMORY_AND_MASTER);

  UINT64 Bar = ConfigRead32(LocationConfigAddress(Location, PCI_BAR0_OFFSET));
  if ((Bar & PCI_BAR_TYPE_MASK) == PCI_BAR_TYPE_64BIT) {
    Bar |= (UINT64)ConfigRead32(LocationConfigAddress(Location, PCI_BAR1_OFFSET)) << 32;
  }
  Bar &= ~PCI_BAR_FLAGS_MASK;
  // A BAR so high that its station address registers would lie past the top
  // of the address space names no register: the address stays zero rather
  // than being read from wherever the sum wraps to.
  if (Bar > (UINT64)(~(UINTN)0) - (LAN_STATION_ADDRESS_HIGH + 2)) {
    return EFI_SUCCESS;
  }

  mBootServices->CopyMem(&Record->StationAddress[0], (VOID *)(UINTN)(Bar + LAN_STATION_ADDRESS_LOW),
                         4);
  mBootServices->CopyMem(&Record->StationAddress[4],
                         (VOID *)(UINTN)(Bar + LAN_STATION_ADDRESS_HIGH), 2);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanStationAddresses(UINT8 *Function0Buffer, UINT8 *Function1Buffer) {
  UINT32 Bridge = FindLanBridge();
  UINT8 Subordinate = ConfigRead8(LocationConfigAddress(Bridge, PCI_SUBORDINATE_BUS_OFFSET));
  UINT8 Secondary = ConfigRead8(LocationConfigAddress(Bridge, PCI_SECONDARY_BUS_OFFSET));

  // The LAN sits on the highest bus below the bridge that answers; the
  // secondary bus is taken without a probe when none above it does.
  UINT32 Bus = Subordinate;
  while (Bus > Secondary) {
    if (ConfigRead8(GetPcieConfigAddress(Bus, 0, 0, PCI_VENDOR_ID_OFFSET)) != LAN_BUS_ABSENT) {
      break;
    }
    Bus--;
  }

  // The first buffer's bytes 0 to 2 belong to the caller.
  ReadLanFunctionRecord(DeviceZeroLocation(Bus, 0), (LAN_FUNCTION_RECORD *)(Function0Buffer + 3));
  ReadLanFunctionRecord(DeviceZeroLocation(Bus, 1), (LAN_FUNCTION_RECORD *)Function1Buffer);
  return EFI_SUCCESS;
}
