// Slot 4: presence and station addresses of the onboard LAN controller's two
// functions, found below the bridge the platform publishes.
#include "RegisterAddress.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"
#include "hw/Mmio.h"
// The configuration database and the token numbers this board reads.
#include "platform/PcdDxe.h"

// Bus maps of socket selectors 1 to 4.
const UINT64 mBusMapTokens[LAN_BUS_MAP_COUNT] = {TOKEN_BUS_MAP_SOCKET1, TOKEN_BUS_MAP_SOCKET2,
                                                 TOKEN_BUS_MAP_SOCKET3, TOKEN_BUS_MAP_SOCKET4};

namespace {
// A function's bus, device and function packed in 16 bits (a "BDF"): bus in
// 15..8, device in 7..3, function in 2..0. Not an ECAM offset: that is what
// GetPcieConfigAddress builds from the three parts.
#define BDF_MASK 0xFFFFu
#define BDF_BUS_SHIFT 8
#define BDF_DEVICE_SHIFT 3
#define BDF_BUS_MASK 0xFFu
#define BDF_DEVICE_MASK 0x1Fu
#define BDF_FUNCTION_MASK 0x7u
constexpr UINT32 BdfBus(UINT32 Bdf) { return (Bdf >> BDF_BUS_SHIFT) & BDF_BUS_MASK; }
constexpr UINT32 BdfDevice(UINT32 Bdf) { return (Bdf >> BDF_DEVICE_SHIFT) & BDF_DEVICE_MASK; }
constexpr UINT32 BdfFunction(UINT32 Bdf) { return Bdf & BDF_FUNCTION_MASK; }
constexpr UINT16 MakeBdf(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return (UINT16)(Bus << BDF_BUS_SHIFT | Device << BDF_DEVICE_SHIFT | Function);
}

// TOKEN_LAN_ROOT_PORT: the bridge's BDF in bits 15..0, the stack index in
// 19..16, the socket selector in 23..20; bits 31..24 are not read.
constexpr UINT32 LanBridgeBdf(UINT32 Token) { return Token & BDF_MASK; }
#define LAN_TOKEN_FIELD_MASK 0xFu
constexpr UINT32 LanStackIndex(UINT32 Token) { return (Token >> 16) & LAN_TOKEN_FIELD_MASK; }
constexpr UINT32 LanSocketSelector(UINT32 Token) { return (Token >> 20) & LAN_TOKEN_FIELD_MASK; }
#define LAN_MAX_STACK_INDEX 5u

// Bus map: byte k is the bus offset of stack k; bit 56 marks a layout where
// stack 1 takes byte 3 and, below revision 4 in byte 6, swaps devices.
constexpr UINT8 BusMapByte(UINT64 Map, UINT32 Index) { return (UINT8)(Map >> (8 * Index)); }
#define BUS_MAP_ALTERNATE_STACK1 (1ull << 56)
#define BUS_MAP_ALTERNATE_BYTE 3u
#define BUS_MAP_REVISION_BYTE 6u
#define BUS_MAP_SWAP_BELOW_REVISION 4u

// On bus 0, function 0, devices 0 and 2 trade places, as do 1 and 3.
struct BDF_SWAP {
  UINT16 From;
  UINT16 To;
};
constexpr BDF_SWAP mLanDeviceSwaps[] = {
    {MakeBdf(0, 0, 0), MakeBdf(0, 2, 0)},
    {MakeBdf(0, 1, 0), MakeBdf(0, 3, 0)},
    {MakeBdf(0, 2, 0), MakeBdf(0, 0, 0)},
    {MakeBdf(0, 3, 0), MakeBdf(0, 1, 0)},
};

UINT32 SwapLanDevice(UINT32 Bdf) {
  for (const BDF_SWAP &Swap : mLanDeviceSwaps) {
    if (Swap.From == Bdf) {
      return Swap.To;
    }
  }
  return Bdf;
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

// Station address registers in the function's memory BAR: bytes 0 to 3 of
// the address in the low register, bytes 4 and 5 in the high one.
#define LAN_STATION_ADDRESS_LOW 0x1E2120ull
#define LAN_STATION_ADDRESS_HIGH 0x1E2140ull
#define LAN_STATION_LOW_BYTES 4u
#define LAN_STATION_HIGH_BYTES 2u
static_assert(LAN_STATION_LOW_BYTES + LAN_STATION_HIGH_BYTES ==
                  sizeof(LAN_FUNCTION_RECORD::StationAddress),
              "the two registers hold the whole station address");
// A record clears Present and all but the last station address byte.
#define LAN_STATION_BYTES_CLEARED (sizeof(LAN_FUNCTION_RECORD::StationAddress) - 1)

// The LAN controller is device 0 on its bus, with functions 0 and 1. Its
// record for function 0 goes to byte 3 of the first buffer: bytes 0 to 2
// belong to the caller.
#define LAN_DEVICE 0u
#define LAN_FUNCTION0_RECORD_OFFSET 3u

UINTN BdfConfigAddress(UINT32 Bdf, UINT32 Offset) {
  return GetPcieConfigAddress(BdfBus(Bdf), BdfDevice(Bdf), BdfFunction(Bdf), Offset);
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

// The BDF of the bridge above the LAN, with the socket's bus map applied.
UINT32 FindLanBridge(VOID) {
  UINT32 Token = DxePcdGet32(TOKEN_LAN_ROOT_PORT);
  UINT32 Bdf = LanBridgeBdf(Token);
  UINT32 Stack = LanStackIndex(Token);
  UINT32 Socket = LanSocketSelector(Token);
  if (Socket < 1 || Socket > LAN_BUS_MAP_COUNT || Stack > LAN_MAX_STACK_INDEX) {
    return Bdf;
  }
  UINT64 Map = DxePcdGet64(mBusMapTokens[Socket - 1]);
  UINT8 BusOffset;
  if ((Map & BUS_MAP_ALTERNATE_STACK1) != 0 && Stack == 1) {
    BusOffset = BusMapByte(Map, BUS_MAP_ALTERNATE_BYTE);
    if (BusMapByte(Map, BUS_MAP_REVISION_BYTE) < BUS_MAP_SWAP_BELOW_REVISION) {
      Bdf = SwapLanDevice(Bdf);
    }
  } else {
    BusOffset = BusMapByte(Map, Stack);
  }
  // Added to the bus byte; a carry out of it is lost.
  return (Bdf + ((UINT32)BusOffset << BDF_BUS_SHIFT)) & BDF_MASK;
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

EFI_STATUS ReadLanFunctionRecord(UINT16 Bdf, LAN_FUNCTION_RECORD *Record) {
  // Six bytes are cleared: Present and the station address but its last
  // byte, which is left as the caller had it.
  Record->Present = 0;
  for (UINTN Index = 0; Index < LAN_STATION_BYTES_CLEARED; Index++) {
    Record->StationAddress[Index] = 0;
  }
  if (ConfigRead32(BdfConfigAddress(Bdf, PCI_VENDOR_ID_OFFSET)) == LAN_FUNCTION_ABSENT) {
    return EFI_SUCCESS;
  }
  Record->Present++;

  UINTN Command = BdfConfigAddress(Bdf, PCI_COMMAND_OFFSET);
  ConfigWrite8(Command, ConfigRead8(Command) | PCI_COMMAND_MEMORY_AND_MASTER);

  UINT64 Bar = ConfigRead32(BdfConfigAddress(Bdf, PCI_BAR0_OFFSET));
  if ((Bar & PCI_BAR_TYPE_MASK) == PCI_BAR_TYPE_64BIT) {
    Bar |= (UINT64)ConfigRead32(BdfConfigAddress(Bdf, PCI_BAR1_OFFSET)) << 32;
  }
  Bar &= ~PCI_BAR_FLAGS_MASK;
  // A BAR so high that its station address registers would lie past the top
  // of the address space names no register: the address stays zero rather
  // than being read from wherever the sum wraps to.
  if (Bar > (UINT64)(~(UINTN)0) - (LAN_STATION_ADDRESS_HIGH + LAN_STATION_HIGH_BYTES)) {
    return EFI_SUCCESS;
  }

  mBootServices->CopyMem(&Record->StationAddress[0], (VOID *)(UINTN)(Bar + LAN_STATION_ADDRESS_LOW),
                         LAN_STATION_LOW_BYTES);
  mBootServices->CopyMem(&Record->StationAddress[LAN_STATION_LOW_BYTES],
                         (VOID *)(UINTN)(Bar + LAN_STATION_ADDRESS_HIGH), LAN_STATION_HIGH_BYTES);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanStationAddresses(UINT8 *Function0Buffer, UINT8 *Function1Buffer) {
  UINT32 Bridge = FindLanBridge();
  UINT8 Subordinate = ConfigRead8(BdfConfigAddress(Bridge, PCI_SUBORDINATE_BUS_OFFSET));
  UINT8 Secondary = ConfigRead8(BdfConfigAddress(Bridge, PCI_SECONDARY_BUS_OFFSET));

  // The LAN sits on the highest bus below the bridge that answers; the
  // secondary bus is taken without a probe when none above it does.
  UINT32 Bus = Subordinate;
  while (Bus > Secondary) {
    if (ConfigRead8(GetPcieConfigAddress(Bus, LAN_DEVICE, 0, PCI_VENDOR_ID_OFFSET)) !=
        LAN_BUS_ABSENT) {
      break;
    }
    Bus--;
  }

  ReadLanFunctionRecord(MakeBdf(Bus, LAN_DEVICE, 0),
                        (LAN_FUNCTION_RECORD *)(Function0Buffer + LAN_FUNCTION0_RECORD_OFFSET));
  ReadLanFunctionRecord(MakeBdf(Bus, LAN_DEVICE, 1), (LAN_FUNCTION_RECORD *)Function1Buffer);
  return EFI_SUCCESS;
}
