// GUIDs checked against their registry-format text at compile time, and
// compared at run time by the tests.
#pragma once

#include "UefiTypes.h"

// GuidIs(Guid, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"): the GUID equals the
// one written in registry format. Each GUID's value macro is checked this
// way where it is written or first used, against the spelling its owner
// publishes, which splits the
// bytes differently from the structure initializer: a wrong digit in either
// fails the build. A text that is no number answers a value above 32 bits,
// which no field equals (not even an all-ones Data1).
#define GUID_TEXT_NOT_HEX 0x100000000ull
constexpr UINT64 GuidTextHex(const char *Text, unsigned Digits) {
  UINT64 Value = 0;
  for (unsigned Index = 0; Index < Digits; Index++) {
    char C = Text[Index];
    UINT32 Digit = C >= '0' && C <= '9'   ? (UINT32)(C - '0')
                   : C >= 'A' && C <= 'F' ? (UINT32)(C - 'A' + 10)
                   : C >= 'a' && C <= 'f' ? (UINT32)(C - 'a' + 10)
                                          : 0x100u;
    if (Digit > 0xF) {
      return GUID_TEXT_NOT_HEX;
    }
    Value = Value << 4 | Digit;
  }
  return Value;
}

constexpr bool GuidIs(const EFI_GUID &Guid, const char (&Text)[37]) {
  if (Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return false;
  }
  if (Guid.Data1 != GuidTextHex(Text, 8) || Guid.Data2 != GuidTextHex(Text + 9, 4) ||
      Guid.Data3 != GuidTextHex(Text + 14, 4) || Guid.Data4[0] != GuidTextHex(Text + 19, 2) ||
      Guid.Data4[1] != GuidTextHex(Text + 21, 2)) {
    return false;
  }
  for (UINTN Index = 0; Index < 6; Index++) {
    if (Guid.Data4[2 + Index] != GuidTextHex(Text + 24 + 2 * Index, 2)) {
      return false;
    }
  }
  return true;
}

// The checks can fail: every field one digit off, a dash out of place and a
// digit that is not hexadecimal are each rejected.
constexpr EFI_GUID mGuidCheckSample = {
    0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
constexpr EFI_GUID mGuidCheckAllOnes = {
    0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
static_assert(GuidTextHex("09afAF", 6) == 0x09AFAF && GuidTextHex("12g4", 4) == GUID_TEXT_NOT_HEX &&
                  GuidTextHex("1-", 2) == GUID_TEXT_NOT_HEX &&
                  GuidTextHex(" 1", 2) == GUID_TEXT_NOT_HEX,
              "GuidTextHex: hexadecimal digits of either case, nothing else");
static_assert(GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-FEDC-BA9876543210") &&
                  GuidIs(mGuidCheckSample, "0123abcd-4567-89ef-fedc-ba9876543210") &&
                  GuidIs(mGuidCheckAllOnes, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"),
              "GuidIs accepts the GUID's own text");
static_assert(!GuidIs(mGuidCheckSample, "0123ABCE-4567-89EF-FEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "1123ABCD-4567-89EF-FEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4566-89EF-FEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EE-FEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-EEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-FEDD-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-FEDC-BB9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-FEDC-BA9876543211"),
              "GuidIs rejects a GUID one digit off in any field");
static_assert(!GuidIs(mGuidCheckSample, "0123ABC-D4567-89EF-FEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-45678-9EF-FEDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EFF-EDC-BA9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-FEDCB-A9876543210") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD:4567-89EF-FEDC-BA9876543210"),
              "GuidIs rejects a dash out of place");
static_assert(!GuidIs(mGuidCheckAllOnes, "FFFFFFFG-FFFF-FFFF-FFFF-FFFFFFFFFFFF") &&
                  !GuidIs(mGuidCheckAllOnes, "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFG") &&
                  !GuidIs(mGuidCheckSample, "0123ABCD-4567-89EF-FEDC-BA987654321x"),
              "GuidIs rejects a digit that is not hexadecimal");

// Byte for byte, as the firmware cores compare them.
inline bool CompareGuid(const EFI_GUID *A, const EFI_GUID *B) {
  const UINT8 *X = reinterpret_cast<const UINT8 *>(A);
  const UINT8 *Y = reinterpret_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    if (X[Index] != Y[Index]) {
      return false;
    }
  }
  return true;
}
