// REGISTER_ACCESS_PROTOCOL resolving class 0 records into the simulated ECAM
// window at a given base. Every record it is handed is kept for the test.
// Records that Unplaced picks are answered with address 0, as a platform
// does for a register it cannot place.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "OutsideInterfaces.h"

class FakeRegisterAccess {
 public:
  explicit FakeRegisterAccess(uint64_t EcamBase);
  ~FakeRegisterAccess();
  FakeRegisterAccess(const FakeRegisterAccess &) = delete;
  FakeRegisterAccess &operator=(const FakeRegisterAccess &) = delete;

  REGISTER_ACCESS_PROTOCOL Protocol;
  std::vector<REGISTER_ADDRESS> Records;
  std::function<bool(const REGISTER_ADDRESS &)> Unplaced;

 private:
  static UINTN EFIAPI ResolveRegisterAddress(REGISTER_ADDRESS *Address);
  uint64_t mEcamBase;
  FakeRegisterAccess *mPrevious;
};
