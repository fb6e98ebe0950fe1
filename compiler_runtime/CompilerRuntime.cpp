// Routines the compiler may call on its own in a freestanding image: block
// moves and fills, and 64-bit division on IA32. Built into the firmware
// images only; host builds take them from the C library.
#include "UefiTypes.h"

// The calls appear only when code is generated: GCC's link-time optimisation
// would drop the routines before that unless told to keep them. lld-link
// keeps what the image calls anyway, and would keep a kept routine the image
// never calls, so COFF builds leave them unmarked.
#if defined(_WIN32)
#define RUNTIME_ROUTINE
#else
#define RUNTIME_ROUTINE __attribute__((used))
#endif

extern "C" {

RUNTIME_ROUTINE void *memcpy(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  while (Length-- != 0) {
    *To++ = *From++;
  }
  return Destination;
}

RUNTIME_ROUTINE void *memmove(void *Destination, const void *Source, size_t Length) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To < From) {
    while (Length-- != 0) {
      *To++ = *From++;
    }
  } else {
    while (Length-- != 0) {
      To[Length] = From[Length];
    }
  }
  return Destination;
}

RUNTIME_ROUTINE void *memset(void *Buffer, int Value, size_t Length) {
  UINT8 *To = (UINT8 *)Buffer;
  while (Length-- != 0) {
    *To++ = (UINT8)Value;
  }
  return Buffer;
}

RUNTIME_ROUTINE int memcmp(const void *A, const void *B, size_t Length) {
  const UINT8 *X = (const UINT8 *)A;
  const UINT8 *Y = (const UINT8 *)B;
  for (; Length != 0; Length--, X++, Y++) {
    if (*X != *Y) {
      return *X < *Y ? -1 : 1;
    }
  }
  return 0;
}

#if defined(__i386__)
// 64-bit division on IA32, written without 64-bit division so it cannot call
// itself.
static UINT64 DivideU64(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  UINT64 Quotient = 0;
  UINT64 Rest = 0;
  for (int Bit = 63; Bit >= 0; Bit--) {
    Rest = (Rest << 1) | ((Dividend >> Bit) & 1);
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= (UINT64)1 << Bit;
    }
  }
  *Remainder = Rest;
  return Quotient;
}

static UINT64 Magnitude(INT64 Value) { return Value < 0 ? 0 - (UINT64)Value : (UINT64)Value; }

#if defined(_WIN32)
// The helpers of the IA32 Windows ABI (clang and lld-link): stdcall, the
// callee pops both 64-bit arguments.
// The symbols carry no stdcall decoration; the asm labels fix the names.
UINT64 __attribute__((stdcall)) AullDiv(UINT64 Dividend, UINT64 Divisor) __asm__("__aulldiv");
UINT64 __attribute__((stdcall)) AullRem(UINT64 Dividend, UINT64 Divisor) __asm__("__aullrem");
INT64 __attribute__((stdcall)) AllDiv(INT64 Dividend, INT64 Divisor) __asm__("__alldiv");
INT64 __attribute__((stdcall)) AllRem(INT64 Dividend, INT64 Divisor) __asm__("__allrem");

UINT64 __attribute__((stdcall)) AullDiv(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  return DivideU64(Dividend, Divisor, &Rest);
}

UINT64 __attribute__((stdcall)) AullRem(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  DivideU64(Dividend, Divisor, &Rest);
  return Rest;
}

INT64 __attribute__((stdcall)) AllDiv(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  bool Negative = (Dividend < 0) != (Divisor < 0);
  UINT64 Quotient = DivideU64(Magnitude(Dividend), Magnitude(Divisor), &Rest);
  return Negative ? (INT64)(0 - Quotient) : (INT64)Quotient;
}

INT64 __attribute__((stdcall)) AllRem(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  DivideU64(Magnitude(Dividend), Magnitude(Divisor), &Rest);
  return Dividend < 0 ? (INT64)(0 - Rest) : (INT64)Rest;
}
#else
// The helpers of the IA32 ELF ABI (GCC, as EDK II builds with it): cdecl,
// the caller pops the arguments.
RUNTIME_ROUTINE UINT64 __udivdi3(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  return DivideU64(Dividend, Divisor, &Rest);
}

RUNTIME_ROUTINE UINT64 __umoddi3(UINT64 Dividend, UINT64 Divisor) {
  UINT64 Rest;
  DivideU64(Dividend, Divisor, &Rest);
  return Rest;
}

RUNTIME_ROUTINE INT64 __divdi3(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  bool Negative = (Dividend < 0) != (Divisor < 0);
  UINT64 Quotient = DivideU64(Magnitude(Dividend), Magnitude(Divisor), &Rest);
  return Negative ? (INT64)(0 - Quotient) : (INT64)Quotient;
}

RUNTIME_ROUTINE INT64 __moddi3(INT64 Dividend, INT64 Divisor) {
  UINT64 Rest;
  DivideU64(Magnitude(Dividend), Magnitude(Divisor), &Rest);
  return Dividend < 0 ? (INT64)(0 - Rest) : (INT64)Rest;
}
#endif
#endif
}
