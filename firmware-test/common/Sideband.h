// The simulated PCH sideband window. QEMU's ivshmem-plain device, backed by a
// file that the runner fills before boot, becomes the 16 MiB window at
// 0xFD000000 once its BAR2 is moved there. The runner also leaves the run's
// scenario in that file, in a mailbox that no GPIO community uses.
#pragma once

#include "UefiTypes.h"
#include "test/BoardFacts.h"

#define SIDEBAND_BASE 0xFD000000u
#define SIDEBAND_SIZE 0x01000000u

// Mailbox at port 0xFF of the window (the runner writes the same layout).
#define SCENARIO_MAILBOX (SIDEBAND_BASE + 0x00FF0000u)
#define SCENARIO_MAGIC 0x4F4E454353545746ull  // "FWTSCENO"

// Scenario flags: what the runner set up, so the application knows what to
// expect of the modules.
#define SCENARIO_STRAP_HIGH 0x01u          // the board strap reads high
#define SCENARIO_SETUP_PADS_HIGH 0x02u     // the setup straps all read high
#define SCENARIO_PMC_DECODE_ON 0x04u       // ACPI I/O decode already enabled
#define SCENARIO_LAN_FUNCTION1 0x08u       // second LAN function present
#define SCENARIO_SETUP_OPTION_CLEAR 0x10u  // "Setup" byte 223 is 0
// The module under test sits in the flash image and the firmware's own core
// starts it; the test module beside it stands in for the platform.
#define SCENARIO_DISPATCHED 0x20u
// As dispatched, but without the stand-in module: the module's dependencies
// never hold, so the core must never start it.
#define SCENARIO_NO_STAND_IN 0x40u
// The firmware never returns from a call that runs a notify function which
// closes its own event: the application raises the TPL around each
// installation or signal that reaches one of the module's notify functions,
// so the firmware runs them when the TPL is restored.
#define SCENARIO_NOTIFY_AT_RESTORE 0x80u
// The PEI module and the test PEI module stand in the PEI apriori list: the
// core starts them first, in place in the volume, before permanent memory.
#define SCENARIO_PEI_APRIORI 0x100u
// The firmware's own configuration database carries the board's tokens, at
// the numbers the platform's build assigned (the mailbox names them): the
// test modules put no stand-in database in front of it and, as a platform's
// code does, check the values it was built with and set those that depend
// on the boot.
#define SCENARIO_PLATFORM_DATABASE 0x200u

// The board's tokens in the mailbox's list of token numbers; the runner
// fills each with the number of the setting of the same name
// (SCENARIO_TOKEN_PCIE_BASE: PcdTarnelPcieBase).
#define SCENARIO_TOKEN_PCIE_BASE 0u
#define SCENARIO_TOKEN_SEGMENT_TABLE 1u
#define SCENARIO_TOKEN_LAN_ROOT_PORT 2u
#define SCENARIO_TOKEN_BUS_MAP_SOCKET1 3u
#define SCENARIO_TOKEN_BUS_MAP_SOCKET2 4u
#define SCENARIO_TOKEN_BUS_MAP_SOCKET3 5u
#define SCENARIO_TOKEN_BUS_MAP_SOCKET4 6u
#define SCENARIO_TOKEN_COUNT 7u

// One flash image may hold a module of each phase; the mailbox names each
// phase's module by its firmware file (zeros: none in this boot).
typedef struct {
  UINT64 Magic;
  UINT32 Flags;
  UINT32 PeiImageAddress;  // where the flash image tool or GenFv placed the PEI image
  EFI_GUID PeiModuleFile;
  EFI_GUID DxeModuleFile;
  // With SCENARIO_PLATFORM_DATABASE: the firmware's token number of each
  // board token (SCENARIO_TOKEN_ order); zeros otherwise.
  UINT32 TokenNumbers[SCENARIO_TOKEN_COUNT];
} SCENARIO_MAILBOX_LAYOUT;

static_assert(offsetof(SCENARIO_MAILBOX_LAYOUT, PeiModuleFile) == 16, "mailbox layout");
static_assert(offsetof(SCENARIO_MAILBOX_LAYOUT, TokenNumbers) == 48, "mailbox layout");

// A configuration window of bus 0 inside the sideband window, at ports that
// no GPIO community uses; the runner fills it with all ones (no function
// present). The PEI test module, which has no memory of its own for one,
// builds the PCH there.
#define SIDEBAND_CONFIG_WINDOW (SIDEBAND_BASE + 0x00E00000u)

// The sideband registers the modules read and must never write: the owner
// register and the configuration word of every pad of the board facts
// (kBoardPadPlaces), in their order, so the strap pad's two come first (all
// the PEI module reads). A pad added to the board facts is on the list.
#define STRAP_REGISTER_COUNT (2 * BOARD_PAD_COUNT)
#define PEI_STRAP_REGISTER_COUNT 2u

// Copies the first Count of those registers into Values.
VOID SnapshotStraps(UINT32 *Values, UINTN Count);

// Finds the ivshmem device in the machine's own configuration space (through
// the I/O ports 0xCF8/0xCFC, which work from PEI on), moves its BAR2 to the
// window and returns the scenario flags. Ends the run when the window or the
// mailbox is missing.
UINT32 MapSidebandWindow(VOID);

// The file names of the modules under test, and where the PEI module's image
// lies in its volume when it runs in place, from the mailbox.
CONST EFI_GUID *ScenarioPeiModuleFile(VOID);
CONST EFI_GUID *ScenarioDxeModuleFile(VOID);
UINT32 ScenarioPeiImageAddress(VOID);
// The firmware's number of board token Token (a SCENARIO_TOKEN_ index).
UINTN ScenarioTokenNumber(UINTN Token);
