// Class 2 records: box rules, the per-socket topology, the one-entry cache
// and every refusal with the text it writes to the debug console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimPlatform.h"
#include "fakes/pei/FakePei.h"
#include "pei32/CsrTestContext.h"
#include "register_access/CsrTranslate.h"
#include "register_access/RegisterAccess.h"
#include "test/sim/DebugConsoleSim.h"

namespace {
// Sentinel for outputs that a refusal must leave unwritten; it fits in the 32-bit UINTN that this
// code runs with.
constexpr UINTN kUntouched = 0xDEADBEEF;

// Fixture for class 2 (CSR) records. SetUp clears the debug console, so each test sees only its
// own writes. Context persists across loop iterations inside a test, so a loop that changes a
// topology field must set that field in every iteration.
class CsrTranslateTest : public testing::Test {
 protected:
  // No token is set: a resolve that reads the configuration database, or
  // touches hardware, fails the test.
  void SetUp() override { SimDebugConsoleClear(); }

  // Resolves through the dispatch table rather than a direct call: the row index is
  // REGISTER_OP_RESOLVE times REGISTER_CLASS_COUNT, and the column is the CSR class.
  EFI_STATUS Resolve(REGISTER_ADDRESS *Record, UINTN *Result) {
    return mRegisterOpTable[REGISTER_OP_RESOLVE * REGISTER_CLASS_COUNT + REGISTER_CLASS_CSR]
        .Resolve(0, 0, Record, Result);
  }

  // The address that resolving Name gives; fails the test on any refusal.
  UINTN AddressOf(const CsrName &Name) {
    // The record carries the context's address. Without one, the resolve refuses outright (see
    // RecordWithoutContextIsRefusedWithoutReport).
    REGISTER_ADDRESS Record = CsrRecord(Name, Context.Address());
    UINTN Result = kUntouched;
    EXPECT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
    return Result;
  }

  // Sim traces hardware accesses and Pei logs configuration-database reads; the translation tests
  // expect both to stay empty.
  SimPlatform Sim;
  FakePei Pei;
  // Holds the topology (CPU type, group size, present-socket mask, bus rows), the per-socket
  // segment bases and the one-entry translation cache.
  CsrTestContext Context;
};

// Any socket other than 0 maps to socket 1's window; the cases here use only sockets 0 and 1.
uint64_t SocketEcam(unsigned Socket) { return Socket == 0 ? kSocket0Ecam : kSocket1Ecam; }

// Expected bus, device and function for one name. The address is then built from the socket's
// window and the name's own offset.
struct TranslateCase {
  CsrName Name;
  unsigned Bus;
  unsigned Device;
  unsigned Function;
};

// One case per box-type rule, each checked against the ECAM address SimPlatform builds. The
// topology is left at the fixture's defaults, so group size and bus rows come from CsrTestContext.
TEST_F(CsrTranslateTest, EveryBoxTypeFindsItsBusDeviceAndFunction) {
  const TranslateCase Cases[] = {
      {{0, 0, 5, 0, 0x040}, 0x21, 8, 0},  // CHA: functional block not used
      {{0, 8, 0, 0}, 0x21, 9, 0},         // eight instances per device
      {{2, 26, 0, 1}, 0x31, 23, 2},
      {{0, 13, 0, 1, 0x040}, 0x31, 9, 5},
      {{1, 27, 0, 0, 0x100}, 0x21, 17, 3},
      {{2, 9, 0, 0}, 0x21, 21, 1},
      {{3, 0, 3, 0}, 0x21, 29, 3},
      {{4, 0, 2, 1, 0x084}, 0x31, 30, 2},
      {{5, 0, 7, 0}, 0x21, 31, 7},
      {{6, 1, 1, 0}, 0x22, 9, 1},
      {{7, 0, 0, 0}, 0x22, 10, 0},
      {{7, 1, 1, 0}, 0x22, 10, 5},
      {{7, 2, 1, 0}, 0x22, 11, 1},  // entry [2 mod 3] plus block
      {{7, 0, 2, 0}, 0x22, 10, 4},  // the first block with function 4
      {{7, 4, 0, 0}, 0x22, 12, 4},
      {{7, 5, 3, 0}, 0x22, 13, 4},  // blocks 2 and up: function 4
      {{7, 6, 0, 0}, 0x22, 0, 0},   // instances past 5: device 0
      {{8, 4, 2, 0}, 0x22, 23, 5},  // block 2 adds 3
      {{8, 2, 1, 1}, 0x32, 22, 5},
      {{9, 2, 3, 0}, 0x23, 16, 3},
      {{10, 1, 2, 0}, 0x23, 18, 6},  // instance 1 adds 4
      {{10, 0, 3, 1}, 0x33, 18, 3},
      {{11, 3, 0, 0}, 0x22, 12, 2},
      {{11, 7, 1, 0}, 0x22, 0, 7},
      {{12, 4, 2, 1}, 0x33, 21, 7},
      {{12, 0, 1, 0}, 0x23, 22, 1},
      {{12, 1, 2, 0}, 0x23, 21, 3},
      {{12, 2, 0, 0}, 0x23, 22, 4},  // instance 2 adds 4
      {{12, 3, 1, 1}, 0x33, 23, 1},
      {{13, 3, 0, 0}, 0x20, 0, 0},
      {{14, 20, 0, 1, 0x010}, 0x35, 3, 0},
      {{14, 0, 0, 1, 0x010}, 0x30, 0, 0},
      {{14, 5, 0, 0}, 0x22, 0, 0},
      {{15, 1, 0, 0}, 0x21, 0, 0},
      {{15, 20, 0, 1}, 0x35, 0, 0},
      {{16, 99, 7, 0}, 0x20, 4, 7},  // instance not used
      {{17, 5, 5, 0}, 0x25, 5, 6},
      {{18, 6, 0, 0}, 0x22, 7, 1},  // block 0: grouped like box type 14
      {{18, 20, 0, 0}, 0x25, 7, 3},
      {{18, 9, 3, 0}, 0x20, 7, 7},
      {{18, 5, 2, 1}, 0x35, 7, 7},
      {{18, 7, 4, 0}, 0x00, 7, 4},  // blocks 2 and 4 past instance 5: bus 0
      {{18, 6, 2, 1}, 0x00, 7, 7},  // the first instance past the bus numbers
      {{18, 6, 4, 0}, 0x00, 7, 4},
      {{18, 3, 5, 0}, 0x20, 7, 4},   // the last block
      {{18, 20, 1, 1}, 0x30, 7, 0},  // the last instance, on a block of its own
      {{18, 20, 3, 0}, 0x20, 7, 7},
      {{19, 0, 2, 0}, 0x20, 8, 2},
      {{20, 0, 3, 1, 0x060}, 0x30, 16, 0},
  };
  // The unary plus in the trace promotes the narrow name fields, so gtest prints them as numbers
  // rather than characters.
  for (const TranslateCase &Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "box " << +Case.Name.BoxType << " instance " << +Case.Name.BoxInstance
                 << " block " << +Case.Name.FunctionalBlock << " socket " << +Case.Name.SocketId);
    EXPECT_EQ(AddressOf(Case.Name),
              SimPlatform::Ecam(SocketEcam(Case.Name.SocketId), Case.Bus, Case.Device,
                                Case.Function, Case.Name.CsrOffset));
  }
  // A successful translation writes nothing, touches no hardware and reads no configuration
  // database; everything comes from the context.
  EXPECT_TRUE(SimDebugConsoleWrites().empty());
  EXPECT_TRUE(Sim.Trace().empty());
  EXPECT_TRUE(Pei.PcdReads.empty());
}

// Absolute addresses, so a shared error in SimPlatform::Ecam and the code cannot cancel out. Under
// the ECAM layout, 0x8218B100 is socket 0's window plus bus 0x21 shifted 20 (0x02100000), device
// 17 shifted 15 (0x88000), function 3 shifted 12 (0x3000) and offset 0x100.
TEST_F(CsrTranslateTest, WorkedExamplesResolveToTheirAddresses) {
  EXPECT_EQ(AddressOf({4, 0, 2, 1, 0x084}), 0x931F2084u);
  EXPECT_EQ(AddressOf({1, 27, 0, 0, 0x100}), 0x8218B100u);
  EXPECT_EQ(AddressOf({14, 20, 0, 1, 0x010}), 0x93518010u);
  EXPECT_EQ(AddressOf({20, 0, 0, 1, 0x060}), 0x93080060u);
}

// The resolve writes the record's width into bits 11..8 of AccessFlags and leaves the class bits
// and all higher bits alone.
TEST_F(CsrTranslateTest, ResolveRewritesWidthAndKeepsTheRestOfTheFlags) {
  REGISTER_ADDRESS Record = CsrRecord({4, 0, 2, 1, 0x084, 2}, Context.Address(), 0);
  Record.AccessFlags |= 0xABC00000;  // bits above the width code stay as given
  UINTN Result = kUntouched;
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  // 0xABC00000 survives above, and 0x202 is width 2 in bits 11..8 over the class byte.
  EXPECT_EQ(Record.AccessFlags, 0xABC00202u);
  EXPECT_EQ(Record.Location, 0x04024084u);

  Record = CsrRecord({4, 0, 2, 1, 0x084, 1}, Context.Address(), 0xF);
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  // Whatever width code the flags held beforehand, the record's own width 1 replaces it, giving
  // 0x102.
  EXPECT_EQ(Record.AccessFlags, 0x102u);

  // Only bits 11..8 change: every other bit of the flags, set, stays set.
  const struct {
    UINT32 Flags;
    uint8_t CsrWidth;
    UINT32 Expected;
  } Cases[] = {{0xFF, 2, 0x2FF}, {0xFFFFFFFF, 2, 0xFFFFF2FF}, {0xFFFFFFFF, 0, 0xFFFFF0FF}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << Case.Flags);
    Record = CsrRecord({4, 0, 2, 1, 0x084, Case.CsrWidth}, Context.Address());
    Record.AccessFlags = Case.Flags;
    ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
    EXPECT_EQ(Record.AccessFlags, Case.Expected);
  }
}

// The defaults (CPU type 0, group size 3, sockets 0 and 1 present) are the topology most cases
// need, so each case spells out only what it changes.
struct FailureCase {
  const char *Label;
  CsrName Name;
  const char *Message;
  uint8_t CpuType = 0;
  uint8_t GroupSize = 3;
  uint32_t SocketMask = 0x3;
};

// Each refusal returns EFI_INVALID_PARAMETER and writes exactly one console message, for the first
// check that fails. The 255/socket 5 case shows the socket check runs before the box-type check.
TEST_F(CsrTranslateTest, RefusedRecordsReportTheirFirstFailureOnce) {
  const FailureCase Cases[] = {
      {"FPGA socket without FPGA", {20, 0, 0, 0}, "\nInvalid Socket Id 0. \n"},
      {"absent socket", {4, 0, 0, 2}, "\nInvalid Socket Id 2. \n"},
      {"socket beyond the masks", {4, 0, 0, 32}, "\nInvalid Socket Id 32. \n", 0, 3, 0xFFFFFFFF},
      {"socket without bus numbers", {4, 0, 0, 6}, "\nInvalid Socket Id 6. \n", 0, 3, 0xFFFFFFFF},
      {"socket without bus numbers before box type",
       {21, 0, 0, 6},
       "\nInvalid Socket Id 6. \n",
       0,
       3,
       0xFFFFFFFF},
      {"box type 21", {21, 0, 0, 0}, "\nInvalid BoxType 21. \n"},
      {"box type 255, bad socket first", {255, 0, 0, 5}, "\nInvalid Socket Id 5. \n"},
      {"IIO PCIE instance 21", {14, 21, 0, 1}, "\nInvalid IIO_PCIE BoxInstance 21. \n"},
      {"IIO DFX block 0 instance 21", {18, 21, 0, 0}, "\nInvalid IIO_PCIE BoxInstance 21. \n"},
      {"NTB instance 0", {15, 0, 0, 0}, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance 0. \n"},
      {"NTB instance 21", {15, 21, 0, 0}, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance 21. \n"},
      {"VTD instance 6", {17, 6, 0, 0}, "\nInvalid BOX_IIO_VTD BoxInstance 6. \n"},
      {"IIO DFX block 6", {18, 0, 6, 0}, "\nInvalid BoxType 18, Functional block 6. \n"},
      {"CHA instance 28", {0, 28, 0, 0}, "\nInvalid CHA Box Instance Number 28. \n"},
      {"CHA box 1 instance 28", {1, 28, 0, 0}, "\nInvalid CHA Box Instance Number 28. \n"},
      {"CHA box 2 instance 28", {2, 28, 0, 1}, "\nInvalid CHA Box Instance Number 28. \n"},
      {"CHA on CPU type 1", {2, 5, 0, 0}, "\nInvalid CHA Box Instance Number 5. \n", 1},
      {"CHABC instance 1", {3, 1, 0, 0}, "\nInvalid CHABC Box Instance Number 1. \n"},
      {"PCU on CPU type 1", {4, 0, 0, 1}, "\nInvalid PCU Box Instance Number 0. \n", 1},
      {"VCU instance 1", {5, 1, 0, 0}, "\nInvalid VCU Box Instance Number 1. \n"},
      {"M2MEM instance 2", {6, 2, 0, 0}, "\nInvalid M2MEM Box Instance Number 2. \n"},
      {"box 7 on CPU type 1", {7, 0, 0, 0}, "\nInvalid Cpu type.\n", 1},
      {"KTI on CPU type 1", {9, 0, 0, 0}, "\nInvalid Cpu type.\n", 1},
      {"box 12 on CPU type 1", {12, 0, 0, 0}, "\nInvalid Cpu type.\n", 1},
      {"KTI instance 3", {9, 3, 0, 0}, "\nInvalid KTI Box Instance Number 3. \n"},
      {"box 12 instance 5", {12, 5, 0, 0}, "\nInvalid KTI Box Instance Number 5. \n"},
      {"box 10 instance 2", {10, 2, 0, 0}, "\nInvalid Box instance.\n"},
      {"DMI instance 4", {13, 4, 0, 0}, "\nInvalid IIO PCIE DMI Box Instance Number 4. \n"},
      {"IIO PCIE on CPU type 1", {14, 3, 0, 0}, "\nInvalid IIO PCIE Box Instance Number 3. \n", 1},
      {"NTB on CPU type 1", {15, 1, 0, 0}, "\nInvalid IIO PCIE Box Instance Number 1. \n", 1},
      {"IIO CB on CPU type 1", {16, 7, 0, 0}, "\nInvalid IIO CB Box Instance Number 7. \n", 1},
      {"IIO VTD on CPU type 1", {17, 2, 0, 0}, "\nInvalid IIO VTD Box Instance Number 2. \n", 1},
      {"IIO DFX on CPU type 1", {18, 0, 1, 0}, "\nInvalid IIO DFX Box Instance Number 0. \n", 1},
      // Block 0 never reads the function table, so only the device lookup
      // can see the CPU type.
      {"IIO DFX block 0 on CPU type 1",
       {18, 4, 0, 0},
       "\nInvalid IIO DFX Box Instance Number 4. \n",
       1},
      {"IIO DFX block 2 instance 21",
       {18, 21, 2, 0},
       "\nInvalid IIO DFX Box Instance Number 21. \n"},
      {"Ubox instance 1", {19, 1, 0, 0}, "\nInvalid Ubox Instance Number 1. \n"},
      {"FPGA instance 1", {20, 1, 0, 1}, "\nInvalid FPGA Instance number 1. \n"},
      {"box 8 past device 31",
       {8, 30, 0, 0},
       "\nInvalid Device 32 accessed for Box Type 8 and Box Instance 30. \n"},
      {"CHABC block 4",
       {3, 0, 4, 0},
       "\nInvalid Functional Block 4 accessed for CPUType 0 CPUIndex 0 Box Type 3 and Box "
       "Instance 0. \n"},
      {"VCU block 8",
       {5, 0, 8, 0},
       "\nInvalid Functional Block 8 accessed for CPUType 0 CPUIndex 0 Box Type 5 and Box "
       "Instance 0. \n"},
      {"box 10 instance 1 block 4",
       {10, 1, 4, 0},
       "\nInvalid Functional Block 4 accessed for CPUType 0 CPUIndex 0 Box Type 10 and Box "
       "Instance 1. \n"},
      {"box 11 entry plus block past 7",
       {11, 1, 2, 0},
       "\nInvalid Functional Block 2 accessed for CPUType 0 CPUIndex 0 Box Type 11 and Box "
       "Instance 1. \n"},
      {"box 7 column without entry",
       {7, 6, 0, 0},
       "\nInvalid Functional Block 0 accessed for CPUType 0 CPUIndex 0 Box Type 7 and Box "
       "Instance 6. \n",
       0,
       8},
      {"box 8 group size 0", {8, 0, 0, 0}, "\nInvalid InstanceGroupSize 0. \n", 0, 0},
      {"box 7 group size 9", {7, 0, 0, 0}, "\nInvalid InstanceGroupSize 9. \n", 0, 9},
      {"box 11 group size 0", {11, 0, 1, 0}, "\nInvalid InstanceGroupSize 0. \n", 0, 0},
  };
  for (const FailureCase &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    SimDebugConsoleClear();
    // All three topology fields are reset on every iteration, because an earlier case's CPU type
    // or mask would otherwise leak into the next one.
    Context.Topology().CPUType = Case.CpuType;
    Context.Topology().InstanceGroupSize = Case.GroupSize;
    Context.Topology().SocketPresentMask = Case.SocketMask;
    // Sentinel cache words that no translation would produce; seeing them unchanged proves a
    // refusal neither fills nor clears the cache.
    Context.SetCache(0x11111000, 0x22222222, 0x33333000);
    REGISTER_ADDRESS Record = CsrRecord(Case.Name, Context.Address());
    UINTN Result = kUntouched;

    EXPECT_EQ(Resolve(&Record, &Result), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SimDebugConsoleWrites(), std::vector<std::string>{Case.Message});
    // The output is written only on success.
    EXPECT_EQ(Result, kUntouched);
    EXPECT_EQ(Context.CacheLocation(), 0x11111000u);
    EXPECT_EQ(Context.CacheInstance(), 0x22222222u);
    EXPECT_EQ(Context.CachePage(), 0x33333000u);
  }
  // Checked once after the loop: no refusal reaches the hardware.
  EXPECT_TRUE(Sim.Trace().empty());
}

// Refusals that the translation order never reaches, asked of the lookups
// themselves.
enum class Lookup { Device, Function };
// One direct lookup call: which lookup, the name parts it takes, the CPU type to set, and the one
// message expected.
struct LookupFailureCase {
  Lookup Which;
  uint8_t BoxType;
  uint8_t BoxInstance;
  uint8_t FunctionalBlock;
  uint8_t CpuType;
  const char *Message;
};

// Each lookup refuses with one message and leaves its output byte as the sentinel 0xA5.
TEST_F(CsrTranslateTest, LookupsRefuseWhatTheyCannotNameAndKeepTheirOutput) {
  const LookupFailureCase Cases[] = {
      {Lookup::Device, 21, 0, 0, 0, "\nInvalid Box Type 21. \n"},
      {Lookup::Function, 21, 0, 0, 0, "\nInvalid Box Type 21. \n"},
      {Lookup::Function, 18, 3, 6, 0, "\nInvalid IIO DFX Box Instance Number 3. \n"},
      {Lookup::Function, 18, 21, 1, 0, "\nInvalid IIO DFX Box Instance Number 21. \n"},
      {Lookup::Function, 20, 1, 0, 0, "\nInvalid FPGA Box Instance Number 1. \n"},
      // No function table row exists for another CPU type.
      {Lookup::Function, 4, 0, 0, 1,
       "\nInvalid Functional Block 0 accessed for CPUType 1 CPUIndex 0 Box Type 4 and Box "
       "Instance 0. \n"},
  };
  for (const LookupFailureCase &Case : Cases) {
    SCOPED_TRACE(testing::Message() << (Case.Which == Lookup::Device ? "device" : "function")
                                    << " lookup, box " << +Case.BoxType);
    SimDebugConsoleClear();
    Context.Topology().CPUType = Case.CpuType;
    // 0xA5 is not a valid result for any case here, so an unchanged value proves nothing was
    // stored.
    UINT8 Output = 0xA5;
    EFI_STATUS Status = Case.Which == Lookup::Device
                            ? LookupCsrDevice(Context.Address(), Case.BoxType, Case.BoxInstance,
                                              Case.FunctionalBlock, &Context.Topology(), &Output)
                            : LookupCsrFunction(Context.Address(), Case.BoxType, Case.BoxInstance,
                                                Case.FunctionalBlock, &Context.Topology(), &Output);
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Output, 0xA5);
    EXPECT_EQ(SimDebugConsoleWrites(), std::vector<std::string>{Case.Message});
  }
}

// Blocks 2 and 4 of box type 18 past the six bus numbers store bus 0 over
// whatever the caller's variable held.
TEST_F(CsrTranslateTest, Box18Blocks2And4PastTheBusNumbersStoreBusZero) {
  // Instance 5 still has a bus number (0x35), while instances 6 and 20 lie past the six. For
  // blocks 2 and 4 the lookup then succeeds and overwrites the caller's 0xA5 with 0.
  const struct {
    uint8_t BoxInstance;
    uint8_t FunctionalBlock;
    UINT8 Bus;
  } Cases[] = {
      {5, 2, 0x35}, {5, 4, 0x35}, {6, 2, 0x00}, {6, 4, 0x00}, {20, 2, 0x00}, {20, 4, 0x00},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "instance " << +Case.BoxInstance << " block " << +Case.FunctionalBlock);
    UINT8 Bus = 0xA5;
    EXPECT_EQ(LookupCsrBus(Context.Address(), 1, CsrBoxIioDfx, Case.BoxInstance,
                           Case.FunctionalBlock, &Context.Topology(), &Bus),
              EFI_SUCCESS);
    EXPECT_EQ(Bus, Case.Bus);
  }
  // These zero-bus results are not refusals, so no message is written.
  EXPECT_TRUE(SimDebugConsoleWrites().empty());
}

// Every entry of the function table, reached through the function lookup:
// the column is the functional block, or for box types 7, 8 and 11 the
// instance modulo InstanceGroupSize (8 here, so every column exists).
TEST_F(CsrTranslateTest, FunctionLookupReachesEveryTableEntry) {
  // Marks a column the lookup must refuse, with one message and the output left alone.
  constexpr uint8_t X = 0xFF;  // refused
  const struct {
    uint8_t BoxType;
    uint8_t Function[8];
  } Rows[] = {
      {3, {0, 1, 2, 3, X, X, X, X}},  {4, {0, 1, 2, 3, 4, 5, 6, 7}},
      {5, {0, 1, 2, 3, 4, 5, 6, 7}},  {6, {0, 1, X, X, X, X, X, X}},
      {7, {0, 4, 0, 0, 4, 0, X, X}},  {8, {0, 2, 4, 0, 2, 4, X, X}},
      {9, {0, 1, 2, 3, X, X, X, X}},  {10, {0, 1, 2, 3, X, X, X, X}},
      {11, {2, 6, 2, 2, 6, 2, X, X}}, {12, {0, 1, 3, X, X, X, X, X}},
      {13, {0, X, X, X, X, X, X, X}}, {14, {0, X, X, X, X, X, X, X}},
      {15, {0, X, X, X, X, X, X, X}}, {16, {0, 1, 2, 3, 4, 5, 6, 7}},
      {17, {0, 1, 2, 4, 5, 6, X, X}}, {18, {0, 0, 7, 7, 4, 4, X, X}},
      {19, {0, 1, 2, X, X, X, X, X}},
  };
  // A group size of 8 makes instance modulo 8 equal to the column for columns 0 to 7, so grouped
  // boxes reach every column directly.
  Context.Topology().InstanceGroupSize = 8;
  for (const auto &Row : Rows) {
    // For box types 7, 8 and 11 the column travels as the instance with block 0. Every other box
    // type passes the column as the block with instance 0.
    bool Grouped = Row.BoxType == 7 || Row.BoxType == 8 || Row.BoxType == 11;
    for (uint8_t Column = 0; Column < 8; Column++) {
      SCOPED_TRACE(testing::Message() << "box " << +Row.BoxType << " column " << +Column);
      SimDebugConsoleClear();
      UINT8 Function = 0xA5;
      EFI_STATUS Status = LookupCsrFunction(Context.Address(), Row.BoxType, Grouped ? Column : 0,
                                            Grouped ? 0 : Column, &Context.Topology(), &Function);
      if (Row.Function[Column] == X) {
        EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
        EXPECT_EQ(Function, 0xA5);
        // Counted rather than matched: each refusal writes exactly one message, whatever its text.
        EXPECT_EQ(SimDebugConsoleWrites().size(), 1u);
      } else {
        EXPECT_EQ(Status, EFI_SUCCESS);
        EXPECT_EQ(Function, Row.Function[Column]);
        EXPECT_TRUE(SimDebugConsoleWrites().empty());
      }
    }
  }
  // No row exists for another CPU type: every entry the lookup would take
  // from the table is refused, and nothing past the table is read.
  for (uint8_t CpuType : {1, 2, 255}) {
    // Only CPU type 0 has a table row, so each of these types is refused at the table.
    Context.Topology().CPUType = CpuType;
    for (const auto &Row : Rows) {
      bool Grouped = Row.BoxType == 7 || Row.BoxType == 8 || Row.BoxType == 11;
      for (uint8_t Column = 0; Column < 8; Column++) {
        // Box 18 block 0 is skipped because it is answered without a function-table read.
        if (Row.BoxType == 18 && Column == 0) {
          continue;  // block 0 takes its function from the instance
        }
        uint8_t Instance = Grouped ? Column : 0;
        uint8_t Block = Grouped ? 0 : Column;
        SCOPED_TRACE(testing::Message() << "CPU type " << +CpuType << " box " << +Row.BoxType
                                        << " column " << +Column);
        SimDebugConsoleClear();
        UINT8 Function = 0xA5;
        EXPECT_EQ(LookupCsrFunction(Context.Address(), Row.BoxType, Instance, Block,
                                    &Context.Topology(), &Function),
                  EFI_INVALID_PARAMETER);
        EXPECT_EQ(Function, 0xA5);
        // Box 18 fails its instance check for any other CPU type before the table, naming instance
        // 0. Every other box reports the block and instance it asked for.
        std::string Expected = Row.BoxType == 18
                                   ? "\nInvalid IIO DFX Box Instance Number 0. \n"
                                   : "\nInvalid Functional Block " + std::to_string(Block) +
                                         " accessed for CPUType " + std::to_string(CpuType) +
                                         " CPUIndex 0 Box Type " + std::to_string(Row.BoxType) +
                                         " and Box Instance " + std::to_string(Instance) + ". \n";
        EXPECT_EQ(SimDebugConsoleWrites(), std::vector<std::string>{Expected});
      }
    }
  }
  // Restores CPU type 0 so the group-size check below reads the only row.
  Context.Topology().CPUType = 0;

  // With a group size of 3, instance 3 of box type 11 is column 0 again.
  Context.Topology().InstanceGroupSize = 3;
  // Worked example: instance 3 modulo 3 is column 0, and box 11's column 0 holds function 2.
  UINT8 Function = 0xA5;
  EXPECT_EQ(LookupCsrFunction(Context.Address(), 11, 3, 0, &Context.Topology(), &Function),
            EFI_SUCCESS);
  EXPECT_EQ(Function, 2);
}

// The cache key is the location's page plus the record's second word; the cached value is the
// translated page. While disabled, every resolve translates afresh and refills the cache.
TEST_F(CsrTranslateTest, CacheFollowsTheTranslationsAndAnswersWhileEnabled) {
  // Filled while disabled.
  REGISTER_ADDRESS Record = CsrRecord({4, 0, 2, 1, 0x084, 2}, Context.Address(), 0);
  // 0x931F2084 is socket 1's window with bus 0x31, device 30, function 2 and offset 0x084.
  UINTN Result = kUntouched;
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 0x931F2084u);
  // The key keeps only the page bits of the location (0x04024084 becomes 0x04024000). The instance
  // word 0x100 is the record's second word, which puts socket 1 in its upper byte.
  EXPECT_EQ(Context.CacheLocation(), 0x04024000u);
  EXPECT_EQ(Context.CacheInstance(), 0x00000100u);
  EXPECT_EQ(Context.CachePage(), 0x931F2000u);

  // Still disabled: a matching key translates afresh and refills.
  Context.Topology().BusRow[1][1] = 0x77;
  // Same page, same width and same instance word: the key matches, but with the cache off the new
  // bus 0x77 is used, giving 0x977F2088.
  Record = CsrRecord({4, 0, 2, 1, 0x088, 2}, Context.Address(), 0);
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 0x977F2088u);

  // Enabled: the stored page answers, although the bus number changed back
  // and the segment base moved.
  Context.SetCacheEnable(1);
  // Bus and window are changed back, so a fresh translation would give 0x931F208C; getting
  // 0x977F208C proves the stored page answered.
  Context.Topology().BusRow[1][1] = 0x31;
  Context.SetSegmentBase(1, 0xA0000000);
  Record = CsrRecord({4, 0, 2, 1, 0x08C, 2}, Context.Address(), 0);
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 0x977F208Cu);
  // A cache hit still rewrites the width bits of the flags.
  EXPECT_EQ(Record.AccessFlags, 0x202u);  // rewritten on a hit too
  EXPECT_EQ(Context.CachePage(), 0x977F2000u);
  // Puts socket 1's window back, so the miss below translates to the original page.
  Context.SetSegmentBase(1, kSocket1Ecam);

  // The width is part of the key: another width misses.
  Record = CsrRecord({4, 0, 2, 1, 0x08C, 1}, Context.Address(), 0);
  // Width 1 changes the location's page bits (0x04022000 instead of 0x04024000), so the lookup
  // misses and translates afresh.
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 0x931F208Cu);
  EXPECT_EQ(Record.AccessFlags, 0x102u);
  EXPECT_EQ(Context.CacheLocation(), 0x04022000u);
  EXPECT_EQ(Context.CachePage(), 0x931F2000u);
  EXPECT_TRUE(SimDebugConsoleWrites().empty());
}

// Cache enabled throughout. Each case seeds key 0x04024000 with a page, 0x12345000, that no
// translation gives: a 0x12345 result means a hit, and anything else means a miss.
TEST_F(CsrTranslateTest, CacheKeyCoversTheWholeSecondWordOfTheRecord) {
  Context.SetCacheEnable(1);
  const struct {
    const char *Label;
    uint32_t CachedWord;
    uint32_t Location;
    uint32_t SecondWord;
    UINTN Expected;
  } Cases[] = {
      {"same key", 0x00000100, 0x04024084, 0x00000100, 0x12345084},
      {"same key, bytes 6 and 7 set", 0xBEEF0100, 0x04024084, 0xBEEF0100, 0x12345084},
      {"bytes 6 and 7 differ", 0x00000100, 0x04024084, 0x00010100, 0x931F2084},
      {"bytes 6 and 7 only cached", 0xFFFF0100, 0x04024084, 0x00000100, 0x931F2084},
      {"instance differs", 0x00000100, 0x04024084, 0x00000000, 0x821F2084},  // socket 0 now
      {"bit 12 differs", 0x00000100, 0x04025084, 0x00000100, 0x931F2084},
      {"odd offset, same key", 0x00000100, 0x04024085, 0x00000100, 0x12345085},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    // The seeded second word varies by case, to show that all 32 bits of it take part in the key.
    Context.SetCache(0x04024000, Case.CachedWord, 0x12345000);
    REGISTER_ADDRESS Record = {};
    Record.Location = Case.Location;
    // The record's second word is split across SegmentNumber (low 16 bits) and ElementCount (high
    // 16 bits), so ElementCount's bytes are part of the key too.
    Record.SegmentNumber = (UINT16)Case.SecondWord;
    Record.ElementCount = (UINT16)(Case.SecondWord >> 16);
    Record.AccessFlags = REGISTER_CLASS_CSR;
    Record.Context = Context.Address();
    UINTN Result = kUntouched;
    ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
    EXPECT_EQ(Result, Case.Expected);
    // A hit leaves the key; a miss refills all of it, over the old one.
    EXPECT_EQ(Context.CacheLocation(), Case.Location & 0xFFFFF000u);
    EXPECT_EQ(Context.CacheInstance(), Case.SecondWord);
    EXPECT_EQ(Context.CachePage(), Case.Expected & 0xFFFFF000u);
  }
}

// 0x0402C084 with flags 0x302 loses its whole lower 16 bits and the width nibble of the flags. The
// result is the page of socket 1's box 4 at offset 0.
TEST_F(CsrTranslateTest, RemapClearsOffsetWidthAndFlagOnce) {
  REGISTER_ADDRESS Record = {};
  Record.Location = 0x0402C084;
  Record.SegmentNumber = 0x0100;
  Record.AccessFlags = 0x302;
  Record.Context = Context.Address();
  UINTN Result = kUntouched;
  ASSERT_EQ(Resolve(&Record, &Result), EFI_SUCCESS);
  EXPECT_EQ(Record.Location, 0x04020000u);
  EXPECT_EQ(Record.AccessFlags, 0x002u);
  // Since the lower half is cleared before translating, the address carries offset 0.
  EXPECT_EQ(Result, 0x931F2000u);

  // Whatever the CPU type, only the upper half stays.
  EXPECT_EQ(RemapCsrLocation(Context.Address(), 0x0402FFFF, 7), 0x04020000u);
}

// A null context is refused before any remap, report or configuration-database read; Location and
// AccessFlags stay as CsrRecord built them.
TEST_F(CsrTranslateTest, RecordWithoutContextIsRefusedWithoutReport) {
  REGISTER_ADDRESS Record = CsrRecord({4, 0, 2, 1, 0x084, 3, true}, 0, 0);
  UINTN Result = kUntouched;
  EXPECT_EQ(Resolve(&Record, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result, kUntouched);
  EXPECT_EQ(Record.Location, 0x0402E084u);  // no context, no remap
  EXPECT_EQ(Record.AccessFlags, 0x302u);
  EXPECT_TRUE(SimDebugConsoleWrites().empty());
  EXPECT_TRUE(Pei.PcdReads.empty());
}

TEST_F(CsrTranslateTest, SegmentBaseRefusalsReportTheSocketAndDoNotRefill) {
  // Socket 4 passes the socket check but has no segment base in the context.
  Context.Topology().SocketPresentMask = 0x13;
  Context.Topology().BusRow[4][1] = 0x40;
  // Socket 1's base lies above 4 GiB.
  Context.SetSegmentBase(1, 0x100000000ull | kSocket1Ecam);
  // Sentinel cache, as in the refusal test: a segment-base refusal must not refill it.
  Context.SetCache(0x11111000, 0x22222222, 0x33333000);
  // The console is not cleared inside this loop, so both messages accumulate and are checked
  // together at the end.
  for (uint8_t Socket : {4, 1}) {
    SCOPED_TRACE(testing::Message() << "socket " << +Socket);
    REGISTER_ADDRESS Record = CsrRecord({4, 0, 2, Socket, 0x084}, Context.Address());
    UINTN Result = kUntouched;
    EXPECT_EQ(Resolve(&Record, &Result), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Result, kUntouched);
    EXPECT_EQ(Context.CacheLocation(), 0x11111000u);
    EXPECT_EQ(Context.CachePage(), 0x33333000u);
  }
  // Socket 0's window starts so high that bus 0x21 lies past 4 GiB.
  Context.SetSegmentBase(0, 0xFFF00000);
  // 0xFFF00000 plus bus 0x21 shifted 20 (0x02100000) exceeds 32 bits, so socket 0 is refused as
  // well.
  REGISTER_ADDRESS Record = CsrRecord({4, 0, 2, 0, 0x084}, Context.Address());
  UINTN Result = kUntouched;
  EXPECT_EQ(Resolve(&Record, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result, kUntouched);
  EXPECT_EQ(SimDebugConsoleWrites(),
            (std::vector<std::string>{"\nInvalid Socket Id 4. \n", "\nInvalid Socket Id 1. \n",
                                      "\nInvalid Socket Id 0. \n"}));
}

// ResolveRegister returns the address directly and returns 0 on refusal; the console still gets
// the refusal message.
TEST_F(CsrTranslateTest, DispatcherResolvesClassTwoThroughTheTable) {
  REGISTER_ADDRESS Record = CsrRecord({19, 0, 2, 1, 0x0F0, 0}, Context.Address(), 2);
  EXPECT_EQ(ResolveRegister(&Record), SimPlatform::Ecam(kSocket1Ecam, 0x30, 8, 2, 0x0F0));
  EXPECT_EQ(RegisterWidthCode(&Record), 0u);

  Record = CsrRecord({19, 1, 2, 1, 0x0F0, 0}, Context.Address(), 2);
  EXPECT_EQ(ResolveRegister(&Record), 0u);
  EXPECT_EQ(SimDebugConsoleWrites(),
            std::vector<std::string>{"\nInvalid Ubox Instance Number 1. \n"});
}
}  // namespace
