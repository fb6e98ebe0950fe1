#include "common/Sideband.h"

#include "common/TestLog.h"
#include "hw/Mmio.h"

namespace {
// q35's own ECAM window, bus 0 only.
constexpr UINTN MACHINE_ECAM_BASE = 0xB0000000u;
constexpr UINT16 IVSHMEM_VENDOR_ID = 0x1AF4;
constexpr UINT16 IVSHMEM_DEVICE_ID = 0x1110;
constexpr UINT16 COMMAND_MEMORY_SPACE = 0x0002;

UINTN MachineConfig(UINTN Device, UINTN Register) {
  return MACHINE_ECAM_BASE + (Device << 15) + Register;
}
}  // namespace

UINT32 MapSidebandWindow(VOID) {
  UINTN Device = 0;
  while (Device < 32 && !(MmioRead16(MachineConfig(Device, 0x00)) == IVSHMEM_VENDOR_ID &&
                          MmioRead16(MachineConfig(Device, 0x02)) == IVSHMEM_DEVICE_ID)) {
    Device++;
  }
  if (Device == 32) {
    TestAbort("ivshmem device for the sideband window on bus 0", 0);
  }
  // BAR2/BAR3 form one 64-bit BAR; move it with memory decode off.
  UINT16 Command = MmioRead16(MachineConfig(Device, 0x04));
  MmioWrite16(MachineConfig(Device, 0x04), Command & ~COMMAND_MEMORY_SPACE);
  MmioWrite32(MachineConfig(Device, 0x18), SIDEBAND_BASE);
  MmioWrite32(MachineConfig(Device, 0x1C), 0);
  MmioWrite16(MachineConfig(Device, 0x04), Command | COMMAND_MEMORY_SPACE);

  CONST volatile SCENARIO_MAILBOX_LAYOUT *Mailbox =
      (CONST volatile SCENARIO_MAILBOX_LAYOUT *)(UINTN)SCENARIO_MAILBOX;
  if (!CheckEqual("sideband window holds the runner's scenario", Mailbox->Magic, SCENARIO_MAGIC)) {
    TestEnd();
  }
  return Mailbox->Flags;
}
