// The simulated platform itself: what tests rely on when they read a trace.
#include <gtest/gtest.h>

#include "SimPlatform.h"
#include "hw/Mmio.h"

namespace {
constexpr uint64_t kEcam = 0x80000000;

TEST(SimPlatform, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
  SimPlatform Sim;
  Sim.MapEcam(kEcam);
  Sim.AddFunction(kEcam, 0, 31, 0, 0x8086, 0xA1C1);
  EXPECT_EQ(MmioRead16(SimPlatform::Ecam(kEcam, 0, 31, 0, 2)), 0xA1C1);
  EXPECT_EQ(MmioRead32(SimPlatform::Ecam(kEcam, 0, 31, 1, 0)), 0xFFFFFFFFu);
  MmioWrite8(SimPlatform::Ecam(kEcam, 0, 31, 1, 4), 0x06);
  EXPECT_EQ(MmioRead8(SimPlatform::Ecam(kEcam, 0, 31, 1, 4)), 0xFF);
}

TEST(SimPlatform, RecordsEveryAccessWithWidthAndValue) {
  SimPlatform Sim;
  Sim.MapRam(0x1000, 0x100);
  MmioWrite16(0x1010, 0xBEEF);
  MmioRead8(0x1011);
  MmioWrite64(0x1020, 0x1122334455667788ull);
  std::vector<SimAccess> Expected = {Wr(0x1010, 2, 0xBEEF), Rd(0x1011, 1, 0xBE),
                                     Wr(0x1020, 4, 0x55667788), Wr(0x1024, 4, 0x11223344)};
  EXPECT_EQ(Sim.Trace(), Expected);
}

// An 8-byte register is two 32-bit accesses, lower address first, for a read
// as for a write.
TEST(SimPlatform, SixtyFourBitReadIsTwoThirtyTwoBitReadsLowFirst) {
  SimPlatform Sim;
  Sim.MapRam(0x1000, 0x100);
  Sim.Poke(0x1020, 8, 0x1122334455667788ull);
  Sim.ClearTrace();
  EXPECT_EQ(MmioRead64(0x1020), 0x1122334455667788ull);
  std::vector<SimAccess> Expected = {Rd(0x1020, 4, 0x55667788), Rd(0x1024, 4, 0x11223344)};
  EXPECT_EQ(Sim.Trace(), Expected);
}

TEST(SimPlatform, AccessOutsideEveryWindowIsAFault) {
  SimPlatform Sim;
  Sim.MapRam(0x1000, 0x100);
  std::vector<SimAccess> Seen;
  // Setting a handler replaces the aborting default, so both faults are collected and the test
  // keeps running.
  Sim.SetFaultHandler([&](const SimAccess &Access) { Seen.push_back(Access); });
  // Offset 0xFE plus 4 bytes passes the window's end at 0x1100, so no window holds the whole
  // access and it reads as all ones.
  EXPECT_EQ(MmioRead32(0x10FE), 0xFFFFFFFFu);  // straddles the end
  MmioWrite8(0x2000, 1);
  ASSERT_EQ(Seen.size(), 2u);
  EXPECT_EQ(Seen[0], Rd(0x10FE, 4, 0xFFFFFFFF));
  EXPECT_EQ(Seen[1], Wr(0x2000, 1, 1));
}
}  // namespace
