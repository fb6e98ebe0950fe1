// The debug console of host builds: each write is captured whole, so a test
// can tell one message from two.
#include "test/sim/DebugConsoleSim.h"

#include "hw/DebugConsole.h"

namespace {
std::vector<std::string> &Writes() {
  static std::vector<std::string> Captured;
  return Captured;
}
}  // namespace

VOID DebugConsoleWrite(CONST CHAR8 *Text, UINTN Length) { Writes().emplace_back(Text, Length); }

const std::vector<std::string> &SimDebugConsoleWrites() { return Writes(); }

void SimDebugConsoleClear() { Writes().clear(); }
