// PCD_PROTOCOL serving 32- and 64-bit tokens from maps (Get32 and Get64 in
// their slots); every read is recorded. A token the test did not set fails
// the test.
#pragma once

#include <TarnelTokens.h>

#include <map>
#include <vector>

#include "platform/PcdDxe.h"

class FakePcdProtocol {
 public:
  FakePcdProtocol();
  ~FakePcdProtocol();
  FakePcdProtocol(const FakePcdProtocol &) = delete;
  FakePcdProtocol &operator=(const FakePcdProtocol &) = delete;

  PCD_PROTOCOL Protocol;
  std::map<UINTN, UINT32> Tokens32;
  std::map<UINTN, UINT64> Tokens64;
  struct Read {
    UINTN Token;
    unsigned Bits;
    bool operator==(const Read &Other) const { return Token == Other.Token && Bits == Other.Bits; }
  };
  std::vector<Read> Reads;

 private:
  static UINT32 EFIAPI Get32(UINTN Token);
  static UINT64 EFIAPI Get64(UINTN Token);
  FakePcdProtocol *mPrevious;
};
