/*
 * Answers ResolveRegisterAddress for the newest instance through gCurrent. Each record is stored
 * before any check, so rejected ones appear in Records too.
 */
#include "fakes/dxe/FakeRegisterAccess.h"

#include <gtest/gtest.h>

#include "test/BoardFacts.h"

namespace {
FakeRegisterAccess *gCurrent = nullptr;
}  // namespace

FakeRegisterAccess::FakeRegisterAccess(uint64_t EcamBase)
    : Protocol(), mEcamBase(EcamBase), mPrevious(gCurrent) {
  Protocol.ResolveRegisterAddress = ResolveRegisterAddress;
  gCurrent = this;
}

FakeRegisterAccess::~FakeRegisterAccess() { gCurrent = mPrevious; }

UINTN EFIAPI FakeRegisterAccess::ResolveRegisterAddress(REGISTER_ADDRESS *Address) {
  FakeRegisterAccess *Self = gCurrent;
  Self->Records.push_back(*Address);
  // A record the platform helper will not resolve adds a non-fatal failure and gets address 0.
  if (!PlatformResolvesRecord(Address)) {
    ADD_FAILURE() << "only class 0 records of segment 0 are resolved here";
    return 0;
  }
  // Unplaced is optional; when empty, every resolvable record gets its address.
  if (Self->Unplaced && Self->Unplaced(*Address)) {
    return 0;
  }
  return (UINTN)PlatformResolvedAddress(Self->mEcamBase, Address);
}
