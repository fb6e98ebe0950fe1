// The module's own "%d" formatter and the debug console path of
// CsrFatalError.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "register_access/CsrTranslate.h"
#include "register_access/DecimalFormat.h"
#include "test/sim/DebugConsoleSim.h"

namespace {
// Formats three ints through FormatDecimal into a buffer of Size, then checks that a guard byte
// one past the end is intact and that the returned length matches the terminated string.
std::string Format3(UINTN Size, const char *Format, int A, int B, int C) {
  std::vector<CHAR8> Buffer(Size + 1, '#');  // one guard byte past the end
  UINTN Length = FormatDecimal(Buffer.data(), Size, Format, A, B, C);
  EXPECT_EQ(Buffer[Size], '#') << "wrote past the buffer";
  // A zero-size buffer gets no terminator and length 0.
  if (Size == 0) {
    EXPECT_EQ(Length, 0u);
    return "";
  }
  EXPECT_EQ(Length, std::strlen(Buffer.data()));
  return std::string(Buffer.data(), Length);
}

// Only %d converts, taking the values in order; %% becomes one percent sign; other sequences and a
// trailing % are copied as they stand.
TEST(DecimalFormat, ConvertsValuesInOrderAndCopiesTheRest) {
  const struct {
    const char *Format;
    int A, B, C;
    const char *Expected;
  } Cases[] = {
      {"\nInvalid Cpu type.\n", 1, 2, 3, "\nInvalid Cpu type.\n"},
      {"%d", 0, 0, 0, "0"},
      {"a%db%dc%d", 7, 42, 1234567890, "a7b42c1234567890"},
      {"%d %d", -5, INT_MIN, 0, "-5 -2147483648"},
      {"%d", INT_MAX, 0, 0, "2147483647"},
      {"100%% %d", 9, 0, 0, "100% 9"},
      {"%x %s %d", 3, 0, 0, "%x %s 3"},  // no conversion but %d
      {"end %", 1, 0, 0, "end %"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Format);
    EXPECT_EQ(Format3(64, Case.Format, Case.A, Case.B, Case.C), Case.Expected);
  }
}

TEST(DecimalFormat, TruncatesToTheBufferAndAlwaysTerminates) {
  // Six bytes hold five characters plus the terminator, so 1234 is cut to "123".
  EXPECT_EQ(Format3(6, "ab%dcd", 1234, 0, 0), "ab123");
  EXPECT_EQ(Format3(1, "%d", 5, 0, 0), "");
  EXPECT_EQ(Format3(0, "%d", 5, 0, 0), "");
}

TEST(DecimalFormat, CsrFatalErrorWritesOneWholeMessage) {
  SimDebugConsoleClear();
  // All five values go into one message, written to the console in a single call.
  CsrFatalError(0x1000,
                "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d "
                "and Box Instance %d. \n",
                255, 0, 0, 20, 255);
  EXPECT_EQ(SimDebugConsoleWrites(),
            std::vector<std::string>{"\nInvalid Functional Block 255 accessed for CPUType 0 "
                                     "CPUIndex 0 Box Type 20 and Box Instance 255. \n"});
}
}  // namespace
