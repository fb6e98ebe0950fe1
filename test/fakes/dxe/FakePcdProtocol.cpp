/*
 * Backs the PCD_PROTOCOL's Get32 and Get64 slots with the test's token maps. The slot functions
 * take no instance, so they reach the most recently constructed FakePcdProtocol through gCurrent.
 * Construction pushes an instance there and destruction restores the previous one, so instances
 * must nest.
 */
#include "fakes/dxe/FakePcdProtocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
FakePcdProtocol *gCurrent = nullptr;
}

FakePcdProtocol::FakePcdProtocol() : mPrevious(gCurrent) {
  // Slots other than Get32 and Get64 stay null.
  std::memset(&Protocol, 0, sizeof(Protocol));
  Protocol.Get32 = Get32;
  Protocol.Get64 = Get64;
  gCurrent = this;
}

FakePcdProtocol::~FakePcdProtocol() { gCurrent = mPrevious; }

UINT32 EFIAPI FakePcdProtocol::Get32(UINTN Token) {
  FakePcdProtocol *Self = gCurrent;
  Self->Reads.push_back({Token, 32});
  auto Value = Self->Tokens32.find(Token);
  // The check is non-fatal, so an unset token still returns 0 and the caller carries on.
  EXPECT_NE(Value, Self->Tokens32.end()) << "32-bit token " << Token << " not set by the test";
  return Value == Self->Tokens32.end() ? 0 : Value->second;
}

UINT64 EFIAPI FakePcdProtocol::Get64(UINTN Token) {
  FakePcdProtocol *Self = gCurrent;
  Self->Reads.push_back({Token, 64});
  auto Value = Self->Tokens64.find(Token);
  EXPECT_NE(Value, Self->Tokens64.end()) << "64-bit token " << Token << " not set by the test";
  return Value == Self->Tokens64.end() ? 0 : Value->second;
}
