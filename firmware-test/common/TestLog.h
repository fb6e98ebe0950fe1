// Results of the firmware-level tests travel to the runner as text lines on
// the debug console (port 0xE9), one line per check:
//   FWTEST BEGIN <suite>
//   FWTEST PASS <check>
//   FWTEST FAIL <check>: <what was seen>
//   FWTEST END <number of checks>
// and, for the runner to name the function of a fault address,
//   FWTEST IMAGE <image file> <base> <size>
// and, shown with the results,
//   FWTEST NOTE <text>
//   FWTEST SKIP <check>            (not applicable on this machine; the
//                                   runner's table must say why)
//   FWTEST REACHED <application>   (a boot from flash got to the application)
// The runner counts the PASS and FAIL lines against END, so a run cut short
// shows as such. When two images report in turn (a test PEI module, then the
// application), each ends its part with its own count; the counts add up.
#pragma once

#include "UefiDxe.h"

VOID LogText(CONST CHAR8 *Text);
VOID LogHex(UINT64 Value);
VOID LogDec(UINT64 Value);

VOID TestBegin(CONST CHAR8 *Suite);
VOID TestNoteImage(CONST CHAR8 *File, UINTN Base, UINTN Size);
[[noreturn]] VOID TestEnd(VOID);
// The end marker without powering off: a PEI test module's checks are done
// while the boot goes on.
VOID TestFinish(VOID);
// A full boot reached the test application (FWTEST REACHED <application>);
// the runner asks for this line on the machines that boot from flash.
VOID TestNoteReached(CONST CHAR8 *Application);
[[noreturn]] VOID TestPowerOff(VOID);
// Checks made so far; another image that goes on with the same report adds
// them to its own count.
UINTN TestCheckCount(VOID);
VOID TestAddEarlierChecks(UINTN Count);

// Printed before every check name until changed; names the case a group of
// checks belongs to. Empty by default. Returns the prefix it replaces, for
// checks made in the middle of another group's.
CONST CHAR8 *TestSetPrefix(CONST CHAR8 *Prefix);

// Printed before the prefix: names a round of checks that is made again
// later in the same boot. Empty by default.
VOID TestSetPhase(CONST CHAR8 *Phase);

// Check names are a fixed text, optionally followed by " #<index>" so that
// table-driven checks stay distinguishable.
#define NO_INDEX ((UINTN)-1)

BOOLEAN Check(CONST CHAR8 *Name, bool Passed, UINTN Index = NO_INDEX);
BOOLEAN CheckEqual(CONST CHAR8 *Name, UINT64 Actual, UINT64 Expected, UINTN Index = NO_INDEX);
// Compares byte arrays and names the first differing offset.
BOOLEAN CheckBytes(CONST CHAR8 *Name, CONST VOID *Actual, CONST VOID *Expected, UINTN Length,
                   UINTN Index = NO_INDEX);

// A check this machine's firmware cannot take part in: reported by name,
// not counted; the runner holds the reason and fails a skip it does not
// expect.
VOID TestNotApplicable(CONST CHAR8 *Name, UINTN Index = NO_INDEX);

// A test that cannot go on (no sideband window, image not loadable) reports
// the reason as a failed check and ends the run.
[[noreturn]] VOID TestAbort(CONST CHAR8 *Name, UINT64 Detail);

// Set by the application entry: TestEnd and TestAbort power the machine off
// through it, since an application that returns leaves the firmware in its
// setup menu.
VOID TestSetShutdown(EFI_RESET_SYSTEM ResetSystem);
