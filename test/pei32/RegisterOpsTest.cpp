// Read, write and modify through mRegisterOpTable: the exact accesses each
// one makes, and that a refused request makes none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <cstring>
#include <string>
#include <vector>

#include "SegmentTable.h"
#include "SimPlatform.h"
#include "fakes/pei/FakePei.h"
#include "pei32/CsrTestContext.h"
#include "register_access/RegisterAccess.h"
#include "register_access/RegisterOps.h"
#include "test/BoardFacts.h"
#include "test/sim/DebugConsoleSim.h"

namespace {
constexpr uint64_t kSegment0Ecam = 0x80000000;  // the built-in template's segment 0
constexpr uint64_t kPcieBase = 0xF0000000;      // TOKEN_PCIE_BASE: every other segment

enum { Resolve, Read, Write, Modify };
// Each operation owns a run of REGISTER_CLASS_COUNT entries in mRegisterOpTable, so Op(Write,
// Class) picks entry 2 * REGISTER_CLASS_COUNT + Class, and Resolve takes the first run.
const REGISTER_OP &Op(unsigned Operation, unsigned Class) {
  return mRegisterOpTable[Operation * REGISTER_CLASS_COUNT + Class];
}

// The width code sits above the class bits in AccessFlags; Count is the element count the block
// class steps through, and Segment picks the window the resolve looks up.
REGISTER_ADDRESS PcieRecord(UINT32 Location, unsigned WidthCode,
                            unsigned Class = REGISTER_CLASS_PCIE, unsigned Count = 0,
                            unsigned Segment = 0) {
  REGISTER_ADDRESS Record = {};
  Record.Location = Location;
  Record.SegmentNumber = (UINT16)Segment;
  Record.ElementCount = (UINT16)Count;
  Record.AccessFlags = WidthCode << REGISTER_WIDTH_SHIFT | Class;
  return Record;
}

// Register 0x40 of bus 1, device 0, function 0 of segment 0; the bytes from
// it on hold 0x10, 0x11, 0x12, ...
constexpr UINT32 kRegLocation = PcieEcamOffset(1, 0, 0, 0x40);
// The absolute simulated address the traces expect: segment 0's window plus the record's Location.
constexpr uint64_t kReg = kSegment0Ecam + kRegLocation;

// Bytes that end where an unreadable page begins: reading one past the
// last of them faults, whatever the tree's sanitizers.
class GuardedBytes {
 public:
  // Maps two pages and makes the second one inaccessible, so Guard is the first byte that faults;
  // the destructor's 2 * (Guard - Start) is those two pages.
  GuardedBytes() {
    long Page = sysconf(_SC_PAGESIZE);
    Start = (uint8_t *)mmap(nullptr, 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                            -1, 0);
    EXPECT_NE(Start, MAP_FAILED);
    Guard = Start + Page;
    EXPECT_EQ(mprotect(Guard, Page, PROT_NONE), 0);
  }
  ~GuardedBytes() { munmap(Start, 2 * (Guard - Start)); }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;

  // The last Count bytes before the guard, holding Bytes.
  uint8_t *Last(const uint8_t *Bytes, size_t Count) {
    // Count must stay within one page; for Count 4 the bytes sit at Guard - 4 to Guard - 1, and
    // touching Guard itself faults.
    std::memcpy(Guard - Count, Bytes, Count);
    return Guard - Count;
  }

 private:
  uint8_t *Start;
  uint8_t *Guard;
};

// A page that keeps no store, as flash keeps none for a module running in
// place: the page is read-only; a store into it faults, runs once with the
// page writable and the processor single-stepping, and the page's bytes are
// then put back and the page made read-only again. Other faults are left
// to the default action.
class FlashPage {
 public:
  // The handlers act through the static Current, so only one FlashPage may be live at a time; the
  // old actions are kept for the destructor.
  FlashPage() {
    Size = (size_t)sysconf(_SC_PAGESIZE);
    Start =
        (uint8_t *)mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(Start, MAP_FAILED);
    Kept.resize(Size);
    struct sigaction Action = {};
    Action.sa_flags = SA_SIGINFO;
    Action.sa_sigaction = OnFault;
    EXPECT_EQ(sigaction(SIGSEGV, &Action, &OldFault), 0);
    Action.sa_sigaction = OnStep;
    EXPECT_EQ(sigaction(SIGTRAP, &Action, &OldStep), 0);
    Current = this;
  }
  // Handlers are put back before Current is cleared and the page unmapped, so no later fault
  // reaches OnFault with a freed page.
  ~FlashPage() {
    sigaction(SIGSEGV, &OldFault, nullptr);
    sigaction(SIGTRAP, &OldStep, nullptr);
    Current = nullptr;
    munmap(Start, Size);
  }
  FlashPage(const FlashPage &) = delete;
  FlashPage &operator=(const FlashPage &) = delete;

  // Record at the start of the page, which then keeps no store.
  REGISTER_ADDRESS *Hold(const REGISTER_ADDRESS &Record) {
    // The page is opened only to place Record; Kept snapshots it afterwards, and that snapshot is
    // what every dropped store is undone to.
    EXPECT_EQ(mprotect(Start, Size, PROT_READ | PROT_WRITE), 0);
    std::memcpy(Start, &Record, sizeof(Record));
    std::memcpy(Kept.data(), Start, Size);
    EXPECT_EQ(mprotect(Start, Size, PROT_READ), 0);
    // Each held record starts a fresh count of dropped stores.
    Stores = 0;
    return (REGISTER_ADDRESS *)Start;
  }
  unsigned StoresDropped() const { return Stores; }

 private:
  static constexpr int kFlags = REG_EFL;  // EFLAGS, in the 32- and 64-bit context alike
  static constexpr greg_t kTrapFlag = 0x100;

  // A fault inside the page opens it and sets the trap flag in the saved context, so the faulting
  // store runs again, completes, and then raises SIGTRAP. A fault anywhere else restores the
  // default action and returns, so the same access faults again and ends the process.
  static void OnFault(int, siginfo_t *Info, void *Context) {
    uint8_t *At = (uint8_t *)Info->si_addr;
    if (Current == nullptr || At < Current->Start || At >= Current->Start + Current->Size) {
      signal(SIGSEGV, SIG_DFL);  // the access runs again and ends the process
      return;
    }
    mprotect(Current->Start, Current->Size, PROT_READ | PROT_WRITE);
    ((ucontext_t *)Context)->uc_mcontext.gregs[kFlags] |= kTrapFlag;
  }
  // Runs after the one store completed: the snapshot puts back the page's bytes, the page is
  // closed again, the store is counted, and clearing the trap flag lets execution go on. Each
  // store in one call goes round this loop once.
  static void OnStep(int, siginfo_t *, void *Context) {
    std::memcpy(Current->Start, Current->Kept.data(), Current->Size);
    mprotect(Current->Start, Current->Size, PROT_READ);
    Current->Stores++;
    ((ucontext_t *)Context)->uc_mcontext.gregs[kFlags] &= ~kTrapFlag;
  }

  // The instance both handlers work on; only the constructor sets it and the destructor clears it.
  static inline FlashPage *Current = nullptr;
  uint8_t *Start;
  size_t Size;
  std::vector<uint8_t> Kept;
  unsigned Stores = 0;
  struct sigaction OldFault, OldStep;
};

class RegisterOpsTest : public testing::Test {
 protected:
  // Three ECAM windows are mapped, with one function under segment 0 (bus 1) and one at the last
  // bus, device and function of the kPcieBase window. The 32 bytes from kReg hold 0x10 + offset,
  // so each traced read value shows which bytes it hit.
  RegisterOpsTest() {
    Sim.MapEcam(kSegment0Ecam);
    Sim.MapEcam(kSocket1Ecam);
    Sim.MapEcam(kPcieBase);
    Sim.AddFunction(kSegment0Ecam, 1, 0, 0);
    Sim.AddFunction(kPcieBase, 0xFF, 31, 7);
    for (unsigned Index = 0; Index < 32; Index++) {
      Sim.Poke8(kReg + Index, (uint8_t)(0x10 + Index));
    }
    EmptyTable = {};
    Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = &EmptyTable;
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = kPcieBase;
    // Starts with an empty console, so a test can check that a refused call prints nothing.
    SimDebugConsoleClear();
  }

  // Reads Count simulated bytes from Address, one Peek8 per byte.
  std::vector<uint8_t> Bytes(uint64_t Address, unsigned Count) {
    std::vector<uint8_t> Result;
    for (unsigned Index = 0; Index < Count; Index++) {
      Result.push_back(Sim.Peek8(Address + Index));
    }
    return Result;
  }

  SimPlatform Sim;
  FakePei Pei;
  SEGMENT_TABLE_HEADER EmptyTable;  // Length 0: the built-in template serves
};

TEST_F(RegisterOpsTest, SingleAccessesMakeOneAccessOfTheirWidth) {
  // Width code n moves 1 << n bytes: code 2 moves 4 bytes in one access, and code 3 moves 8 bytes
  // as two 4-byte accesses, low half first.
  const struct {
    unsigned WidthCode;
    std::vector<SimAccess> WriteTrace;
    std::vector<SimAccess> ReadTrace;
  } Cases[] = {
      {0, {Wr(kReg, 1, 0xA0)}, {Rd(kReg, 1, 0xA0)}},
      {1, {Wr(kReg, 2, 0xA1A0)}, {Rd(kReg, 2, 0xA1A0)}},
      {2, {Wr(kReg, 4, 0xA3A2A1A0)}, {Rd(kReg, 4, 0xA3A2A1A0)}},
      {3,
       {Wr(kReg, 4, 0xA3A2A1A0), Wr(kReg + 4, 4, 0xA7A6A5A4)},
       {Rd(kReg, 4, 0xA3A2A1A0), Rd(kReg + 4, 4, 0xA7A6A5A4)}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "width code " << Case.WidthCode);
    // For width code 3, Size is 1 << 3 = 8, all of Source.
    const unsigned Size = 1u << Case.WidthCode;
    Sim.ClearTrace();
    const uint8_t Source[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    // Exactly one element: a write that reads more of its buffer faults.
    GuardedBytes Guarded;
    REGISTER_ADDRESS Record = PcieRecord(kRegLocation, Case.WidthCode);
    // The source ends at the guard page, so a write that reads even one byte past its element
    // faults here.
    ASSERT_EQ(Op(Write, REGISTER_CLASS_PCIE).ReadWrite(&Record, Guarded.Last(Source, Size)),
              EFI_SUCCESS);
    EXPECT_EQ(Sim.Trace(), Case.WriteTrace);

    Sim.ClearTrace();
    // Twelve bytes of 0xEE: Target[Size] still holding 0xEE shows the read stored no more than one
    // element.
    uint8_t Target[12];
    std::memset(Target, 0xEE, sizeof(Target));
    ASSERT_EQ(Op(Read, REGISTER_CLASS_PCIE).ReadWrite(&Record, Target), EFI_SUCCESS);
    EXPECT_EQ(Sim.Trace(), Case.ReadTrace);
    EXPECT_EQ(std::memcmp(Target, Source, Size), 0);
    EXPECT_EQ(Target[Size], 0xEE) << "read past the element";
  }
}

// A block width code is refused before the record is resolved: no token is
// read, and without the database the refusal is still EFI_INVALID_PARAMETER,
// not the look-up's status.
TEST_F(RegisterOpsTest, SingleFormsRefuseBlockWidthCodesAndTouchNothing) {
  // The same refusals run with and without the configuration database; the checks after the loop
  // cover both runs.
  for (bool Database : {true, false}) {
    Pei.PcdPresent = Database;
    // Codes 4 to 11 are the FIFO and FILL forms the block class accepts, while 12 and 15 lie past
    // them; the single class refuses every one.
    for (unsigned WidthCode : {4u, 7u, 8u, 11u, 12u, 15u}) {
      SCOPED_TRACE(testing::Message()
                   << (Database ? "database" : "no database") << ", width code " << WidthCode);
      uint8_t Buffer[8];
      std::memset(Buffer, 0xEE, sizeof(Buffer));
      uint8_t Mask[8] = {0};
      REGISTER_ADDRESS Record = PcieRecord(kRegLocation, WidthCode);
      EXPECT_EQ(Op(Read, REGISTER_CLASS_PCIE).ReadWrite(&Record, Buffer), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Op(Write, REGISTER_CLASS_PCIE).ReadWrite(&Record, Buffer), EFI_INVALID_PARAMETER);
      EXPECT_EQ(Op(Modify, REGISTER_CLASS_PCIE).Modify(&Record, Mask, Mask), EFI_INVALID_PARAMETER);
      // The block class reads and writes codes 4 to 11, yet its Modify must still refuse every
      // code here, even with count 1.
      Record = PcieRecord(kRegLocation, WidthCode, REGISTER_CLASS_PCIE_BLOCK, 1);
      EXPECT_EQ(Op(Modify, REGISTER_CLASS_PCIE_BLOCK).Modify(&Record, Mask, Mask),
                EFI_INVALID_PARAMETER);
      // Buffer went to the read; all 0xEE means nothing was stored into it.
      EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 8), std::vector<uint8_t>(8, 0xEE));
    }
  }
  EXPECT_TRUE(Pei.PcdReads.empty());
  EXPECT_EQ(Pei.LocateCount(gPcdPpiGuid), 0u);
  EXPECT_TRUE(Sim.Trace().empty());
}

TEST_F(RegisterOpsTest, SingleReadAndWriteRefuseANullBufferAndTouchNothing) {
  CsrTestContext Context;
  const REGISTER_ADDRESS Records[] = {
      PcieRecord(kRegLocation, EfiPciWidthUint32),
      CsrRecord({4, 0, 2, 1, 0x084}, Context.Address()),
      // The caller's width code and the remap flag: the record is rewritten.
      CsrRecord({4, 0, 2, 1, 0x084, 1, true}, Context.Address(), 3),
      // No context: refused by the resolve, yet its width is rewritten.
      CsrRecord({4, 0, 2, 1, 0x084, 0}, 0, 2),
  };
  for (const REGISTER_ADDRESS &Original : Records) {
    // The class comes from the record's own AccessFlags, so each record goes to its class's
    // entries.
    unsigned Class = RegisterClassCode(&Original);
    SCOPED_TRACE(testing::Message()
                 << "class " << Class << ", location 0x" << std::hex << Original.Location);
    for (unsigned Operation : {Read, Write}) {
      Sim.ClearTrace();
      // A fresh copy for each call, since a CSR resolve may rewrite the record.
      REGISTER_ADDRESS Record = Original;
      EXPECT_EQ(Op(Operation, Class).ReadWrite(&Record, nullptr), EFI_INVALID_PARAMETER);
      EXPECT_TRUE(Sim.Trace().empty());
      EXPECT_TRUE(SimDebugConsoleWrites().empty());
      // The record ends as the same call with a buffer leaves it.
      REGISTER_ADDRESS Served = Original;
      uint8_t Buffer[8] = {0};
      // The status is not checked: the no-context record is refused with a buffer too, yet it
      // still shows how the record ends.
      Op(Operation, Class).ReadWrite(&Served, Buffer);
      EXPECT_EQ(std::memcmp(&Record, &Served, sizeof(Record)), 0);
      // Only CSR records come back changed, because only their resolve rewrites the width code.
      EXPECT_EQ(std::memcmp(&Served, &Original, sizeof(Record)) != 0, Class == REGISTER_CLASS_CSR);
    }
  }
}

TEST_F(RegisterOpsTest, SingleElementPastFourGiBIsRefusedNotWrapped) {
  // Segment 7 lies at TOKEN_PCIE_BASE, 0xF0000000: its last bytes end at 4 GiB.
  // An element that ends exactly there is allowed: one access of its width
  // for a read and a write, one read and one write for a modify.
  uint8_t Buffer[8] = {0xA0, 0xA1};
  const struct {
    unsigned WidthCode;
    uint64_t Register;
    uint64_t Value;
  } LastElements[] = {{0, 0xFFFFFFFF, 0xA0}, {1, 0xFFFFFFFE, 0xA1A0}};
  for (const auto &Case : LastElements) {
    SCOPED_TRACE(testing::Message() << "last element, width code " << Case.WidthCode);
    unsigned Size = 1u << Case.WidthCode;
    REGISTER_ADDRESS Last =
        PcieRecord((UINT32)(Case.Register - kPcieBase), Case.WidthCode, REGISTER_CLASS_PCIE, 0, 7);
    // Zeroing the register makes the read's trace value 0, before the write puts Value there.
    Sim.Poke(Case.Register, Size, 0);
    Sim.ClearTrace();
    EXPECT_EQ(Op(Read, REGISTER_CLASS_PCIE).ReadWrite(&Last, Buffer + 2), EFI_SUCCESS);
    EXPECT_EQ(Op(Write, REGISTER_CLASS_PCIE).ReadWrite(&Last, Buffer), EFI_SUCCESS);
    // With no masks the modify writes back what it read, so it adds a read and a write of Value to
    // the trace.
    EXPECT_EQ(Op(Modify, REGISTER_CLASS_PCIE).Modify(&Last, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Sim.Trace(),
              (std::vector<SimAccess>{
                  Rd(Case.Register, Size, 0), Wr(Case.Register, Size, Case.Value),
                  Rd(Case.Register, Size, Case.Value), Wr(Case.Register, Size, Case.Value)}));
  }
  Sim.ClearTrace();
  // Each element runs past 4 GiB: 0xF0000000 + 0x0FFFFFFD is 0xFFFFFFFD, and 4 or 8 bytes from
  // there end at 0x100000001 or 0x100000005; code 1 moves to 0xFFFFFFFF, ending at 0x100000001.
  // Each is refused with EFI_UNSUPPORTED, not served at a wrapped low address.
  for (unsigned WidthCode : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "width code " << WidthCode);
    REGISTER_ADDRESS Record = PcieRecord(0x0FFFFFFD, WidthCode, REGISTER_CLASS_PCIE, 0, 7);
    if (WidthCode == 1) {
      Record.Location = 0x0FFFFFFF;
    }
    EXPECT_EQ(Op(Read, REGISTER_CLASS_PCIE).ReadWrite(&Record, Buffer), EFI_UNSUPPORTED);
    EXPECT_EQ(Op(Write, REGISTER_CLASS_PCIE).ReadWrite(&Record, Buffer), EFI_UNSUPPORTED);
    EXPECT_EQ(Op(Modify, REGISTER_CLASS_PCIE).Modify(&Record, nullptr, nullptr), EFI_UNSUPPORTED);
  }
  // A CSR answered from a cached page at the top of memory.
  CsrTestContext Context;
  Context.SetCache(0x04026000, 0x0100, 0xFFFFF000);
  Context.SetCacheEnable(1);
  // An 8-byte CSR (width 3) at offset 0xFFC of that page would run past 4 GiB like the PCIe
  // elements above.
  REGISTER_ADDRESS Csr = CsrRecord({4, 0, 2, 1, 0xFFC, 3}, Context.Address());
  EXPECT_EQ(Op(Read, REGISTER_CLASS_CSR).ReadWrite(&Csr, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(Op(Write, REGISTER_CLASS_CSR).ReadWrite(&Csr, Buffer), EFI_UNSUPPORTED);
  EXPECT_EQ(Op(Modify, REGISTER_CLASS_CSR).Modify(&Csr, nullptr, nullptr), EFI_UNSUPPORTED);
  // The trace was cleared after the in-range loop, so none of the refusals reached the simulator.
  EXPECT_TRUE(Sim.Trace().empty());
}

struct BlockCase {
  const char *Label;
  unsigned Operation;
  unsigned WidthCode;
  unsigned Count;
  std::vector<SimAccess> Trace;
  // Read cases list the bytes up to the first 0xEE left behind; write cases list none.
  std::vector<uint8_t> Buffer;  // the first bytes of the buffer afterwards
};

TEST_F(RegisterOpsTest, BlockAccessesStepRegisterAndBufferByWidthCode) {
  // Plain codes step both register and buffer; FIFO keeps the register and steps the buffer; FILL
  // steps the register and keeps the buffer, so a FILL read leaves only the last element. 64-bit
  // elements go as two 4-byte accesses, low half first.
  const BlockCase Cases[] = {
      {"plain 16-bit read",
       Read,
       1,
       3,
       {Rd(kReg, 2, 0x1110), Rd(kReg + 2, 2, 0x1312), Rd(kReg + 4, 2, 0x1514)},
       {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0xEE}},
      {"plain 64-bit read as 32-bit halves",
       Read,
       3,
       2,
       {Rd(kReg, 4, 0x13121110), Rd(kReg + 4, 4, 0x17161514), Rd(kReg + 8, 4, 0x1B1A1918),
        Rd(kReg + 12, 4, 0x1F1E1D1C)},
       {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
        0x1F, 0xEE}},
      {"FIFO 32-bit read stays on one register",
       Read,
       6,
       3,
       {Rd(kReg, 4, 0x13121110), Rd(kReg, 4, 0x13121110), Rd(kReg, 4, 0x13121110)},
       {0x10, 0x11, 0x12, 0x13, 0x10, 0x11, 0x12, 0x13, 0x10, 0x11, 0x12, 0x13, 0xEE}},
      {"FILL 32-bit read keeps the last value",
       Read,
       10,
       3,
       {Rd(kReg, 4, 0x13121110), Rd(kReg + 4, 4, 0x17161514), Rd(kReg + 8, 4, 0x1B1A1918)},
       {0x18, 0x19, 0x1A, 0x1B, 0xEE}},
      {"FIFO 8-bit read fills consecutive bytes from one register",
       Read,
       4,
       3,
       {Rd(kReg, 1, 0x10), Rd(kReg, 1, 0x10), Rd(kReg, 1, 0x10)},
       {0x10, 0x10, 0x10, 0xEE}},
      {"FILL 16-bit read keeps the last value",
       Read,
       9,
       3,
       {Rd(kReg, 2, 0x1110), Rd(kReg + 2, 2, 0x1312), Rd(kReg + 4, 2, 0x1514)},
       {0x14, 0x15, 0xEE}},
      {"plain 8-bit write",
       Write,
       0,
       3,
       {Wr(kReg, 1, 0xA0), Wr(kReg + 1, 1, 0xA1), Wr(kReg + 2, 1, 0xA2)},
       {}},
      {"FIFO 16-bit write puts each element into one register",
       Write,
       5,
       3,
       {Wr(kReg, 2, 0xA1A0), Wr(kReg, 2, 0xA3A2), Wr(kReg, 2, 0xA5A4)},
       {}},
      {"FIFO 64-bit write",
       Write,
       7,
       2,
       {Wr(kReg, 4, 0xA3A2A1A0), Wr(kReg + 4, 4, 0xA7A6A5A4), Wr(kReg, 4, 0xABAAA9A8),
        Wr(kReg + 4, 4, 0xAFAEADAC)},
       {}},
      {"FILL 8-bit write puts byte 0 into four registers",
       Write,
       8,
       4,
       {Wr(kReg, 1, 0xA0), Wr(kReg + 1, 1, 0xA0), Wr(kReg + 2, 1, 0xA0), Wr(kReg + 3, 1, 0xA0)},
       {}},
      {"plain 32-bit write",
       Write,
       2,
       2,
       {Wr(kReg, 4, 0xA3A2A1A0), Wr(kReg + 4, 4, 0xA7A6A5A4)},
       {}},
      {"FILL 64-bit write puts element 0 into two registers",
       Write,
       11,
       2,
       {Wr(kReg, 4, 0xA3A2A1A0), Wr(kReg + 4, 4, 0xA7A6A5A4), Wr(kReg + 8, 4, 0xA3A2A1A0),
        Wr(kReg + 12, 4, 0xA7A6A5A4)},
       {}},
      {"count 0 touches nothing", Read, 2, 0, {}, {0xEE}},
  };
  for (const BlockCase &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    Sim.ClearTrace();
    alignas(8) uint8_t Buffer[24];
    for (unsigned Index = 0; Index < sizeof(Buffer); Index++) {
      // Reads start from 0xEE so untouched bytes show; writes take 0xA0 + offset, so each traced
      // value names the buffer bytes it came from.
      Buffer[Index] = Case.Operation == Read ? 0xEE : (uint8_t)(0xA0 + Index);
    }
    // A write takes its elements from a buffer exactly as long as they are:
    // one that reads more of it faults.
    GuardedBytes Guarded;
    uint8_t *Source = Buffer;
    // Count 0 keeps the plain buffer, since nothing may be read from it at all.
    if (Case.Operation == Write && Case.Count != 0) {
      // Every element but the last advances mBufferStep[WidthCode] bytes, and the last takes its
      // full size; the low two bits give that size, so codes 1, 5 and 9 are all 2-byte elements.
      // With a step of 2, count 3 of code 1 uses 2 * 2 + 2 = 6 bytes.
      size_t Used = (Case.Count - 1) * mBufferStep[Case.WidthCode] + (1u << (Case.WidthCode & 3));
      Source = Guarded.Last(Buffer, Used);
    }
    REGISTER_ADDRESS Record =
        PcieRecord(kRegLocation, Case.WidthCode, REGISTER_CLASS_PCIE_BLOCK, Case.Count);
    ASSERT_EQ(Op(Case.Operation, REGISTER_CLASS_PCIE_BLOCK).ReadWrite(&Record, Source),
              EFI_SUCCESS);
    EXPECT_EQ(Sim.Trace(), Case.Trace);
    EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + Case.Buffer.size()), Case.Buffer);
  }
}

TEST_F(RegisterOpsTest, BlockChecksThatFailTouchNothing) {
  alignas(8) uint8_t Buffer[16];
  // A missing buffer, even with count 0, or a width code past the table is EFI_INVALID_PARAMETER.
  // An element misaligned in register or buffer, or running past 4 GiB, is EFI_UNSUPPORTED: two
  // 4-byte elements from 0xFFFFFFFC end at 0x100000004.
  const struct {
    const char *Label;
    REGISTER_ADDRESS Record;
    uint8_t *Buffer;
    EFI_STATUS Status;
  } Cases[] = {
      {"null buffer, count 0", PcieRecord(kRegLocation, 2, 1, 0), nullptr, EFI_INVALID_PARAMETER},
      {"null buffer, count 4", PcieRecord(kRegLocation, 2, 1, 4), nullptr, EFI_INVALID_PARAMETER},
      {"width code 12", PcieRecord(kRegLocation, 12, 1, 1), Buffer, EFI_INVALID_PARAMETER},
      {"width code 15", PcieRecord(kRegLocation, 15, 1, 1), Buffer, EFI_INVALID_PARAMETER},
      {"misaligned register", PcieRecord(kRegLocation + 2, 2, 1, 1), Buffer, EFI_UNSUPPORTED},
      {"misaligned buffer", PcieRecord(kRegLocation, 1, 1, 1), Buffer + 1, EFI_UNSUPPORTED},
      // Segment 1 lies at 0xF0000000: its last register is 0xFFFFFFFC.
      {"past 4 GiB", PcieRecord(0x0FFFFFFC, 2, 1, 2, 1), Buffer, EFI_UNSUPPORTED},
  };
  for (const auto &Case : Cases) {
    for (unsigned Operation : {Read, Write}) {
      SCOPED_TRACE(testing::Message() << Case.Label << (Operation == Read ? ", read" : ", write"));
      // The buffer is refilled for every call, and the write cases must leave it unchanged as
      // well.
      std::memset(Buffer, 0xEE, sizeof(Buffer));
      REGISTER_ADDRESS Record = Case.Record;
      EXPECT_EQ(Op(Operation, REGISTER_CLASS_PCIE_BLOCK).ReadWrite(&Record, Case.Buffer),
                Case.Status);
      EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 16), std::vector<uint8_t>(16, 0xEE));
    }
  }
  EXPECT_TRUE(Sim.Trace().empty());

  // The same last register alone is in range.
  REGISTER_ADDRESS Last = PcieRecord(0x0FFFFFFC, 2, 1, 1, 1);
  // With count 1 the element ends at 0x100000000 exactly and is read once; the simulator holds 0
  // there.
  EXPECT_EQ(Op(Read, REGISTER_CLASS_PCIE_BLOCK).ReadWrite(&Last, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Sim.Trace(), std::vector<SimAccess>{Rd(0xFFFFFFFC, 4, 0)});
}

struct ModifyCase {
  const char *Label;
  unsigned WidthCode;
  std::vector<uint8_t> Register;  // bytes from kReg on, before
  const uint8_t *AndMask;
  const uint8_t *OrMask;
  std::vector<SimAccess> Trace;
  std::vector<uint8_t> After;  // the same bytes afterwards
};

TEST_F(RegisterOpsTest, ModifyReadsMergesAndWritesBackAtTheSameWidth) {
  static const uint8_t KeepLowNibble[] = {0x0F, 0xFF};
  static const uint8_t Set30[] = {0x30, 0x00};
  static const uint8_t Bit0[] = {0x01};
  static const uint8_t Clear[] = {0x00};
  // Masks exactly as long as the element: a read past them shows under ASan.
  static const uint8_t And32[] = {0xFF, 0x00, 0xFF, 0x0F};
  static const uint8_t Or32[] = {0x00, 0xA0, 0x00, 0x80};
  static const uint8_t And64[] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x0F};
  static const uint8_t Or64[] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x80};
  // Masks are bytes in memory order, so And32 is 0x0FFF00FF as a value: 0x12345678 & 0x0FFF00FF =
  // 0x02340078, and OR 0x8000A000 gives 0x8234A078. A null AND mask keeps every bit. In "AND
  // before OR", 0xFE & 0x00 | 0x01 = 0x01, where OR first would give 0x00.
  const ModifyCase Cases[] = {
      {"16-bit masks",
       1,
       {0xCD, 0xAB, 0x77},
       KeepLowNibble,
       Set30,
       {Rd(kReg, 2, 0xABCD), Wr(kReg, 2, 0xAB3D)},
       {0x3D, 0xAB, 0x77}},
      {"no masks write back what was read",
       2,
       {0x01, 0x02, 0x03, 0x04},
       nullptr,
       nullptr,
       {Rd(kReg, 4, 0x04030201), Wr(kReg, 4, 0x04030201)},
       {0x01, 0x02, 0x03, 0x04}},
      {"32-bit masks",
       2,
       {0x78, 0x56, 0x34, 0x12, 0x77},
       And32,
       Or32,
       {Rd(kReg, 4, 0x12345678), Wr(kReg, 4, 0x8234A078)},
       {0x78, 0xA0, 0x34, 0x82, 0x77}},
      {"OR alone sets bit 0",
       0,
       {0xF0, 0x55},
       nullptr,
       Bit0,
       {Rd(kReg, 1, 0xF0), Wr(kReg, 1, 0xF1)},
       {0xF1, 0x55}},
      {"AND before OR", 0, {0xFE}, Clear, Bit0, {Rd(kReg, 1, 0xFE), Wr(kReg, 1, 0x01)}, {0x01}},
      {"64-bit: read low, read high, write low, write high",
       3,
       {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
       And64,
       Or64,
       {Rd(kReg, 4, 0x44332211), Rd(kReg + 4, 4, 0x88776655), Wr(kReg, 4, 0x02330111),
        Wr(kReg + 4, 4, 0x88770355)},
       {0x11, 0x01, 0x33, 0x02, 0x55, 0x03, 0x77, 0x88}},
  };
  // The single and block classes must give identical traces and bytes for every case.
  for (unsigned Class : {REGISTER_CLASS_PCIE, REGISTER_CLASS_PCIE_BLOCK}) {
    for (const ModifyCase &Case : Cases) {
      SCOPED_TRACE(testing::Message() << Case.Label << ", class " << Class);
      // Only the listed bytes are set; the trailing 0x77 or 0x55 shows that the write-back stops
      // at the element.
      for (unsigned Index = 0; Index < Case.Register.size(); Index++) {
        Sim.Poke8(kReg + Index, Case.Register[Index]);
      }
      Sim.ClearTrace();
      // A class 1 modify changes one element whatever the count says.
      REGISTER_ADDRESS Record = PcieRecord(kRegLocation, Case.WidthCode, Class, 5);
      ASSERT_EQ(Op(Modify, Class).Modify(&Record, (VOID *)Case.AndMask, (VOID *)Case.OrMask),
                EFI_SUCCESS);
      EXPECT_EQ(Sim.Trace(), Case.Trace);
      EXPECT_EQ(Bytes(kReg, (unsigned)Case.After.size()), Case.After);
    }
  }
}

// Count 0 leaves Value alone; count 2 turns only the first two bytes into (x & 0x00) | 0x80 =
// 0x80.
TEST(MergeMaskBytes, ChangesOnlyTheFirstCountBytes) {
  const uint8_t And[4] = {0x00, 0x00, 0x00, 0x00};
  const uint8_t Or[4] = {0x80, 0x80, 0x80, 0x80};
  uint8_t Value[4] = {0x11, 0x22, 0x33, 0x44};
  MergeMaskBytes(And, Or, 0, Value);
  EXPECT_EQ(std::vector<uint8_t>(Value, Value + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  MergeMaskBytes(And, Or, 2, Value);
  EXPECT_EQ(std::vector<uint8_t>(Value, Value + 4), (std::vector<uint8_t>{0x80, 0x80, 0x33, 0x44}));
}

TEST_F(RegisterOpsTest, RefusedPcieResolveTouchesNothing) {
  // A published table with one entry, whose base lies above 4 GiB.
  SEGMENT_TABLE<1> Table = {};
  // A Length of sizeof(Table) publishes exactly one entry, so segment 1 lies past the table.
  Table.Header.Length = sizeof(Table);
  Table.Entry[0].BaseAddress = 0x100000000ull;
  // Memory at 0, where a zero base would put the window: plain RAM.
  Sim.MapRam(0, 0x200000);
  // Neither case yields a reachable window: one base lies at 4 GiB, and in the other the template
  // segments take a token of 0.
  const struct {
    const char *Name;
    void *SegmentTable;
    UINT64 Token;
    std::vector<unsigned> Segments;
  } Cases[] = {
      {"base above 4 GiB", &Table, kPcieBase, {0, 1}},
      // The template's segments 1 to 7 take the token, which is unset.
      {"template, token 0", &EmptyTable, 0, {1, 7}},
  };
  for (const auto &Case : Cases) {
    Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = Case.SegmentTable;
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = Case.Token;
    for (unsigned Segment : Case.Segments) {
      for (unsigned Class : {REGISTER_CLASS_PCIE, REGISTER_CLASS_PCIE_BLOCK}) {
        SCOPED_TRACE(testing::Message()
                     << Case.Name << ", segment " << Segment << ", class " << Class);
        // The first four bytes serve as write data and both masks; all eight must be unchanged
        // after every refusal.
        alignas(8) uint8_t Buffer[8] = {0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE, 0xEE, 0xEE};
        const std::vector<uint8_t> Before(Buffer, Buffer + 8);
        REGISTER_ADDRESS Record = PcieRecord(kRegLocation, 2, Class, 1, Segment);
        EXPECT_EQ(Op(Read, Class).ReadWrite(&Record, Buffer), EFI_INVALID_PARAMETER);
        EXPECT_EQ(Op(Write, Class).ReadWrite(&Record, Buffer), EFI_INVALID_PARAMETER);
        EXPECT_EQ(Op(Modify, Class).Modify(&Record, Buffer, Buffer), EFI_INVALID_PARAMETER);
        EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 8), Before);
      }
    }
  }
  EXPECT_TRUE(Sim.Trace().empty());
}

class CsrOpsTest : public RegisterOpsTest {
 protected:
  // The CSR's eight bytes hold 0x10 to 0x17, so traced values show the offset and width of each
  // access.
  CsrOpsTest() {
    // PCU (box type 4), block 2 of socket 1: bus 0x31, device 30, function 2.
    Sim.AddFunction(kSocket1Ecam, 0x31, 30, 2);
    for (unsigned Index = 0; Index < 8; Index++) {
      Sim.Poke8(kCsr + Index, (uint8_t)(0x10 + Index));
    }
  }
  REGISTER_ADDRESS Pcu(uint8_t CsrWidth, UINT32 CallerWidthCode = 0) {
    return CsrRecord({4, 0, 2, 1, 0x084, CsrWidth}, Context.Address(), CallerWidthCode);
  }

  // The same address is reached in the last test through segment 1 of the context, as a PCIe
  // register.
  static constexpr uint64_t kCsr = 0x931F2084;
  CsrTestContext Context;
};

TEST_F(CsrOpsTest, ReadAndWriteTakeTheWidthOfTheCsrName) {
  const struct {
    uint8_t CsrWidth;
    std::vector<SimAccess> ReadTrace;
    std::vector<SimAccess> WriteTrace;
  } Cases[] = {
      {0, {Rd(kCsr, 1, 0x10)}, {Wr(kCsr, 1, 0xA0)}},
      {1, {Rd(kCsr, 2, 0x1110)}, {Wr(kCsr, 2, 0xA1A0)}},
      {2, {Rd(kCsr, 4, 0x13121110)}, {Wr(kCsr, 4, 0xA3A2A1A0)}},
      {3,
       {Rd(kCsr, 4, 0x13121110), Rd(kCsr + 4, 4, 0x17161514)},
       {Wr(kCsr, 4, 0xA3A2A1A0), Wr(kCsr + 4, 4, 0xA7A6A5A4)}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "CsrWidth " << +Case.CsrWidth);
    Sim.ClearTrace();
    // The caller's width code (here a block code) does not count for class 2.
    REGISTER_ADDRESS Record = Pcu(Case.CsrWidth, EfiPciWidthFillUint64);
    uint8_t Buffer[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    uint8_t Value[8] = {0};
    ASSERT_EQ(Op(Read, REGISTER_CLASS_CSR).ReadWrite(&Record, Value), EFI_SUCCESS);
    // The read rewrites the record's width code to CsrWidth, replacing the caller's FillUint64
    // code.
    EXPECT_EQ(RegisterWidthCode(&Record), Case.CsrWidth);
    ASSERT_EQ(Op(Write, REGISTER_CLASS_CSR).ReadWrite(&Record, Buffer), EFI_SUCCESS);
    std::vector<SimAccess> Expected = Case.ReadTrace;
    Expected.insert(Expected.end(), Case.WriteTrace.begin(), Case.WriteTrace.end());
    EXPECT_EQ(Sim.Trace(), Expected);
    // Byte 0 of the CSR is 0x10 for every width.
    EXPECT_EQ(Value[0], 0x10);
    // Puts back all eight bytes the write changed, so the next case reads 0x10 to 0x17 again.
    Sim.Poke(kCsr, 8, 0x1716151413121110ull);
  }
}

TEST_F(CsrOpsTest, ModifyOf64BitsIsReadLowReadHighWriteLowWriteHigh) {
  // Low half: 0x13121110 & 0xFFFFFF00 | 0x5A = 0x1312115A; high half: 0x17161514 & 0x00FFFFFF |
  // 0xC3000000 = 0xC3161514.
  const uint8_t And[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const uint8_t Or[8] = {0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC3};
  REGISTER_ADDRESS Record = Pcu(3);
  ASSERT_EQ(Op(Modify, REGISTER_CLASS_CSR).Modify(&Record, (VOID *)And, (VOID *)Or), EFI_SUCCESS);
  EXPECT_EQ(Sim.Trace(),
            (std::vector<SimAccess>{Rd(kCsr, 4, 0x13121110), Rd(kCsr + 4, 4, 0x17161514),
                                    Wr(kCsr, 4, 0x1312115A), Wr(kCsr + 4, 4, 0xC3161514)}));
}

TEST_F(CsrOpsTest, RefusedCsrRecordsTouchNothing) {
  const struct {
    const char *Label;
    REGISTER_ADDRESS Record;
    // The same lines are expected from each of read, write and modify; the no-context record
    // prints nothing.
    std::vector<std::string> Reports;  // per operation
  } Cases[] = {
      {"Ubox instance 1",
       CsrRecord({19, 1, 0, 1}, Context.Address()),
       {"\nInvalid Ubox Instance Number 1. \n"}},
      {"no context", CsrRecord({4, 0, 2, 1, 0x084}, 0), {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    uint8_t Buffer[8];
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    REGISTER_ADDRESS Record = Case.Record;
    // Cleared before each operation, so each one's output is checked on its own.
    SimDebugConsoleClear();
    EXPECT_EQ(Op(Read, REGISTER_CLASS_CSR).ReadWrite(&Record, Buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SimDebugConsoleWrites(), Case.Reports);
    SimDebugConsoleClear();
    EXPECT_EQ(Op(Write, REGISTER_CLASS_CSR).ReadWrite(&Record, Buffer), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SimDebugConsoleWrites(), Case.Reports);
    SimDebugConsoleClear();
    EXPECT_EQ(Op(Modify, REGISTER_CLASS_CSR).Modify(&Record, Buffer, Buffer),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(SimDebugConsoleWrites(), Case.Reports);
    EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 8), std::vector<uint8_t>(8, 0xEE));
  }
  EXPECT_TRUE(Sim.Trace().empty());
}

// A record whose rewrite does not hold (a constant record of a module
// running in place from flash) comes back from the resolve with the caller's
// width code. One past the element table is refused before any register or
// table is read with it; the caller's masks are read no further than one
// element's bytes.
TEST_F(CsrOpsTest, RecordThatKeepsAWidthCodePastTheTableIsRefused) {
  FlashPage Flash;
  GuardedBytes Masks;
  const uint8_t Ones[1] = {0xFF};
  for (UINT32 Code : {4u, 7u, 11u, 12u, 15u}) {
    for (unsigned Operation : {Read, Write, Modify}) {
      SCOPED_TRACE(testing::Message()
                   << "caller's width code " << Code << ", operation " << Operation);
      // The record lives in the read-only page, so any rewrite the resolve makes to it is undone
      // at once.
      REGISTER_ADDRESS *Record = Flash.Hold(Pcu(2, Code));
      uint8_t Buffer[8];
      std::memset(Buffer, 0xEE, sizeof(Buffer));
      // A one-byte mask ending at the guard: a modify reading a second mask byte faults.
      uint8_t *Mask = Masks.Last(Ones, 1);
      Sim.ClearTrace();
      EFI_STATUS Status = Operation == Modify
                              ? Op(Modify, REGISTER_CLASS_CSR).Modify(Record, Mask, Mask)
                              : Op(Operation, REGISTER_CLASS_CSR).ReadWrite(Record, Buffer);
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
      // A dropped store shows the resolve did try to rewrite the record.
      EXPECT_GE(Flash.StoresDropped(), 1u) << "the resolve's rewrite was to be lost";
      // The record in place still holds the caller's code, and the refusal must come from that
      // code, before any access.
      EXPECT_EQ(RegisterWidthCode(Record), Code);
      EXPECT_TRUE(Sim.Trace().empty());
      EXPECT_EQ(std::vector<uint8_t>(Buffer, Buffer + 8), std::vector<uint8_t>(8, 0xEE));
    }
  }
}

TEST_F(CsrOpsTest, PcieRecordWithContextTakesTheContextBase) {
  // Segment 1 of the context is 0x90000000; without it, it would be 0xF0000000.
  REGISTER_ADDRESS Record = {};
  // ECAM offset of bus 0x31, device 30, function 2, register 0x84: 0x3100000 + 0xF0000 + 0x2000 +
  // 0x84 = 0x031F2084, and adding segment 1's base 0x90000000 gives kCsr, 0x931F2084.
  Record.Location = PcieEcamOffset(0x31, 30, 2, 0x084);
  Record.SegmentNumber = 1;
  Record.AccessFlags = EfiPciWidthUint16 << REGISTER_WIDTH_SHIFT | REGISTER_CLASS_PCIE;
  Record.Context = Context.Address();
  UINT16 Value = 0;
  ASSERT_EQ(Op(Read, REGISTER_CLASS_PCIE).ReadWrite(&Record, &Value), EFI_SUCCESS);
  // The two bytes from kCsr are 0x10 and 0x11, read as one 16-bit value.
  EXPECT_EQ(Value, 0x1110);
  EXPECT_EQ(Sim.Trace(), std::vector<SimAccess>{Rd(kCsr, 2, 0x1110)});
}
}  // namespace
