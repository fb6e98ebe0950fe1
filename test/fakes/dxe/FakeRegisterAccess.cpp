#include "fakes/dxe/FakeRegisterAccess.h"

#include <gtest/gtest.h>

namespace {
FakeRegisterAccess *gCurrent = nullptr;
#define ECAM_LOCATION_MASK 0x0FFFFFFFu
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
  if (RegisterClassCode(Address) != REGISTER_CLASS_PCIE || Address->SegmentNumber != 0) {
    ADD_FAILURE() << "only class 0 records of segment 0 are resolved here";
    return 0;
  }
  if (Self->Unplaced && Self->Unplaced(*Address)) {
    return 0;
  }
  return (UINTN)(Self->mEcamBase + (Address->Location & ECAM_LOCATION_MASK));
}
