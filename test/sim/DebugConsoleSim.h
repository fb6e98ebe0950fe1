// Host builds: what the module wrote to the debug console, one entry per
// DebugConsoleWrite call, kept until a test clears it.
#pragma once

#include <string>
#include <vector>

const std::vector<std::string> &SimDebugConsoleWrites();
void SimDebugConsoleClear();
