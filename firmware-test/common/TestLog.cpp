/*
 * Writes every report line byte by byte to the debug console and keeps the state the lines share:
 * the check count, prefix, phase and reset hook. Each check goes through CountCheck, which counts
 * it and prints PASS or FAIL with phase, prefix, name and index; the caller then adds any detail
 * and the newline. TestEnd prints END with the count and powers off.
 */
#include "common/TestLog.h"

#include "hw/DebugConsole.h"

namespace {
UINTN mCheckCount;
CONST CHAR8 *mPrefix = "";
CONST CHAR8 *mPhase = "";
// This stays null until TestSetShutdown sets it; TestPowerOff then only halts.
EFI_RESET_SYSTEM mResetSystem;

VOID PutChar(CHAR8 Character) { DebugConsoleWrite(&Character, 1); }

VOID LogName(CONST CHAR8 *Name, UINTN Index) {
  LogText(mPhase);
  LogText(mPrefix);
  LogText(Name);
  // NO_INDEX is all ones; any other value is printed as " #<n>".
  if (Index != NO_INDEX) {
    LogText(" #");
    LogDec(Index);
  }
}

VOID CountCheck(CONST CHAR8 *Name, UINTN Index, bool Passed) {
  mCheckCount++;
  LogText(Passed ? "FWTEST PASS " : "FWTEST FAIL ");
  LogName(Name, Index);
}

}  // namespace

VOID TestPowerOff(VOID) {
  if (mResetSystem != nullptr) {
    mResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  }
  // No way to power off: stop here; the runner's timeout ends the machine.
  for (;;) {
    // Interrupts are cleared first so nothing wakes the halted processor.
    __asm__ volatile("cli; hlt");
  }
}

VOID LogText(CONST CHAR8 *Text) {
  while (*Text != '\0') {
    PutChar(*Text++);
  }
}

VOID LogHex(UINT64 Value) {
  LogText("0x");
  int Shift = 60;
  // Leading zero nibbles are skipped, but the loop stops at shift 0, so zero prints "0x0" and
  // 0x1A0 starts at shift 8.
  while (Shift > 0 && ((Value >> Shift) & 0xF) == 0) {
    Shift -= 4;
  }
  for (; Shift >= 0; Shift -= 4) {
    PutChar("0123456789ABCDEF"[(Value >> Shift) & 0xF]);
  }
}

VOID LogDec(UINT64 Value) {
  // 21 bytes hold the 20 decimal digits of the largest UINT64. Digits are stored least significant
  // first and printed in reverse; the do-while prints "0" for zero.
  CHAR8 Digits[21];
  int Count = 0;
  do {
    Digits[Count++] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count > 0) {
    PutChar(Digits[--Count]);
  }
}

UINTN TestCheckCount(VOID) { return mCheckCount; }

// Adding the other image's count makes this END cover both parts of the report.
VOID TestAddEarlierChecks(UINTN Count) { mCheckCount += Count; }

VOID TestSetShutdown(EFI_RESET_SYSTEM ResetSystem) { mResetSystem = ResetSystem; }

CONST CHAR8 *TestSetPrefix(CONST CHAR8 *Prefix) {
  CONST CHAR8 *Before = mPrefix;
  mPrefix = Prefix;
  return Before;
}

VOID TestSetPhase(CONST CHAR8 *Phase) { mPhase = Phase; }

VOID TestBegin(CONST CHAR8 *Suite) {
  LogText("FWTEST BEGIN ");
  LogText(Suite);
  LogText("\n");
}

VOID TestNoteImage(CONST CHAR8 *File, UINTN Base, UINTN Size) {
  LogText("FWTEST IMAGE ");
  LogText(File);
  LogText(" ");
  LogHex(Base);
  LogText(" ");
  LogHex(Size);
  LogText("\n");
}

VOID TestFinish(VOID) {
  LogText("FWTEST END ");
  LogDec(mCheckCount);
  LogText("\n");
}

[[noreturn]] VOID TestEnd(VOID) {
  TestFinish();
  TestPowerOff();
}

VOID TestNoteReached(CONST CHAR8 *Application) {
  LogText("FWTEST REACHED ");
  LogText(Application);
  LogText("\n");
}

BOOLEAN Check(CONST CHAR8 *Name, bool Passed, UINTN Index) {
  CountCheck(Name, Index, Passed);
  LogText("\n");
  return Passed;
}

BOOLEAN CheckEqual(CONST CHAR8 *Name, UINT64 Actual, UINT64 Expected, UINTN Index) {
  bool Passed = Actual == Expected;
  CountCheck(Name, Index, Passed);
  if (!Passed) {
    LogText(": got ");
    LogHex(Actual);
    LogText(", expected ");
    LogHex(Expected);
  }
  LogText("\n");
  return Passed;
}

BOOLEAN CheckBytes(CONST CHAR8 *Name, CONST VOID *Actual, CONST VOID *Expected, UINTN Length,
                   UINTN Index) {
  CONST UINT8 *Seen = (CONST UINT8 *)Actual;
  CONST UINT8 *Wanted = (CONST UINT8 *)Expected;
  UINTN Offset = 0;
  // On a pass Offset equals Length, so Seen[Offset] is read only when a byte differs.
  while (Offset < Length && Seen[Offset] == Wanted[Offset]) {
    Offset++;
  }
  bool Passed = Offset == Length;
  CountCheck(Name, Index, Passed);
  if (!Passed) {
    LogText(": byte ");
    LogHex(Offset);
    LogText(" is ");
    LogHex(Seen[Offset]);
    LogText(", expected ");
    LogHex(Wanted[Offset]);
  }
  LogText("\n");
  return Passed;
}

// A skip bypasses CountCheck, so END never counts it.
VOID TestNotApplicable(CONST CHAR8 *Name, UINTN Index) {
  LogText("FWTEST SKIP ");
  LogName(Name, Index);
  LogText("\n");
}

VOID TestAbort(CONST CHAR8 *Name, UINT64 Detail) {
  // An abort counts as one failed check without an index, then prints Detail and ends the run.
  CountCheck(Name, NO_INDEX, false);
  LogText(": ");
  LogHex(Detail);
  LogText("\n");
  TestEnd();
}
