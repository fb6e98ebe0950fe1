/*
 * Wraps five boot services so that the driver's own calls can be watched. Events whose notify
 * function lies in the driver image are recorded in mDriverEvents, and later protocol
 * registrations and closes are counted against those records. Every buffer handed to FreePool goes
 * to an optional observer first. InstallBootServicesSpy must run before any wrapper is reached: it
 * saves the whole table in mOriginal, which each wrapper calls to do the real work, and
 * RemoveBootServicesSpy writes those saved pointers back.
 */
#include "x64/DxeTest.h"

DRIVER_EVENT mDriverEvents[MAX_DRIVER_EVENTS];
UINTN mDriverEventCount;

namespace {
CONST MODULE_IMAGE *mDriver;
EFI_BOOT_SERVICES mOriginal;
VOID (*mFreePoolObserver)(VOID *Buffer);

DRIVER_EVENT *FindDriverEvent(EFI_EVENT Event) {
  for (UINTN Index = 0; Index < mDriverEventCount; Index++) {
    if (mDriverEvents[Index].Event == Event) {
      return &mDriverEvents[Index];
    }
  }
  return nullptr;
}

DRIVER_EVENT *RecordEvent(UINT32 Type, EFI_TPL Tpl, EFI_EVENT_NOTIFY Notify, CONST VOID *Context,
                          EFI_EVENT *Event) {
  // Nothing is recorded, and null is returned, when the notify function lies outside the driver or
  // all eight slots are taken. Callers then skip their extra fields.
  if (!InsideImage(mDriver, (VOID *)Notify) || mDriverEventCount == MAX_DRIVER_EVENTS) {
    return nullptr;
  }
  // Zeroing the slot first makes InGroup false and the Registrations and Closes counters start at
  // 0.
  DRIVER_EVENT *Record = &mDriverEvents[mDriverEventCount++];
  *Record = {};
  Record->Event = *Event;
  Record->Type = Type;
  Record->Tpl = Tpl;
  Record->Notify = Notify;
  Record->Context = Context;
  return Record;
}

EFI_STATUS EFIAPI SpyCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                 VOID *NotifyContext, EFI_EVENT *Event) {
  EFI_STATUS Status = mOriginal.CreateEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
  if (!EFI_ERROR(Status)) {
    RecordEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
  }
  return Status;
}

EFI_STATUS EFIAPI SpyCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup,
                                   EFI_EVENT *Event) {
  EFI_STATUS Status =
      mOriginal.CreateEventEx(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
  if (!EFI_ERROR(Status)) {
    DRIVER_EVENT *Record = RecordEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, Event);
    if (Record != nullptr && EventGroup != nullptr) {
      Record->InGroup = true;
      Record->Group = *EventGroup;
    }
  }
  return Status;
}

EFI_STATUS EFIAPI SpyRegisterProtocolNotify(EFI_GUID *Protocol, EFI_EVENT Event,
                                            VOID **Registration) {
  EFI_STATUS Status = mOriginal.RegisterProtocolNotify(Protocol, Event, Registration);
  // The lookup happens even when the call fails, but only a successful registration is counted.
  // Protocol keeps the GUID of the last one.
  DRIVER_EVENT *Record = FindDriverEvent(Event);
  if (!EFI_ERROR(Status) && Record != nullptr) {
    Record->Registrations++;
    Record->Protocol = *Protocol;
  }
  return Status;
}

EFI_STATUS EFIAPI SpyCloseEvent(EFI_EVENT Event) {
  // The record is found and counted while the event still exists, before the original CloseEvent
  // runs.
  DRIVER_EVENT *Record = FindDriverEvent(Event);
  if (Record != nullptr) {
    Record->Closes++;
    // Only the module's ReadyToBoot notification closes an event of a group.
    if (Record->InGroup) {
      ProbeModuleCall(MODULE_CALL_READY_TO_BOOT);
    }
  }
  return mOriginal.CloseEvent(Event);
}

EFI_STATUS EFIAPI SpyFreePool(VOID *Buffer) {
  // The observer sees the buffer before the original FreePool releases it.
  if (mFreePoolObserver != nullptr) {
    mFreePoolObserver(Buffer);
  }
  return mOriginal.FreePool(Buffer);
}
}  // namespace

// The table's CRC is left stale: nothing checks it while boot services run.
VOID InstallBootServicesSpy(CONST MODULE_IMAGE *Driver) {
  mDriver = Driver;
  // The copy is taken before any entry is patched, so mOriginal holds the firmware's own
  // functions.
  mOriginal = *mBootServices;
  mBootServices->CreateEvent = SpyCreateEvent;
  mBootServices->CreateEventEx = SpyCreateEventEx;
  mBootServices->RegisterProtocolNotify = SpyRegisterProtocolNotify;
  mBootServices->CloseEvent = SpyCloseEvent;
  mBootServices->FreePool = SpyFreePool;
}

VOID RemoveBootServicesSpy(VOID) {
  mBootServices->CreateEvent = mOriginal.CreateEvent;
  mBootServices->CreateEventEx = mOriginal.CreateEventEx;
  mBootServices->RegisterProtocolNotify = mOriginal.RegisterProtocolNotify;
  mBootServices->CloseEvent = mOriginal.CloseEvent;
  mBootServices->FreePool = mOriginal.FreePool;
}

VOID SetFreePoolObserver(VOID (*Observer)(VOID *Buffer)) { mFreePoolObserver = Observer; }
