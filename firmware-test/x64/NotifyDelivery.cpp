// How the checks hand the module's notify functions to the firmware. A
// caller at TPL_APPLICATION that installs a protocol or signals a group sees
// the TPL_CALLBACK notifications run before the call returns; a firmware that
// cannot return from that call when a notify function closes its own event
// gets each such call at TPL_NOTIFY instead, and runs the notification when
// the TPL is restored, as for an installation made from a notify function.
#include "common/TestLog.h"
#include "x64/DxeTest.h"

namespace {
bool mNotifyAtRestore;
}  // namespace

VOID SetNotifyAtRestore(bool AtRestore) { mNotifyAtRestore = AtRestore; }

EFI_TPL HoldNotifications(VOID) {
  return mNotifyAtRestore ? mBootServices->RaiseTPL(TPL_NOTIFY) : TPL_APPLICATION;
}

VOID ReleaseNotifications(EFI_TPL Held) {
  if (mNotifyAtRestore) {
    mBootServices->RestoreTPL(Held);
  }
}

VOID CheckRanInsideCall(CONST CHAR8 *Name, bool Ran) {
  if (mNotifyAtRestore) {
    TestNotApplicable(Name);
  } else {
    Check(Name, Ran);
  }
}
