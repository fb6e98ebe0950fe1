// The setup notice: a stand-in notice service installed twice. With every
// setup strap high the first installation brings exactly one call with
// "Setup" and 1640; in any case the driver's notification closes itself.
#include "common/TestLog.h"
#include "x64/DxeTest.h"

namespace {
typedef struct {
  UINTN Calls;
  CHAR8 Name[8];
  UINTN Value;
} NOTICE_LOG;
NOTICE_LOG mLog;

SETUP_NOTICE_PROTOCOL mNotice[2];

EFI_STATUS EFIAPI StandInNotifySetup(CONST CHAR8 *Name, UINTN Value) {
  ProbeModuleCall(MODULE_CALL_SETUP_NOTICE);
  mLog.Calls++;
  // At most 8 bytes are copied, stopping after the terminator; "Setup" takes 6 with its
  // terminator, so it fits. A null Name is stored as an empty string.
  for (UINTN Index = 0; Index < sizeof(mLog.Name); Index++) {
    mLog.Name[Index] = Name == nullptr ? 0 : Name[Index];
    if (mLog.Name[Index] == '\0') {
      break;
    }
  }
  mLog.Value = Value;
  return EFI_SUCCESS;
}

// Returns the first matching event; null fails the close check below because 0 is compared with 1.
CONST DRIVER_EVENT *NoticeEvent(VOID) {
  for (UINTN Index = 0; Index < mDriverEventCount; Index++) {
    if (mDriverEvents[Index].Registrations != 0 &&
        CompareGuid(&mDriverEvents[Index].Protocol, &gSetupNoticeProtocolGuid)) {
      return &mDriverEvents[Index];
    }
  }
  return nullptr;
}
}  // namespace

VOID CheckSetupNotice(bool AllPadsHigh) {
  TestSetPrefix("setup notice: ");
  CONST DRIVER_EVENT *Event = NoticeEvent();
  // The second installation checks that a notification closed at its first run does not answer
  // again, so a single notice is expected.
  for (UINTN Index = 0; Index < 2; Index++) {
    SETUP_NOTICE_PROTOCOL *Notice = &mNotice[Index];
    Notice->NotifySetup = StandInNotifySetup;
    EFI_HANDLE Handle = nullptr;
    EFI_TPL Held = HoldNotifications();
    EFI_STATUS Status = mBootServices->InstallProtocolInterface(
        &Handle, const_cast<EFI_GUID *>(&gSetupNoticeProtocolGuid), EFI_NATIVE_INTERFACE, Notice);
    // Read before the TPL is restored, so it shows only a run inside the install call itself.
    bool RanInside = Event != nullptr && Event->Closes != 0;
    ReleaseNotifications(Held);
    if (EFI_ERROR(Status)) {
      TestAbort("install the setup notice stand-in", Status);
    }
    if (Index == 0) {
      CheckRanInsideCall("notification runs inside the first installation", RanInside);
    }
  }
  CheckEqual("notification closed at its first run", Event == nullptr ? 0 : Event->Closes, 1);
  if (AllPadsHigh) {
    CheckEqual("one notice for two installations", mLog.Calls, 1);
    CONST CHAR8 Setup[] = "Setup";
    // sizeof(Setup) is 6, so the terminator is compared too and a longer name fails.
    CheckBytes("notice names \"Setup\"", mLog.Name, Setup, sizeof(Setup));
    CheckEqual("notice carries 1640", mLog.Value, 1640);
  } else {
    CheckEqual("no notice unless every setup strap reads high", mLog.Calls, 0);
  }
  TestSetPrefix("");
}
