// SETUP_NOTICE_PROTOCOL recording each call of its first slot.
#pragma once

#include <string>
#include <vector>

#include "OutsideInterfaces.h"

// Construction makes an instance the one NotifySetup reports to, and destruction restores the
// previous one, so instances must nest.
class FakeSetupNotice {
 public:
  FakeSetupNotice();
  ~FakeSetupNotice();
  FakeSetupNotice(const FakeSetupNotice &) = delete;
  FakeSetupNotice &operator=(const FakeSetupNotice &) = delete;

  SETUP_NOTICE_PROTOCOL Protocol;
  struct Call {
    std::string Name;
    UINTN Value;
  };
  // One entry per NotifySetup call, in call order.
  std::vector<Call> Calls;

 private:
  static EFI_STATUS EFIAPI NotifySetup(CONST CHAR8 *Name, UINTN Value);
  FakeSetupNotice *mPrevious;
};
