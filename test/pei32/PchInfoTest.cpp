// PCH identification by the LPC bridge's device ID, read through the
// module's register access layer, and the two classification caches.
#include <gtest/gtest.h>

#include "PeiBoard.h"
#include "pch/PchInfo.h"
#include "test/BoardFacts.h"

namespace {
class PchInfoTest : public PeiBoardTest {
 protected:
  size_t IdReads() const { return AccessesOf(kLpcDeviceIdRegister); }
};

TEST_F(PchInfoTest, ClassifiesDeviceIds) {
  struct {
    uint16_t Id;
    PCH_FAMILY Family;
    PCH_CLASS Class;
  } const Cases[] = {
      // The server set, both ranges with their ends.
      {0xA1C0, PchFamilyServer, PchClassServer},
      {0xA1C6, PchFamilyServer, PchClassServer},
      {0xA1CA, PchFamilyServer, PchClassServer},
      {0xA1CF, PchFamilyServer, PchClassServer},
      {0xA240, PchFamilyServer, PchClassServer},
      {0xA243, PchFamilyServer, PchClassServer},
      {0xA24F, PchFamilyServer, PchClassServer},
      // Just outside them.
      {0xA1BF, PchFamilyOther, PchClassOther},
      {0xA1D0, PchFamilyOther, PchClassOther},
      {0xA23F, PchFamilyOther, PchClassOther},
      {0xA250, PchFamilyOther, PchClassOther},
      // The low-power set: a family of its own, not of the server class.
      {0x9D40, PchFamilyLowPower, PchClassOther},
      {0x9D41, PchFamilyLowPower, PchClassOther},
      {0x9D42, PchFamilyLowPower, PchClassOther},
      {0x9D43, PchFamilyLowPower, PchClassOther},
      {0x9D46, PchFamilyLowPower, PchClassOther},
      {0x9D48, PchFamilyLowPower, PchClassOther},
      // Its gaps and neighbours.
      {0x9D44, PchFamilyOther, PchClassOther},
      {0x9D45, PchFamilyOther, PchClassOther},
      {0x9D47, PchFamilyOther, PchClassOther},
      {0x9D49, PchFamilyOther, PchClassOther},
      {0x9D3F, PchFamilyOther, PchClassOther},
      {0x0000, PchFamilyOther, PchClassOther},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Id);
    InstallPch(Case.Id);
    mPchFamily = PchFamilyOther;
    mPchClass = PchClassOther;
    EXPECT_EQ(GetPchFamily(), Case.Family);
    EXPECT_EQ(GetPchClass(), Case.Class);
  }
}

TEST_F(PchInfoTest, DeviceIdIsOneWordReadAtTheLpcBridge) {
  InstallPch(kServerLpcId);
  EXPECT_EQ(ReadLpcDeviceId(), kServerLpcId);
  std::vector<SimAccess> Expected = {Rd(kLpcDeviceIdRegister, 2, kServerLpcId)};
  EXPECT_EQ(Sim.Trace(), Expected);
}

TEST_F(PchInfoTest, RecognisedServerPchIsReadOncePerCache) {
  InstallPch(0xA1C1);
  EXPECT_EQ(GetPchFamily(), PchFamilyServer);
  EXPECT_EQ(GetPchClass(), PchClassServer);
  EXPECT_EQ(IdReads(), 2u) << "each cache reads the ID itself";

  // Once made, the classification stays whatever the device answers now.
  Sim.Poke16(kLpcDeviceIdRegister, 0x9D41);
  EXPECT_EQ(GetPchFamily(), PchFamilyServer);
  EXPECT_EQ(GetPchClass(), PchClassServer);
  EXPECT_EQ(IdReads(), 2u);
}

TEST_F(PchInfoTest, LowPowerFamilyIsCachedWhileItsClassIsReadEveryTime) {
  InstallPch(0x9D48);
  EXPECT_EQ(GetPchFamily(), PchFamilyLowPower);
  EXPECT_EQ(IdReads(), 1u);
  EXPECT_EQ(GetPchFamily(), PchFamilyLowPower);
  EXPECT_EQ(IdReads(), 1u);

  for (size_t Call = 1; Call <= 3; Call++) {
    EXPECT_EQ(GetPchClass(), PchClassOther);
    EXPECT_EQ(IdReads(), 1u + Call);
  }
}

TEST_F(PchInfoTest, AbsentBridgeReadsAllOnesAndIsAskedAgain) {
  // No LPC bridge: configuration space answers 0xFFFF.
  EXPECT_EQ(GetPchFamily(), PchFamilyOther);
  EXPECT_EQ(GetPchClass(), PchClassOther);
  EXPECT_EQ(IdReads(), 2u);

  // A bridge that answers later is then recognised.
  InstallPch(0xA245);
  EXPECT_EQ(GetPchFamily(), PchFamilyServer);
  EXPECT_EQ(GetPchClass(), PchClassServer);
  EXPECT_EQ(IdReads(), 4u);
}

TEST_F(PchInfoTest, DeviceIdFollowsThePublishedSegmentTable) {
  constexpr uint64_t kWindow = 0xC0000000;
  SEGMENT_TABLE<1> Table = {{SEGMENT_TABLE_SIGNATURE, 32, {}}, {{kWindow, 0, 0, 255, 0}}};
  Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = &Table;
  Sim.MapEcam(kWindow);
  Sim.AddFunction(kWindow, 0, 31, 0, 0x8086, 0xA1C8);

  EXPECT_EQ(ReadLpcDeviceId(), 0xA1C8);
  std::vector<SimAccess> Expected = {Rd(kWindow + 0xF8002, 2, 0xA1C8)};
  EXPECT_EQ(Sim.Trace(), Expected);
}

// A segment 0 the module cannot address yields no address: no ID is read
// and the PCH is unrecognised. A zero base is no window even where memory
// at 0 holds what looks like an LPC bridge (the legacy BIOS area at 0xF8000).
TEST_F(PchInfoTest, NoAddressReadsNothingAndMeansUnrecognised) {
  const struct {
    const char *Name;
    UINT64 Segment0;  // the published entry's base
    UINT64 Token;     // TOKEN_PCIE_BASE
  } Cases[] = {
      {"base above 4 GiB", 0x100000000ull, kSegment0Window},
      {"base 0, token 0", 0, 0},
      {"base 0, token with a zero low half", 0, 0x100000000ull},
  };
  Sim.MapEcam(0, 1);
  Sim.AddFunction(0, 0, 31, 0, 0x8086, kServerLpcId);
  InstallPch(kServerLpcId);
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    mPchFamily = PchFamilyOther;
    mPchClass = PchClassOther;
    Sim.ClearTrace();
    SEGMENT_TABLE<1> Table = {{SEGMENT_TABLE_SIGNATURE, 32, {}}, {{Case.Segment0, 0, 0, 255, 0}}};
    Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = &Table;
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = Case.Token;

    EXPECT_EQ(ReadLpcDeviceId(), 0xFFFF);
    EXPECT_EQ(GetPchFamily(), PchFamilyOther);
    EXPECT_EQ(GetPchClass(), PchClassOther);
    EXPECT_TRUE(Sim.Trace().empty());
  }
}
}  // namespace
