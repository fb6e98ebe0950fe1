/*
 * Checks what TarnelDxeDriver left behind after its entry point ran, using the events recorded in
 * mDriverEvents and the BOARD_HOOKS_PROTOCOL it installed. CheckDriverEvents counts the driver's
 * events by protocol registration and by event group, expects each to signal at TPL_CALLBACK
 * without a context, and keeps the ReadyToBoot event in mReadyToBootEvent. CheckReadyToBoot and
 * CheckReadyToBootClosed read that pointer, so they only do anything after CheckDriverEvents found
 * exactly one such event. CheckHookTable calls the table's answer-only slots directly and hands
 * the table on only when the LAN slot lies inside the module.
 */
#include "common/TestLog.h"
#include "x64/DxeTest.h"

namespace {
// The driver's events registered for a protocol; the last one found.
UINTN EventsRegisteredFor(CONST EFI_GUID *Protocol, CONST DRIVER_EVENT **Found) {
  // Found is written only on a match and keeps the last match, so with a count of 0 the caller's
  // pointer keeps whatever it held before.
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mDriverEventCount; Index++) {
    if (mDriverEvents[Index].Registrations != 0 &&
        CompareGuid(&mDriverEvents[Index].Protocol, Protocol)) {
      *Found = &mDriverEvents[Index];
      Count++;
    }
  }
  return Count;
}

UINTN EventsInGroup(CONST EFI_GUID *Group, CONST DRIVER_EVENT **Found) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mDriverEventCount; Index++) {
    if (mDriverEvents[Index].InGroup && CompareGuid(&mDriverEvents[Index].Group, Group)) {
      *Found = &mDriverEvents[Index];
      Count++;
    }
  }
  return Count;
}

// Every event of the driver signals at TPL_CALLBACK without a context.
bool IsCallbackSignal(CONST DRIVER_EVENT *Event) {
  return Event->Type == EVT_NOTIFY_SIGNAL && Event->Tpl == TPL_CALLBACK &&
         Event->Context == nullptr;
}

CONST DRIVER_EVENT *mReadyToBootEvent;

// Empty because this event exists only to signal the ReadyToBoot group, which also signals the
// driver's member event.
VOID EFIAPI OnTestReadyToBoot(EFI_EVENT Event, VOID *Context) {}
}  // namespace

VOID CheckDriverEvents(bool StrapHigh) {
  TestSetPrefix("entry: ");
  CONST DRIVER_EVENT *Event = nullptr;
  // Event is only used when exactly one event is found, so it is that event and not a value left
  // from an earlier lookup.
  if (CheckEqual("ReadyToBoot events", EventsInGroup(&gEfiEventReadyToBootGuid, &Event), 1)) {
    Check("ReadyToBoot event signals at TPL_CALLBACK without context", IsCallbackSignal(Event));
    mReadyToBootEvent = Event;
  }
  if (CheckEqual("setup notice notifications",
                 EventsRegisteredFor(&gSetupNoticeProtocolGuid, &Event), 1)) {
    Check("setup notice event signals at TPL_CALLBACK without context", IsCallbackSignal(Event));
  }
  // Only a low strap splits slot 4 to x8 and so needs the SMBIOS fix-up.
  if (CheckEqual("slot fix notifications",
                 EventsRegisteredFor(&gSlotFixTriggerProtocolGuid, &Event), StrapHigh ? 0 : 1) &&
      !StrapHigh) {
    Check("slot fix event signals at TPL_CALLBACK without context", IsCallbackSignal(Event));
  }
  // Low strap: ReadyToBoot, setup notice and slot fix, 3 events; high strap drops the slot fix, 2.
  CheckEqual("events created", mDriverEventCount, StrapHigh ? 2 : 3);
  TestSetPrefix("");
}

CONST BOARD_HOOKS_PROTOCOL *CheckHookTable(CONST MODULE_IMAGE *Driver) {
  TestSetPrefix("hooks: ");
  BOARD_HOOKS_PROTOCOL *Hooks = nullptr;
  EFI_STATUS Status = mBootServices->LocateProtocol(
      const_cast<EFI_GUID *>(&gBoardHooksProtocolGuid), nullptr, (VOID **)&Hooks);
  if (!CheckEqual("protocol installed", Status, EFI_SUCCESS)) {
    TestSetPrefix("");
    return nullptr;
  }
  Check("table is the module's own", InsideImage(Driver, Hooks));
  // The protocol is read as an array of pointers indexed by slot; slot 4 is
  // GetLanStationAddresses, checked separately below.
  CONST VOID *CONST *Slots = (CONST VOID * CONST *)Hooks;
  constexpr UINTN EMPTY_SLOTS[] = {3, 8, 9, 10};
  for (UINTN Slot : EMPTY_SLOTS) {
    Check("slot is NULL", Slots[Slot] == nullptr, Slot);
  }
  constexpr UINTN FALSE_SLOTS[] = {0, 2, 5};
  constexpr UINTN SUCCESS_SLOTS[] = {1, 6, 7};
  for (UINTN Index = 0; Index < 3; Index++) {
    CONST VOID *AnswerFalse = Slots[FALSE_SLOTS[Index]];
    CONST VOID *AnswerSuccess = Slots[SUCCESS_SLOTS[Index]];
    if (Check("slot points into the module", InsideImage(Driver, AnswerFalse),
              FALSE_SLOTS[Index])) {
      // Each function is called only after it is shown to lie inside the module, so a stray
      // pointer is never called.
      CheckEqual("slot answers FALSE", ((BOARD_HOOK_RETURN_FALSE)AnswerFalse)(), FALSE,
                 FALSE_SLOTS[Index]);
    }
    if (Check("slot points into the module", InsideImage(Driver, AnswerSuccess),
              SUCCESS_SLOTS[Index])) {
      CheckEqual("slot answers EFI_SUCCESS", ((BOARD_HOOK_RETURN_SUCCESS)AnswerSuccess)(),
                 EFI_SUCCESS, SUCCESS_SLOTS[Index]);
    }
  }
  Check("slots 0, 2 and 5 hold one function, slots 1, 6 and 7 another",
        Slots[0] == Slots[2] && Slots[0] == Slots[5] && Slots[1] == Slots[6] &&
            Slots[1] == Slots[7] && Slots[0] != Slots[1]);
  bool LanInside = InsideImage(Driver, (VOID *)Hooks->GetLanStationAddresses);
  Check("slot points into the module", LanInside, 4);
  TestSetPrefix("");
  // A null return makes the caller skip the LAN query, because the slot 4 pointer might not be
  // callable.
  return LanInside ? Hooks : nullptr;
}

VOID CheckReadyToBoot(VOID) {
  if (mReadyToBootEvent == nullptr) {
    return;  // its absence has already failed
  }
  EFI_EVENT Signal = nullptr;
  EFI_STATUS Status =
      mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnTestReadyToBoot, nullptr,
                                   &gEfiEventReadyToBootGuid, &Signal);
  if (EFI_ERROR(Status)) {
    TestAbort("event to signal the ReadyToBoot group", Status);
  }
  // Closes is read before the TPL is released; when notifications wait for the restore, the
  // driver's notification has not run yet, and CheckRanInsideCall reports not applicable.
  EFI_TPL Held = HoldNotifications();
  mBootServices->SignalEvent(Signal);
  bool RanInside = mReadyToBootEvent->Closes != 0;
  ReleaseNotifications(Held);
  CheckRanInsideCall("ReadyToBoot: the module's notification runs inside SignalEvent", RanInside);
  // Closed at the first signal, so it never runs again.
  CheckEqual("ReadyToBoot: the module closes its event when the group is signalled",
             mReadyToBootEvent->Closes, 1);
  mBootServices->CloseEvent(Signal);
}

// Signals nothing; it only reads the close count that a signal of the group elsewhere in the boot
// left behind.
VOID CheckReadyToBootClosed(VOID) {
  if (mReadyToBootEvent == nullptr) {
    return;  // its absence has already failed
  }
  CheckEqual("ReadyToBoot: the module's event closed itself when the boot signalled the group",
             mReadyToBootEvent->Closes, 1);
}
