// REGISTER_ACCESS_PROTOCOL resolving class 0 records into the simulated ECAM
// window at a given base. Every record it is handed is kept for the test.
#pragma once

#include <cstdint>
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

 private:
  static UINTN EFIAPI ResolveRegisterAddress(REGISTER_ADDRESS *Address);
  uint64_t mEcamBase;
  FakeRegisterAccess *mPrevious;
};
