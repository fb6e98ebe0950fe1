#include "pch/PchInfo.h"

#include "hw/Mmio.h"

PCH_FAMILY mPchFamily = PchFamilyOther;
PCH_CLASS mPchClass = PchClassOther;

namespace {
bool IsServerLpcId(UINT16 DeviceId) {
  return (DeviceId >= 0xA1C0 && DeviceId <= 0xA1CF) || (DeviceId >= 0xA240 && DeviceId <= 0xA24F);
}

// 0x9D40 to 0x9D43, 0x9D46 and 0x9D48: one bit each, from 0x9D40 up; the
// nine IDs 0x9D40 to 0x9D48 are the span the bits cover.
#define LOW_POWER_LPC_ID_FIRST 0x9D40u
#define LOW_POWER_LPC_ID_BITS 0x14Fu
#define LOW_POWER_LPC_ID_SPAN 9u

bool IsLowPowerLpcId(UINT16 DeviceId) {
  UINT32 Bit = (UINT32)DeviceId - LOW_POWER_LPC_ID_FIRST;
  return Bit < LOW_POWER_LPC_ID_SPAN && ((LOW_POWER_LPC_ID_BITS >> Bit) & 1) != 0;
}
}  // namespace

UINT16 ReadLpcDeviceId(VOID) {
  REGISTER_ADDRESS Address = {};
  Address.Location = LPC_BRIDGE_LOCATION;
  Address.AccessFlags = (EfiPciWidthUint32 << REGISTER_WIDTH_SHIFT) | REGISTER_CLASS_PCIE;
  UINTN Header = PchResolveRegister(&Address);
  if (Header == 0) {
    // No address: read nothing and answer as a PCH that is not there.
    return LPC_DEVICE_ID_ABSENT;
  }
  return MmioRead16(Header + LPC_DEVICE_ID_OFFSET);
}

PCH_FAMILY GetPchFamily(VOID) {
  if (mPchFamily != PchFamilyOther) {
    return mPchFamily;
  }
  UINT16 DeviceId = ReadLpcDeviceId();
  PCH_FAMILY Family = PchFamilyOther;
  if (IsServerLpcId(DeviceId)) {
    Family = PchFamilyServer;
  } else if (IsLowPowerLpcId(DeviceId)) {
    Family = PchFamilyLowPower;
  }
  mPchFamily = Family;
  return Family;
}

PCH_CLASS GetPchClass(VOID) {
  if (mPchClass != PchClassOther) {
    return mPchClass;
  }
  PCH_CLASS Class = IsServerLpcId(ReadLpcDeviceId()) ? PchClassServer : PchClassOther;
  mPchClass = Class;
  return Class;
}
