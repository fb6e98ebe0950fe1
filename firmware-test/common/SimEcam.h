// A PCIe configuration window (ECAM) in RAM that the application allocates
// and populates: functions it adds answer, every other function reads all
// ones, as a real window does for an absent device.
#pragma once

#include "RegisterAddress.h"
#include "UefiDxe.h"

typedef struct {
  UINTN Base;
  UINTN Buses;
} SIM_ECAM;

// Allocates Buses MiB below 4 GiB and fills it with all ones.
SIM_ECAM CreateSimEcam(EFI_BOOT_SERVICES *BootServices, UINTN Buses);

// Address of a configuration register of the window, laid out by the
// modules' own formula.
inline UINTN SimConfig(CONST SIM_ECAM *Ecam, UINTN Bus, UINTN Device, UINTN Function,
                       UINTN Register) {
  return Ecam->Base +
         PcieEcamOffset((UINT32)Bus, (UINT32)Device, (UINT32)Function, (UINT32)Register);
}

// Makes a function present: its 4 KiB of configuration space is zeroed and
// carries the given IDs.
VOID SimAddFunction(CONST SIM_ECAM *Ecam, UINTN Bus, UINTN Device, UINTN Function, UINT16 VendorId,
                    UINT16 DeviceId);

// Allocates RAM below 4 GiB for the tests' own buffers (BARs, tables);
// ends the run when none is left.
VOID *AllocateLowPages(EFI_BOOT_SERVICES *BootServices, UINTN Bytes);

// The simulated PCH's fixed functions on bus 0.
#define LPC_DEVICE 31u
#define LPC_FUNCTION 0u
#define PMC_DEVICE 31u
#define PMC_FUNCTION 2u
#define SERVER_PCH_LPC_DEVICE_ID 0xA1C1u

VOID SimAddServerPch(CONST SIM_ECAM *Ecam);
