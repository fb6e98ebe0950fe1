// The CSR translation's diagnostic: one formatted message on the debug
// console per refused request.
#include <stdarg.h>

#include "hw/DebugConsole.h"
#include "register_access/CsrTables.h"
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

// The longest message ReportBoxInstance puts together, with its NUL.
#define BOX_INSTANCE_MESSAGE_SIZE 64u

VOID ReportBoxInstance(UINT32 Context, UINT8 Text, CONST CHAR8 *Form, UINT8 BoxInstance) {
  CHAR8 Message[BOX_INSTANCE_MESSAGE_SIZE];
  CONST CHAR8 *Box = (CONST CHAR8 *)&mCsrBoxTexts + Text;
  if (Text < CSR_FIRST_BOX_MESSAGE) {
    JoinBoxMessage(Message, sizeof(Message), Box, Form);
    Box = Message;
  }
  CsrFatalError(Context, Box, BoxInstance);
}

namespace {
// Each box name with the form and the whole message CSR_BOX_NAMES lists for
// it.
struct CSR_BOX_MESSAGE_PARTS {
  CONST CHAR8 *Name;
  CONST CHAR8 *Form;
  CONST CHAR8 *Whole;
};
#define CSR_BOX_MESSAGE_PARTS_ROW(Name, Text, Form, Whole) {Text, Form, Whole},
constexpr CSR_BOX_MESSAGE_PARTS mBoxMessageParts[] = {CSR_BOX_NAMES(CSR_BOX_MESSAGE_PARTS_ROW)};

// Every listed message is what ReportBoxInstance puts together from its
// parts, whole: it fits the buffer uncut.
constexpr bool MessagesJoinAsListed(const CSR_BOX_MESSAGE_PARTS *Rows, UINTN Count) {
  for (UINTN Row = 0; Row < Count; Row++) {
    CHAR8 Message[BOX_INSTANCE_MESSAGE_SIZE + 1] = {};
    UINTN Length = JoinBoxMessage(Message, sizeof(Message), Rows[Row].Name, Rows[Row].Form);
    if (Length >= BOX_INSTANCE_MESSAGE_SIZE) {
      return false;
    }
    for (UINTN Index = 0; Index <= Length; Index++) {
      if (Message[Index] != Rows[Row].Whole[Index]) {
        return false;
      }
    }
  }
  return true;
}

constexpr CSR_BOX_MESSAGE_PARTS mWrongParts[] = {
    {"PCU", CSR_BOX_INSTANCE_FORM, "\nInvalid PCU BoxInstance %d. \n"},
    {"PCU", CSR_BOX_INSTANCE_FORM, "\nInvalid PCU Box Instance Number %d. "},
    {"A BOX NAME SO LONG THAT ITS MESSAGE IS CUT", CSR_BOX_INSTANCE_FORM,
     "\nInvalid A BOX NAME SO LONG THAT ITS MESSAGE IS CUT Box Instance Number %d. \n"},
    // Listed as the buffer would cut it: 63 characters.
    {"A BOX NAME SO LONG THAT ITS MESSAGE IS CUT", CSR_BOX_INSTANCE_FORM,
     "\nInvalid A BOX NAME SO LONG THAT ITS MESSAGE IS CUT Box Instanc"},
    // 64 characters: one more than the buffer holds with its NUL.
    {"ONE CHARACTER TOO MANY TO FIT", CSR_BOX_INSTANCE_FORM,
     "\nInvalid ONE CHARACTER TOO MANY TO FIT Box Instance Number %d. \n"},
    // Wrong in the first character only.
    {"PCU", CSR_BOX_INSTANCE_FORM, "XInvalid PCU Box Instance Number %d. \n"},
    // The whole message, and more after it.
    {"PCU", CSR_BOX_INSTANCE_FORM, "\nInvalid PCU Box Instance Number %d. \nX"},
    // Another box's message, of the same length.
    {"PCU", CSR_BOX_INSTANCE_FORM, "\nInvalid VCU Box Instance Number %d. \n"},
};
// The longest message that fits: 63 characters and the NUL.
constexpr CSR_BOX_MESSAGE_PARTS mLongestParts[] = {
    {"THE LONGEST NAME THAT FITS..", CSR_BOX_INSTANCE_FORM,
     "\nInvalid THE LONGEST NAME THAT FITS.. Box Instance Number %d. \n"},
};
}  // namespace

static_assert(MessagesJoinAsListed(mBoxMessageParts,
                                   sizeof(mBoxMessageParts) / sizeof(mBoxMessageParts[0])),
              "each listed instance message is its parts joined");
static_assert(MessagesJoinAsListed(mLongestParts, 1), "a message of 63 characters fits");
static_assert(!MessagesJoinAsListed(&mWrongParts[0], 1) &&
                  !MessagesJoinAsListed(&mWrongParts[1], 1) &&
                  !MessagesJoinAsListed(&mWrongParts[2], 1) &&
                  !MessagesJoinAsListed(&mWrongParts[3], 1) &&
                  !MessagesJoinAsListed(&mWrongParts[4], 1),
              "a wrong form, a cut message and one too long for the buffer are refused");
static_assert(!MessagesJoinAsListed(&mWrongParts[5], 1) &&
                  !MessagesJoinAsListed(&mWrongParts[6], 1) &&
                  !MessagesJoinAsListed(&mWrongParts[7], 1),
              "a message wrong in its first character, naming another box or running on past "
              "the joined one is refused");
