#include "register_access/DecimalFormat.h"

namespace {
// Appends while room is left for the terminating NUL.
struct TEXT_SINK {
  CHAR8 *Buffer;
  UINTN Room;  // characters that still fit before the NUL
  UINTN Length;

  VOID Put(CHAR8 Character) {
    if (Room != 0) {
      Buffer[Length++] = Character;
      Room--;
    }
  }
};

VOID PutDecimal(TEXT_SINK *Sink, INT32 Value) {
  // Magnitude in unsigned arithmetic, so the most negative value prints too.
  UINT32 Magnitude = Value < 0 ? 0u - (UINT32)Value : (UINT32)Value;
  CHAR8 Digits[10];
  UINTN Count = 0;
  do {
    Digits[Count++] = (CHAR8)('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Value < 0) {
    Sink->Put('-');
  }
  while (Count != 0) {
    Sink->Put(Digits[--Count]);
  }
}
}  // namespace

UINTN FormatDecimalV(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, va_list Values) {
  if (BufferSize == 0) {
    return 0;
  }
  TEXT_SINK Sink = {Buffer, BufferSize - 1, 0};
  for (CONST CHAR8 *Cursor = Format; *Cursor != '\0'; Cursor++) {
    if (Cursor[0] == '%' && Cursor[1] == 'd') {
      PutDecimal(&Sink, va_arg(Values, int));
      Cursor++;
    } else if (Cursor[0] == '%' && Cursor[1] == '%') {
      Sink.Put('%');
      Cursor++;
    } else {
      Sink.Put(*Cursor);
    }
  }
  Buffer[Sink.Length] = '\0';
  return Sink.Length;
}

UINTN FormatDecimal(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...) {
  va_list Values;
  va_start(Values, Format);
  UINTN Length = FormatDecimalV(Buffer, BufferSize, Format, Values);
  va_end(Values);
  return Length;
}
