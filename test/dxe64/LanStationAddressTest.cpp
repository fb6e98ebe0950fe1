// Slot 4: finding the LAN below the published bridge and reading both
// functions' presence and station addresses.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DxeFixture.h"
#include "test/BoardFacts.h"

namespace {
// Runs GetLanStationAddresses and GetPcieConfigAddress on a simulated platform and checks each
// access in its trace. The LanTest fixture binds the services, clears the trace, and builds a
// bridge and LAN functions in simulated configuration space and register memory. ProbedBuses and
// RecordReads pick the bus probes and the presence reads out of the trace. Parameterized suites
// cover how the root-port token and a socket's bus map locate the bridge, which bus below it holds
// the LAN, how BAR 0 gives the register base, and the command write. Later tests make the
// register-access protocol refuse records and check what is then touched.
constexpr uint64_t kEcamSize = 256ull << 20;

// An access counts as configuration space only inside the 256 MiB from kEcam. The first comparison
// keeps addresses below kEcam out before the unsigned difference could wrap.
bool InEcam(const SimAccess &Access) {
  return Access.Address >= kEcam && Access.Address - kEcam < kEcamSize;
}

constexpr uint64_t Cfg(unsigned Bus, unsigned Device, unsigned Function, unsigned Offset) {
  return SimPlatform::Ecam(kEcam, Bus, Device, Function, Offset);
}

class LanTest : public DxeTest {
 protected:
  // Clearing after BindServices leaves only the accesses made by the code under test, which index
  // checks such as Trace()[0] rely on.
  LanTest() {
    BindServices();
    Sim.ClearTrace();
  }

  // Secondary and subordinate bus numbers go at offsets 0x19 and 0x1A. Giving both the same value
  // leaves one bus below the bridge, so nothing is probed.
  void AddBridge(unsigned Bus, unsigned Device, unsigned Function, uint8_t Secondary,
                 uint8_t Subordinate) {
    Sim.AddFunction(kEcam, Bus, Device, Function);
    Sim.Poke8(Cfg(Bus, Device, Function, 0x19), Secondary);
    Sim.Poke8(Cfg(Bus, Device, Function, 0x1A), Subordinate);
  }

  // A LAN function with its BAR registers and the station address at the
  // BAR's register block.
  void AddLanFunction(unsigned Bus, unsigned Function, uint32_t Bar0, uint32_t Bar1, uint64_t Base,
                      const std::array<uint8_t, 6> &Mac) {
    Sim.AddFunction(kEcam, Bus, 0, Function, 0x8086, 0x37D2);
    Sim.Poke32(Cfg(Bus, 0, Function, 0x10), Bar0);
    Sim.Poke32(Cfg(Bus, 0, Function, 0x14), Bar1);
    // The page is filled with 0x5A, so a read at any offset other than the six written below
    // returns 0x5A instead of an address byte.
    Sim.MapRam(Base + 0x1E2000, 0x1000, 0x5A);
    // Address bytes 0 to 3 sit at 0x1E2120 to 0x1E2123, and bytes 4 and 5 at 0x1E2140 and
    // 0x1E2141.
    for (unsigned Index = 0; Index < 4; Index++) {
      Sim.Poke8(Base + 0x1E2120 + Index, Mac[Index]);
    }
    Sim.Poke8(Base + 0x1E2140, Mac[4]);
    Sim.Poke8(Base + 0x1E2141, Mac[5]);
  }

  // Buses read with the 8-bit probe of the vendor ID's low byte.
  std::vector<unsigned> ProbedBuses() const {
    std::vector<unsigned> Buses;
    for (const SimAccess &Access : Sim.Trace()) {
      uint64_t Offset = Access.Address - kEcam;
      // Low 20 offset bits zero means device 0, function 0, offset 0 of some bus, and the bits
      // above give the bus; offset 0x01900000 is recorded as bus 0x19.
      if (InEcam(Access) && !Access.Write && Access.Width == 1 && (Offset & 0xFFFFF) == 0) {
        Buses.push_back((unsigned)(Offset >> 20));
      }
    }
    return Buses;
  }

  // The bus whose functions the records were read from.
  std::vector<uint64_t> RecordReads() const {
    std::vector<uint64_t> Reads;
    for (const SimAccess &Access : Sim.Trace()) {
      // Four-byte reads at offset 0 of any function: the vendor and device dword, one read per
      // presence check.
      if (InEcam(Access) && !Access.Write && Access.Width == 4 &&
          ((Access.Address - kEcam) & 0xFFF) == 0) {
        Reads.push_back(Access.Address);
      }
    }
    return Reads;
  }

  // In First, byte 3 is presence and bytes 4 to 9 the address. In Second, byte 0 is presence and
  // bytes 1 to 6 the address. Other bytes must keep what the caller put there.
  UINT8 First[12] = {};
  UINT8 Second[9] = {};
};

constexpr std::array<uint8_t, 6> kMac0 = {0xA0, 0x36, 0x9F, 0x12, 0x34, 0x56};
constexpr std::array<uint8_t, 6> kMac1 = {0xA0, 0x36, 0x9F, 0x12, 0x34, 0x57};

// ---- Where the bridge is ----

struct BusMapCase {
  const char *Name;
  uint32_t Token;  // TOKEN_LAN_ROOT_PORT
  UINTN MapToken;  // 0: no bus map may be read
  // Value the case's MapToken reads; every other bus map token reads all ones.
  uint64_t Map;
  unsigned Bus, Device, Function;  // where the bridge must be looked for
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const BusMapCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class LanBusMapTest : public LanTest, public testing::WithParamInterface<BusMapCase> {};

// Bytes 0 to 5: 0x11 .. 0x66; bit 56 and byte 6 vary by case.
constexpr uint64_t kMap = 0x0000665544332211ull;
// Bit 56 makes stack 1 use byte 3 of the map and allows the device swap.
constexpr uint64_t kAlternate = 1ull << 56;
// Bits 57 to 63, set only to show that they are ignored.
constexpr uint64_t kAboveAlternate = 0x7Full << 57;
// Places a revision in byte 6; Revision(3) is 0x0003000000000000.
constexpr uint64_t Revision(uint64_t Value) { return Value << 48; }

TEST_P(LanBusMapTest, FindsTheBridgeThroughTheSocketsBusMap) {
  const BusMapCase &Case = GetParam();
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = Case.Token;
  for (UINTN Token : kPlatformBusMapTokens) {
    // Because the other map tokens read all ones, reading the wrong socket's map would move the
    // bridge and fail the trace checks.
    Pcd.Tokens64[Token] = Token == Case.MapToken ? Case.Map : 0xFFFFFFFFFFFFFFFFull;
  }
  // With secondary and subordinate both 0x50, the LAN is read from bus 0x50 without probing.
  AddBridge(Case.Bus, Case.Device, Case.Function, 0x50, 0x50);
  AddLanFunction(0x50, 0, 0xD0000000, 0, 0xD0000000, kMac0);

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  ASSERT_GE(Sim.Trace().size(), 2u);
  // These are the first two accesses, subordinate before secondary, so placing the bridge costs no
  // configuration reads.
  EXPECT_EQ(Sim.Trace()[0], Rd(Cfg(Case.Bus, Case.Device, Case.Function, 0x1A), 1, 0x50));
  EXPECT_EQ(Sim.Trace()[1], Rd(Cfg(Case.Bus, Case.Device, Case.Function, 0x19), 1, 0x50));
  EXPECT_EQ(First[3], 1) << "the LAN below the bridge was not found";
  // The token is read as 32 bits and a map as 64 bits, the map only for a socket that has one; no
  // other PCD read may occur.
  std::vector<FakePcdProtocol::Read> Reads = {{PLATFORM_TOKEN_LAN_ROOT_PORT, 32}};
  if (Case.MapToken != 0) {
    Reads.push_back({Case.MapToken, 64});
  }
  EXPECT_EQ(Pcd.Reads, Reads);
}

// Token layout in these cases: byte 0 is device times 8 plus function, byte 1 the bus, byte 2
// socket then stack nibble. Socket3Stack5's 0x00350811 gives device 2, function 1, bus 0x08, plus
// byte 5 (0x66): bus 0x6E. In BusCarryIsLost, 0xF0 plus byte 4 (0x55) is 0x145 and only 0x45
// remains. Alternate stack 1 takes byte 3 (0x44); devices 0 and 2, and 1 and 3, swap only for
// function 0, token bus 0 and revision below 4.
INSTANTIATE_TEST_SUITE_P(
    Tokens, LanBusMapTest,
    testing::Values(
        // No bus map: the bridge is where the token says.
        BusMapCase{"SocketZeroAsGiven", 0x00021A0A, 0, 0, 0x1A, 1, 2},
        BusMapCase{"SocketFive", 0x00501A0A, 0, 0, 0x1A, 1, 2},
        BusMapCase{"SocketFifteen", 0x00F01A0A, 0, 0, 0x1A, 1, 2},
        BusMapCase{"StackSix", 0x00161A0A, 0, 0, 0x1A, 1, 2},
        BusMapCase{"StackFifteen", 0x001F1A0A, 0, 0, 0x1A, 1, 2},
        // Byte k of the socket's map is added to the bus.
        BusMapCase{"Socket1Stack0", 0x00100810, 0x6F, kMap, 0x19, 2, 0},
        BusMapCase{"Socket2Stack2", 0x00220810, 0x5B, kMap, 0x3B, 2, 0},
        BusMapCase{"Socket3Stack5", 0x00350811, 0x07, kMap, 0x6E, 2, 1},
        BusMapCase{"Socket4Stack1", 0x00410000, 0x30, kMap | Revision(3), 0x22, 0, 0},
        BusMapCase{"TopByteNotRead", 0xFF100810, 0x6F, kMap, 0x19, 2, 0},
        BusMapCase{"BusCarryIsLost", 0x0044F018, 0x30, kMap, 0x45, 3, 0},
        // Bit 56 with stack 1: byte 3, and the device swap below revision 4.
        BusMapCase{"AlternateSwapsDevice0To2", 0x00110000, 0x6F, kMap | kAlternate | Revision(3),
                   0x44, 2, 0},
        BusMapCase{"AlternateSwapsDevice1To3", 0x00110008, 0x6F, kMap | kAlternate, 0x44, 3, 0},
        BusMapCase{"AlternateSwapsDevice2To0", 0x00110010, 0x6F, kMap | kAlternate | Revision(2),
                   0x44, 0, 0},
        BusMapCase{"AlternateSwapsDevice3To1", 0x00110018, 0x6F, kMap | kAlternate | Revision(3),
                   0x44, 1, 0},
        BusMapCase{"AlternateRevision4NoSwap", 0x00110000, 0x6F, kMap | kAlternate | Revision(4),
                   0x44, 0, 0},
        BusMapCase{"AlternateFunction1NoSwap", 0x00110009, 0x6F, kMap | kAlternate, 0x44, 1, 1},
        BusMapCase{"AlternateOtherBusNoSwap", 0x00110500, 0x6F, kMap | kAlternate, 0x49, 0, 0},
        BusMapCase{"AlternateStack0UsesByte0", 0x00100000, 0x6F, kMap | kAlternate, 0x11, 0, 0},
        BusMapCase{"AlternateStack2UsesByte2", 0x00120010, 0x6F, kMap | kAlternate, 0x33, 2, 0},
        // Bits 63 to 57 are not read: without bit 56, stack 1 is byte 1, no swap.
        BusMapCase{"Bits57To63NotAlternate", 0x00110000, 0x6F, kMap | kAboveAlternate | Revision(3),
                   0x22, 0, 0}),
    [](const testing::TestParamInfo<BusMapCase> &Info) { return Info.param.Name; });

// ---- Which bus below the bridge ----

struct ProbeCase {
  const char *Name;
  uint8_t Secondary, Subordinate;
  std::vector<unsigned> Answering;  // buses with a function 0 at device 0
  // Buses expected to be probed, highest first, in order.
  std::vector<unsigned> Probed;
  // Bus whose functions 0 and 1 are expected to be read.
  unsigned LanBus;
};

void PrintTo(const ProbeCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class LanProbeTest : public LanTest, public testing::WithParamInterface<ProbeCase> {};

TEST_P(LanProbeTest, TakesTheHighestAnsweringBusAboveTheSecondary) {
  const ProbeCase &Case = GetParam();
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;  // 0:1c.0, no bus map
  AddBridge(0, 0x1C, 0, Case.Secondary, Case.Subordinate);
  for (unsigned Bus : Case.Answering) {
    AddLanFunction(Bus, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  }

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  EXPECT_EQ(ProbedBuses(), Case.Probed);
  std::vector<uint64_t> Expected = {Cfg(Case.LanBus, 0, 0, 0), Cfg(Case.LanBus, 0, 1, 0)};
  EXPECT_EQ(RecordReads(), Expected);
}

// The cases fit a walk down from the subordinate while above the secondary, stopping at the first
// bus that answers. With 0x18 to 0x1A and none answering, 0x1A and 0x19 are probed and 0x18 is
// used untested. With the subordinate below the secondary, 0x10 is used without a probe.
INSTANTIATE_TEST_SUITE_P(
    Buses, LanProbeTest,
    testing::Values(ProbeCase{"MiddleBusAnswers", 0x18, 0x1A, {0x19}, {0x1A, 0x19}, 0x19},
                    ProbeCase{"TopBusAnswers", 0x18, 0x1A, {0x19, 0x1A}, {0x1A}, 0x1A},
                    ProbeCase{"NoneAnswersSecondaryNotProbed", 0x18, 0x1A, {}, {0x1A, 0x19}, 0x18},
                    ProbeCase{"OnlySecondaryAnswers", 0x18, 0x1A, {0x18}, {0x1A, 0x19}, 0x18},
                    ProbeCase{"DownToBusOne", 0x00, 0x03, {}, {0x03, 0x02, 0x01}, 0x00},
                    ProbeCase{"SingleBusNoProbe", 0x20, 0x20, {}, {}, 0x20},
                    ProbeCase{"SubordinateBelowSecondary", 0x20, 0x10, {0x10}, {}, 0x10}),
    [](const testing::TestParamInfo<ProbeCase> &Info) { return Info.param.Name; });

TEST_F(LanTest, AbsentBridgeReadsBothRecordsFromBusFF) {
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;  // nothing at 0:1c.0
  memset(First, 0xEE, sizeof(First));
  memset(Second, 0xEE, sizeof(Second));

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  // The empty slot reads 0xFF for both bus numbers, giving the single bus 0xFF with no probe. Both
  // function dwords read all ones and count as absent, and no write follows.
  std::vector<SimAccess> Expected = {
      Rd(Cfg(0, 0x1C, 0, 0x1A), 1, 0xFF), Rd(Cfg(0, 0x1C, 0, 0x19), 1, 0xFF),
      Rd(Cfg(0xFF, 0, 0, 0), 4, 0xFFFFFFFF), Rd(Cfg(0xFF, 0, 1, 0), 4, 0xFFFFFFFF)};
  EXPECT_EQ(Sim.Trace(), Expected);
  EXPECT_TRUE(Sim.Writes().empty());
  EXPECT_EQ(First[3], 0);
  EXPECT_EQ(Second[0], 0);
}

// ---- What is read from each function ----

struct BarCase {
  const char *Name;
  uint32_t Bar0, Bar1;
  uint64_t Base;
  // Whether BAR 1 must also be read, as the high 32 bits of the base.
  bool ReadsUpperHalf;
};

void PrintTo(const BarCase &Case, std::ostream *Stream) { *Stream << Case.Name; }

class LanBarTest : public LanTest, public testing::WithParamInterface<BarCase> {};

TEST_P(LanBarTest, ReadsTheStationAddressThroughBarZero) {
  const BarCase &Case = GetParam();
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  AddLanFunction(0x30, 0, Case.Bar0, Case.Bar1, Case.Base, kMac0);

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  // The 8-byte window covers BAR 0 and BAR 1, so a stray BAR 1 read for a 32-bit BAR shows up
  // here.
  std::vector<SimAccess> Header = Sim.TraceIn(Cfg(0x30, 0, 0, 0x10), 8);
  std::vector<SimAccess> ExpectedHeader = {Rd(Cfg(0x30, 0, 0, 0x10), 4, Case.Bar0)};
  if (Case.ReadsUpperHalf) {
    ExpectedHeader.push_back(Rd(Cfg(0x30, 0, 0, 0x14), 4, Case.Bar1));
  }
  EXPECT_EQ(Header, ExpectedHeader);
  // Exactly six byte reads in this order; any other read in the page would land on 0x5A filler and
  // show here.
  std::vector<SimAccess> Registers = {
      Rd(Case.Base + 0x1E2120, 1, kMac0[0]), Rd(Case.Base + 0x1E2121, 1, kMac0[1]),
      Rd(Case.Base + 0x1E2122, 1, kMac0[2]), Rd(Case.Base + 0x1E2123, 1, kMac0[3]),
      Rd(Case.Base + 0x1E2140, 1, kMac0[4]), Rd(Case.Base + 0x1E2141, 1, kMac0[5])};
  EXPECT_EQ(Sim.TraceIn(Case.Base + 0x1E2000, 0x1000), Registers);
  EXPECT_EQ(First[3], 1);
  EXPECT_EQ(std::vector<uint8_t>(First + 4, First + 10),
            std::vector<uint8_t>(kMac0.begin(), kMac0.end()));
}

// Only bits 2 and 1 of BAR 0 equal to 10 make it 64-bit, and the low four bits are masked off.
// Memory64BothHalves: 0xA0000004 with BAR 1 0x00000001 gives 0x1A0000000. ReservedTypeIs32Bit has
// 11 and is read as 32-bit.
INSTANTIATE_TEST_SUITE_P(
    Bars, LanBarTest,
    testing::Values(BarCase{"Memory32", 0xF7A00000, 0xFFFFFFFF, 0xF7A00000, false},
                    BarCase{"Memory32Prefetchable", 0xF7A00008, 0xFFFFFFFF, 0xF7A00000, false},
                    BarCase{"Memory32Below1MiBType", 0x000C0002, 0xFFFFFFFF, 0x000C0000, false},
                    BarCase{"ReservedTypeIs32Bit", 0xF7A00006, 0xFFFFFFFF, 0xF7A00000, false},
                    BarCase{"Bit0NotExamined", 0xF7A00001, 0xFFFFFFFF, 0xF7A00000, false},
                    BarCase{"Memory64Above4GiB", 0x0000000C, 0x00000038, 0x3800000000ull, true},
                    BarCase{"Memory64BothHalves", 0xA0000004, 0x00000001, 0x1A0000000ull, true},
                    BarCase{"Memory64Below4GiB", 0xF7A0000C, 0x00000000, 0xF7A00000, true},
                    BarCase{"Memory64Bit0NotExamined", 0x00000005, 0x00000038, 0x3800000000ull,
                            true}),
    [](const testing::TestParamInfo<BarCase> &Info) { return Info.param.Name; });

TEST_F(LanTest, BarWhoseRegistersWouldWrapReadsNoStationAddress) {
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  // A 64-bit BAR 0xA0 bytes below the top: the registers would wrap to
  // 0x1E2080, which is ordinary memory here.
  Sim.AddFunction(kEcam, 0x30, 0, 0, 0x8086, 0x37D2);
  // 0x64 has bits 2 and 1 at 10, so with BAR 1 all ones the masked base is 0xFFFFFFFFFFFFFF60.
  Sim.Poke32(Cfg(0x30, 0, 0, 0x10), 0xFFFFFF64);
  Sim.Poke32(Cfg(0x30, 0, 0, 0x14), 0xFFFFFFFF);
  Sim.MapRam(0x1E2000, 0x1000, 0x5A);
  std::memset(First, 0xEE, sizeof(First));

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  EXPECT_TRUE(Sim.TraceIn(0x1E2000, 0x1000).empty());
  // The function still counts as present; the first five address bytes are zeroed and the sixth
  // keeps the 0xEE filler.
  EXPECT_EQ(First[3], 1);
  EXPECT_EQ(std::vector<uint8_t>(First + 4, First + 9), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(First[9], 0xEE);
}

struct CommandCase {
  uint8_t Before;
  uint8_t After;
};

// The command byte before and after, as the test's name says it.
std::string CommandName(const CommandCase &Case) {
  char Name[32];
  snprintf(Name, sizeof(Name), "From0x%02XTo0x%02X", Case.Before, Case.After);
  return Name;
}

void PrintTo(const CommandCase &Case, std::ostream *Stream) { *Stream << CommandName(Case); }

class LanCommandTest : public LanTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(LanCommandTest, SetsMemoryAndBusMasterWithOneByteWrite) {
  const CommandCase &Case = GetParam();
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  AddLanFunction(0x30, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  // Bytes 0x05 to 0x07 hold values that must survive, so a write wider than one byte would show in
  // Peek32.
  Sim.Poke8(Cfg(0x30, 0, 0, 0x04), Case.Before);
  Sim.Poke8(Cfg(0x30, 0, 0, 0x05), 0x05);
  Sim.Poke16(Cfg(0x30, 0, 0, 0x06), 0x0010);

  GetLanStationAddresses(First, Second);

  // One byte read then one byte write, even for 0xFF where nothing changes. Bits 1 and 2 are ORed
  // in: 0x41 becomes 0x47.
  std::vector<SimAccess> Expected = {Rd(Cfg(0x30, 0, 0, 0x04), 1, Case.Before),
                                     Wr(Cfg(0x30, 0, 0, 0x04), 1, Case.After)};
  EXPECT_EQ(Sim.TraceIn(Cfg(0x30, 0, 0, 0x04), 4), Expected);
  EXPECT_EQ(Sim.Peek32(Cfg(0x30, 0, 0, 0x04)), 0x00100500u | Case.After);
}

INSTANTIATE_TEST_SUITE_P(Command, LanCommandTest,
                         testing::Values(CommandCase{0x00, 0x06}, CommandCase{0x41, 0x47},
                                         CommandCase{0x02, 0x06}, CommandCase{0xFF, 0xFF}),
                         [](const testing::TestParamInfo<CommandCase> &Info) {
                           return CommandName(Info.param);
                         });

TEST_F(LanTest, FillsBothRecordsAndLeavesTheCallersOtherBytes) {
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  AddLanFunction(0x30, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  AddLanFunction(0x30, 1, 0xD0400000, 0, 0xD0400000, kMac1);
  memset(First, 0xEE, sizeof(First));
  memset(Second, 0xEE, sizeof(Second));

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  // First's bytes 0 to 2 and 10 to 11, and Second's 7 to 8, keep the caller's 0xEE.
  std::vector<uint8_t> ExpectedFirst = {0xEE, 0xEE, 0xEE, 1};
  ExpectedFirst.insert(ExpectedFirst.end(), kMac0.begin(), kMac0.end());
  ExpectedFirst.insert(ExpectedFirst.end(), {0xEE, 0xEE});
  EXPECT_EQ(std::vector<uint8_t>(First, First + sizeof(First)), ExpectedFirst);
  std::vector<uint8_t> ExpectedSecond = {1};
  ExpectedSecond.insert(ExpectedSecond.end(), kMac1.begin(), kMac1.end());
  ExpectedSecond.insert(ExpectedSecond.end(), {0xEE, 0xEE});
  EXPECT_EQ(std::vector<uint8_t>(Second, Second + sizeof(Second)), ExpectedSecond);
}

// An absent function clears presence and five address bytes; the sixth
// keeps what the caller left there.
TEST_F(LanTest, AbsentFunctionOneClearsSixBytesOnly) {
  Pcd.Tokens32[PLATFORM_TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  AddLanFunction(0x30, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  memset(Second, 0xEE, sizeof(Second));

  GetLanStationAddresses(First, Second);

  EXPECT_EQ(std::vector<uint8_t>(Second, Second + sizeof(Second)),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xEE, 0xEE, 0xEE}));
  // The window starts after the offset-0 dword taken by the presence read and runs to the end of
  // the function's 4 KiB.
  EXPECT_TRUE(Sim.TraceIn(Cfg(0x30, 0, 1, 0x04), 0x1000 - 4).empty())
      << "nothing but the presence read may touch an absent function";
}

// ---- A platform that answers address 0: no register, never memory at 0 ----

constexpr UINT32 RecordBus(const REGISTER_ADDRESS &Record) {
  // Location has the configuration-address layout: bus in bits 20 to 27, function in bits 12 to
  // 14.
  return (Record.Location >> 20) & 0xFF;
}
constexpr UINT32 RecordFunction(const REGISTER_ADDRESS &Record) {
  return (Record.Location >> 12) & 0x7;
}

TEST_F(LanTest, PlatformThatPlacesNothingTouchesNoMemoryAndReportsBothAbsent) {
  Pcd.Tokens32[TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  AddLanFunction(0x30, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  // Memory at 0 that would pass for a bridge, a bus and a LAN function.
  Sim.MapRam(0, 0x1000, 0x04);
  // Every record is refused, so not even the bridge may be read. The RAM mapped at 0 would catch a
  // read made through a refused record.
  RegisterAccess.Unplaced = [](const REGISTER_ADDRESS &) { return true; };
  memset(First, 0xEE, sizeof(First));
  memset(Second, 0xEE, sizeof(Second));

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  EXPECT_EQ(Sim.Trace(), std::vector<SimAccess>{});
  // Records exist while the trace is empty: addresses were requested, but none were used.
  EXPECT_FALSE(RegisterAccess.Records.empty());
  // Both functions must read as absent, with presence and address bytes zeroed.
  EXPECT_EQ(std::vector<uint8_t>(First + 3, First + 9), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(std::vector<uint8_t>(Second, Second + 6), std::vector<uint8_t>(6, 0));
}

TEST_F(LanTest, UnplacedBusAndFunctionReadAsAbsent) {
  Pcd.Tokens32[TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x18, 0x1A);
  // Bus 0x1A answers in the window but the platform cannot place it; the
  // LAN on bus 0x19 has function 0 placed and function 1 not.
  AddLanFunction(0x1A, 0, 0xD0400000, 0, 0xD0400000, kMac1);
  AddLanFunction(0x19, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  AddLanFunction(0x19, 1, 0xD0800000, 0, 0xD0800000, kMac1);
  Sim.MapRam(0, 0x1000, 0x04);
  // Every bus 0x1A record and function 1 of bus 0x19 are refused. A refused probe counts as no
  // answer, so 0x19 is the only bus probed and used.
  RegisterAccess.Unplaced = [](const REGISTER_ADDRESS &Record) {
    return RecordBus(Record) == 0x1A || (RecordBus(Record) == 0x19 && RecordFunction(Record) == 1);
  };
  memset(Second, 0xEE, sizeof(Second));

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  EXPECT_TRUE(Sim.TraceIn(0, 0x1000).empty());
  EXPECT_EQ(ProbedBuses(), std::vector<unsigned>{0x19});
  EXPECT_EQ(First[3], 1);
  EXPECT_EQ(std::vector<uint8_t>(First + 4, First + 10),
            std::vector<uint8_t>(kMac0.begin(), kMac0.end()));
  // Function 1 is absent: six bytes are zeroed and the seventh keeps 0xEE.
  EXPECT_EQ(std::vector<uint8_t>(Second, Second + 7),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xEE}));
  EXPECT_TRUE(Sim.TraceIn(Cfg(0x19, 0, 1, 0), 0x1000).empty());
}

// Function 0 is placed except for its command register: the record is read
// and no write is made anywhere.
TEST_F(LanTest, UnplacedCommandRegisterTakesNoWrite) {
  Pcd.Tokens32[TOKEN_LAN_ROOT_PORT] = 0x00E0;
  AddBridge(0, 0x1C, 0, 0x30, 0x30);
  AddLanFunction(0x30, 0, 0xD0000000, 0, 0xD0000000, kMac0);
  Sim.MapRam(0, 0x1000, 0x04);
  // Only the command register at offset 0x04 of bus 0x30 is refused; the presence and BAR reads
  // still go through.
  RegisterAccess.Unplaced = [](const REGISTER_ADDRESS &Record) {
    return RecordBus(Record) == 0x30 && (Record.Location & 0xFFF) == 0x04;
  };

  EXPECT_EQ(GetLanStationAddresses(First, Second), EFI_SUCCESS);

  EXPECT_TRUE(Sim.Writes().empty());
  EXPECT_TRUE(Sim.TraceIn(0, 0x1000).empty());
  EXPECT_EQ(First[3], 1);
  EXPECT_EQ(std::vector<uint8_t>(First + 4, First + 10),
            std::vector<uint8_t>(kMac0.begin(), kMac0.end()));
}

TEST_F(LanTest, ConfigurationAddressesComeFromTheProtocolModuloFieldWidths) {
  // Each field is masked to its width: bus 0x1FF to 0xFF, device 0x3F to 0x1F, function 0xF to 7,
  // offset 0x1FFF to 0xFFF, giving 0x0FFFFFFF.
  EXPECT_EQ(GetPcieConfigAddress(0x1FF, 0x3F, 0xF, 0x1FFF), kEcam + 0x0FFFFFFF);
  EXPECT_EQ(GetPcieConfigAddress(0x12, 0x03, 0x5, 0x0A4), Cfg(0x12, 3, 5, 0xA4));
  ASSERT_EQ(RegisterAccess.Records.size(), 2u);
  EXPECT_EQ(RegisterAccess.Records[0].Location, 0x0FFFFFFFu);
  // Bus 0x12 shifted by 20, device 3 by 15 and function 5 by 12, plus 0xA4: 0x01200000 + 0x18000 +
  // 0x5000 + 0xA4.
  EXPECT_EQ(RegisterAccess.Records[1].Location, 0x0121D0A4u);
  for (const REGISTER_ADDRESS &Record : RegisterAccess.Records) {
    EXPECT_EQ(Record.SegmentNumber, 0u);
    EXPECT_EQ(Record.ElementCount, 0u);
    EXPECT_EQ(Record.AccessFlags, 0x200u);
    EXPECT_EQ(Record.Context, 0u);
  }
}
}  // namespace
