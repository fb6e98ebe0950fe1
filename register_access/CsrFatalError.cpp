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

// The longest box name ("BOX_IIO_PCIE_NTB") with the longer form.
#define BOX_INSTANCE_MESSAGE_SIZE 64u

VOID ReportBoxInstance(UINT32 Context, CONST CHAR8 *Box, CONST CHAR8 *Form, UINT8 BoxInstance) {
  CHAR8 Message[BOX_INSTANCE_MESSAGE_SIZE];
  if (Box[0] != '\n') {
    CONST CHAR8 *Parts[] = {"\nInvalid ", Box, Form};
    CHAR8 *End = Message;
    for (CONST CHAR8 *Part : Parts) {
      while (*Part != '\0' && End < &Message[sizeof(Message) - 1]) {
        *End++ = *Part++;
      }
    }
    *End = '\0';
    Box = Message;
  }
  CsrFatalError(Context, Box, BoxInstance);
}
