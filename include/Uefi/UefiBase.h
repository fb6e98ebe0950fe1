// Base types of the UEFI and PI environments, written for this board layer.
// Widths follow the firmware ABI of the build: UINTN is the pointer width.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef int8_t INT8;
typedef uint16_t UINT16;
typedef int16_t INT16;
typedef uint32_t UINT32;
typedef int32_t INT32;
typedef uint64_t UINT64;
typedef int64_t INT64;
typedef uintptr_t UINTN;
typedef intptr_t INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#define CONST const
#define IN
#define OUT
#define OPTIONAL

// The firmware calling convention: Microsoft x64 in 64-bit builds, cdecl in
// 32-bit builds. Host tests use the same attribute, so every call through a
// table slot is made exactly as firmware makes it.
#if defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI __attribute__((cdecl))
#endif

static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is the pointer width");
static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is 8 bits");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is UTF-16");

// Status codes: errors carry the top bit of the native word.
#define EFI_MAX_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))
#define ENCODE_ERROR(Code) ((EFI_STATUS)(EFI_MAX_BIT | (Code)))
#define EFI_ERROR(Status) (((INTN)(EFI_STATUS)(Status)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_LOAD_ERROR ENCODE_ERROR(1)
#define EFI_INVALID_PARAMETER ENCODE_ERROR(2)
#define EFI_UNSUPPORTED ENCODE_ERROR(3)
#define EFI_BAD_BUFFER_SIZE ENCODE_ERROR(4)
#define EFI_BUFFER_TOO_SMALL ENCODE_ERROR(5)
#define EFI_NOT_READY ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR ENCODE_ERROR(7)
#define EFI_OUT_OF_RESOURCES ENCODE_ERROR(9)
#define EFI_NOT_FOUND ENCODE_ERROR(14)
#define EFI_ABORTED ENCODE_ERROR(21)
#define EFI_WARN_UNKNOWN_GLYPH ((EFI_STATUS)1)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID layout");

// GuidIs(Guid, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"): the GUID equals the
// one written in registry format. Each GUID is checked this way next to its
// definition, against the spelling its owner publishes, which splits the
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

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER layout");
