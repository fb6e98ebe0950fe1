// The CSR translation's diagnostic: one formatted message on the debug
// console per refused request.
#include <stdarg.h>

#include "hw/DebugConsole.h"
#include "register_access/CsrTranslate.h"
#include "register_access/DecimalFormat.h"

// Room for the longest message with five values of ten digits and a sign.
#define CSR_MESSAGE_SIZE 192u

VOID CsrFatalError(UINT32 Context, CONST CHAR8 *Message, ...) {
  CHAR8 Text[CSR_MESSAGE_SIZE];
  va_list Values;
  va_start(Values, Message);
  UINTN Length = FormatDecimalV(Text, sizeof(Text), Message, Values);
  va_end(Values);
  DebugConsoleWrite(Text, Length);
}
