// Which PCH the board runs on, by the device ID of its LPC bridge
// (bus 0, device 31, function 0).
#pragma once

#include "RegisterAddress.h"
#include "UefiTypes.h"

typedef enum : UINT32 {
  PchFamilyServer = 1,
  PchFamilyLowPower = 2,
  PchFamilyOther = 3,
} PCH_FAMILY;

typedef enum : UINT32 {
  PchClassServer = 1,
  PchClassOther = 2,
} PCH_CLASS;

static_assert(sizeof(PCH_FAMILY) == 4 && sizeof(PCH_CLASS) == 4, "32-bit enumerations");

// The two classification caches. Their initial value also stands for an
// unrecognised PCH, so an unrecognised one is classified again on every call.
extern PCH_FAMILY mPchFamily;
extern PCH_CLASS mPchClass;

// The LPC bridge: bus 0, device 31, function 0; its header's ECAM offset is
// the Location of the register address record that reads the device ID.
#define LPC_BRIDGE_BUS 0u
#define LPC_BRIDGE_DEVICE 31u
#define LPC_BRIDGE_FUNCTION 0u
constexpr UINT32 LPC_BRIDGE_LOCATION =
    PcieEcamOffset(LPC_BRIDGE_BUS, LPC_BRIDGE_DEVICE, LPC_BRIDGE_FUNCTION, 0);
#define LPC_DEVICE_ID_OFFSET 2u
// What a configuration read returns when no device answers.
#define LPC_DEVICE_ID_ABSENT 0xFFFFu

UINT16 ReadLpcDeviceId(VOID);
PCH_FAMILY GetPchFamily(VOID);
PCH_CLASS GetPchClass(VOID);

// Each module says how it turns the record into a memory address: the PEI
// module through its own register access layer, the DXE module through the
// platform's REGISTER_ACCESS_PROTOCOL. Zero means no address.
UINTN PchResolveRegister(REGISTER_ADDRESS *Address);
