// The x64 run: TarnelDxeDriver loaded and started by 64-bit OVMF over a
// simulated server PCH, with stand-ins for the platform services it binds.
#pragma once

#include <TarnelTokens.h>

#include "BoardHooks.h"
#include "OutsideInterfaces.h"
#include "common/ModuleImage.h"
#include "common/SimEcam.h"
#include "platform/PcdDxe.h"
#include "test/BoardFacts.h"

extern EFI_BOOT_SERVICES *mBootServices;

// ---- Boot services spy ----
// Events whose notify function lies in the driver, with what was asked of
// them: created how, registered for which protocol, closed how often.
typedef struct {
  EFI_EVENT Event;
  UINT32 Type;
  EFI_TPL Tpl;
  EFI_EVENT_NOTIFY Notify;
  CONST VOID *Context;
  bool InGroup;
  EFI_GUID Group;
  UINTN Registrations;
  EFI_GUID Protocol;  // of the last registration
  UINTN Closes;
} DRIVER_EVENT;

#define MAX_DRIVER_EVENTS 8
extern DRIVER_EVENT mDriverEvents[MAX_DRIVER_EVENTS];
extern UINTN mDriverEventCount;

// Wraps CreateEvent, CreateEventEx, RegisterProtocolNotify, CloseEvent and
// FreePool in the boot services table; the originals do the work.
VOID InstallBootServicesSpy(CONST MODULE_IMAGE *Driver);
VOID RemoveBootServicesSpy(VOID);
// Called with every buffer handed to FreePool while set.
VOID SetFreePoolObserver(VOID (*Observer)(VOID *Buffer));

// ---- Platform protocols the driver binds at its entry ----
typedef struct {
  UINTN MalformedRecords;  // not the class 0, 32-bit, segment 0 record of a register
  UINTN OutsideWindow;     // buses the simulated window does not hold
  UINTN UnexpectedCalls;   // slots other than ResolveRegisterAddress
} REGISTER_ACCESS_LOG;
extern REGISTER_ACCESS_LOG mRegisterAccessLog;

typedef struct {
  UINTN UnknownReads;  // tokens this board does not define, or a wrong slot
} PCD_LOG;
extern PCD_LOG mPcdLog;

VOID InstallRegisterAccess(CONST SIM_ECAM *Ecam);
// Puts the stand-in in place of the firmware's own PCD_PROTOCOL (same GUID),
// or installs it where there is none; RestorePcdProtocol undoes that. Reads
// of other tokens are counted; with Forward they, and every other service,
// reach the firmware's own protocol (otherwise they answer 0).
VOID InstallPcdProtocol(UINTN EcamBase, bool Forward);
VOID RestorePcdProtocol(VOID);
// Restores PCD_PROTOCOL once nothing under test reads it any more, then
// checks the stand-ins' logs: no other token read, only well-formed records
// resolved, nothing resolved outside the simulated window.
// Where the firmware's database carries the board's tokens, no stand-in
// answers: the count of other reads is then not applicable.
VOID RestorePcdAndCheckStandInLogs(VOID);
// Plays the platform on the firmware's own PCD_PROTOCOL, by the numbers the
// runner names: sets the configuration window (known only now) and checks
// the tokens the build carries.
VOID SetUpPlatformDatabase(UINTN EcamBase);

// ---- Onboard LAN ----
// Bridge, buses and the two LAN functions with their BARs, and the tokens
// that lead to them through a bus map.
VOID SetUpLanFixture(CONST SIM_ECAM *Ecam, bool SecondFunctionPresent);
UINT32 LanRootPortToken(VOID);
bool BusMapToken(UINTN TokenNumber, UINT64 *Value);
// The bus map of socket selector Socket (1 to 4).
UINT64 LanBusMap(UINTN Socket);
VOID CheckLanQuery(CONST BOARD_HOOKS_PROTOCOL *Hooks, CONST SIM_ECAM *Ecam,
                   bool SecondFunctionPresent);

// ---- Entry and hook table ----
VOID CheckDriverEvents(bool StrapHigh);
CONST BOARD_HOOKS_PROTOCOL *CheckHookTable(CONST MODULE_IMAGE *Driver);
VOID CheckReadyToBoot(VOID);
// The boot itself signalled ReadyToBoot: the module's event closed itself.
VOID CheckReadyToBootClosed(VOID);

// ---- Modules started by the DXE core ----
// What the test DXE driver offers the test application: the checks that
// wait for the boot to reach the application, then the end of the run.
typedef struct {
  // AppChecks: the checks the application reported before the call.
  VOID(EFIAPI *Finish)(EFI_SYSTEM_TABLE *SystemTable, UINTN AppChecks);
} FIRMWARE_TEST_RESULTS_PROTOCOL;
#define FIRMWARE_TEST_RESULTS_PROTOCOL_GUID                                        \
  {                                                                                \
    0x8C3F5D21, 0x6A4E, 0x4B19, { 0x9E, 0x27, 0x51, 0xD0, 0x3A, 0x8B, 0xC4, 0x6F } \
  }
extern "C" EFI_GUID gFirmwareTestResultsProtocolGuid;

// The application's part on the machine without the stand-in driver.
[[noreturn]] VOID CheckNeverStarted(VOID);

// ---- Where the module runs ----
// The stand-ins the module calls from its entry, hooks and notify functions
// report each call here, while the module's code is on the stack. The test
// DXE driver sets the probe to check the module's pages at those moments
// (ImageProtection.cpp); the side-load application leaves it unset.
enum MODULE_CALL {
  MODULE_CALL_REGISTER_ACCESS,  // REGISTER_ACCESS_PROTOCOL: the entry, the LAN query
  MODULE_CALL_READY_TO_BOOT,    // CloseEvent of the module's ReadyToBoot event
  MODULE_CALL_SETUP_NOTICE,     // SETUP_NOTICE_PROTOCOL
  MODULE_CALL_SLOT_FIX,         // SMBIOS_RECORD_PROTOCOL
};
extern VOID (*mModuleCallProbe)(MODULE_CALL Call);
inline VOID ProbeModuleCall(MODULE_CALL Call) {
  if (mModuleCallProbe != nullptr) {
    mModuleCallProbe(Call);
  }
}

// ---- Notifications ----
// The module's notify functions close their own events. Where the firmware
// cannot return from a call that runs such a function, the calls that reach
// them are made between HoldNotifications and ReleaseNotifications, and the
// notifications run at the release (SCENARIO_NOTIFY_AT_RESTORE).
VOID SetNotifyAtRestore(bool AtRestore);
EFI_TPL HoldNotifications(VOID);
VOID ReleaseNotifications(EFI_TPL Held);
// Checks that a notification ran before the installing or signalling call
// returned; reported as not applicable when notifications wait for the
// release.
VOID CheckRanInsideCall(CONST CHAR8 *Name, bool Ran);
VOID CheckSlotFix(bool StrapHigh);
VOID CheckSetupNotice(bool AllPadsHigh);
