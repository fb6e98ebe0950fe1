/*
 * Finds the ivshmem device on bus 0 through the legacy configuration ports, places its 64-bit BAR
 * at the sideband base, and reads the scenario the runner left in the mailbox there. The other
 * accessors read mailbox fields straight from the fixed address, so they give meaningful values
 * only after MapSidebandWindow has mapped the window. SnapshotStraps reads the board pads'
 * registers in owner/config pairs.
 */
#include "common/Sideband.h"

#include "common/TestLog.h"
#include "hw/Mmio.h"

namespace {
constexpr UINT16 IVSHMEM_VENDOR_ID = 0x1AF4;
constexpr UINT16 IVSHMEM_DEVICE_ID = 0x1110;
constexpr UINT16 COMMAND_MEMORY_SPACE = 0x0002;
constexpr UINT16 CONFIG_ADDRESS_PORT = 0xCF8;
constexpr UINT16 CONFIG_DATA_PORT = 0xCFC;

// The machine's own configuration space, bus 0, 32-bit registers.
UINT32 MachineConfigRead(UINTN Device, UINTN Register) {
  // Bit 31 enables the access, the device goes to bits 11 to 15 and the register is dword-aligned;
  // bus and function stay 0. For example, device 3 and register 0x18 give 0x80001818.
  UINT32 Address = 0x80000000u | (UINT32)(Device << 11) | (UINT32)(Register & 0xFC);
  UINT32 Value;
  __asm__ volatile("outl %0, %1" : : "a"(Address), "Nd"(CONFIG_ADDRESS_PORT));
  __asm__ volatile("inl %1, %0" : "=a"(Value) : "Nd"(CONFIG_DATA_PORT));
  return Value;
}

VOID MachineConfigWrite(UINTN Device, UINTN Register, UINT32 Value) {
  UINT32 Address = 0x80000000u | (UINT32)(Device << 11) | (UINT32)(Register & 0xFC);
  __asm__ volatile("outl %0, %1" : : "a"(Address), "Nd"(CONFIG_ADDRESS_PORT));
  __asm__ volatile("outl %0, %1" : : "a"(Value), "Nd"(CONFIG_DATA_PORT));
}
}  // namespace

UINT32 MapSidebandWindow(VOID) {
  constexpr UINT32 IVSHMEM_ID = (UINT32)IVSHMEM_DEVICE_ID << 16 | IVSHMEM_VENDOR_ID;
  UINTN Device = 0;
  // Only function 0 of each device is scanned. Register 0 holds the device ID above the vendor ID,
  // so the match is 0x11101AF4, and absent devices, which read all ones, never match.
  while (Device < 32 && MachineConfigRead(Device, 0x00) != IVSHMEM_ID) {
    Device++;
  }
  if (Device == 32) {
    TestAbort("ivshmem device for the sideband window on bus 0", 0);
  }
  // BAR2/BAR3 form one 64-bit BAR; move it with memory decode off.
  // Register 0x04 also holds the status word, whose bits clear on a write of 1.
  UINT32 Command = MachineConfigRead(Device, 0x04) & 0xFFFF;
  MachineConfigWrite(Device, 0x04, Command & ~(UINT32)COMMAND_MEMORY_SPACE);
  // BAR2 takes the low dword and BAR3 gets zero, so the window lies below 4 GiB.
  MachineConfigWrite(Device, 0x18, SIDEBAND_BASE);
  MachineConfigWrite(Device, 0x1C, 0);
  MachineConfigWrite(Device, 0x04, Command | COMMAND_MEMORY_SPACE);

  CONST volatile SCENARIO_MAILBOX_LAYOUT *Mailbox =
      (CONST volatile SCENARIO_MAILBOX_LAYOUT *)(UINTN)SCENARIO_MAILBOX;
  // On a mismatch the failed check is already counted, and TestEnd reports and powers off without
  // returning.
  if (!CheckEqual("sideband window holds the runner's scenario", Mailbox->Magic, SCENARIO_MAGIC)) {
    TestEnd();
  }
  return Mailbox->Flags;
}

namespace {
CONST SCENARIO_MAILBOX_LAYOUT *ScenarioMailbox(VOID) {
  return (CONST SCENARIO_MAILBOX_LAYOUT *)(UINTN)SCENARIO_MAILBOX;
}
}  // namespace

CONST EFI_GUID *ScenarioPeiModuleFile(VOID) { return &ScenarioMailbox()->PeiModuleFile; }

CONST EFI_GUID *ScenarioDxeModuleFile(VOID) { return &ScenarioMailbox()->DxeModuleFile; }

UINT32 ScenarioPeiImageAddress(VOID) { return ScenarioMailbox()->PeiImageAddress; }

// Token must be below SCENARIO_TOKEN_COUNT.
UINTN ScenarioTokenNumber(UINTN Token) { return ScenarioMailbox()->TokenNumbers[Token]; }

VOID SnapshotStraps(UINT32 *Values, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    // Index / 2 picks the pad: even indices read its owner register and odd ones its configuration
    // word. For example, Index 3 reads pad 1's ConfigWord, and a Count of 2 covers only the strap
    // pad.
    CONST PAD_PLACE &Place = kBoardPadPlaces[Index / 2];
    Values[Index] = MmioRead32(Index % 2 == 0 ? Place.OwnerRegister : Place.ConfigWord);
  }
}
