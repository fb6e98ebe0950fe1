/*
 * Records each NotifySetup call in the newest FakeSetupNotice, reached through gCurrent, and
 * always answers EFI_SUCCESS.
 */
#include "fakes/dxe/FakeSetupNotice.h"

namespace {
FakeSetupNotice *gCurrent = nullptr;
}

FakeSetupNotice::FakeSetupNotice() : Protocol(), mPrevious(gCurrent) {
  Protocol.NotifySetup = NotifySetup;
  gCurrent = this;
}

FakeSetupNotice::~FakeSetupNotice() { gCurrent = mPrevious; }

EFI_STATUS EFIAPI FakeSetupNotice::NotifySetup(CONST CHAR8 *Name, UINTN Value) {
  // Name is copied now, so the caller's buffer need not outlive the call.
  gCurrent->Calls.push_back({Name == nullptr ? std::string("<null>") : std::string(Name), Value});
  return EFI_SUCCESS;
}
