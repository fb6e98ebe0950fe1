// The register address record resolved through the dispatch table, the
// element copies between registers and buffers, and the block access check.
#include <gtest/gtest.h>

#include <cstring>

#include "PeiBoard.h"
#include "register_access/RegisterAccess.h"
#include "test/BoardFacts.h"

namespace {
// Zero-fills the record first, so fields other than location, segment and flags start at zero. The
// segment defaults to 0, the one PeiBoardTest maps at kSegment0Window.
REGISTER_ADDRESS Record(UINT32 Location, UINT32 AccessFlags, UINT16 Segment = 0) {
  REGISTER_ADDRESS Address = {};
  Address.Location = Location;
  Address.SegmentNumber = Segment;
  Address.AccessFlags = AccessFlags;
  return Address;
}

// Inherits the simulated board: segment 0 at kSegment0Window, TOKEN_PCIE_BASE set to that window
// and an empty published segment table, so PCIe resolves fall back to the built-in segment
// template.
class ResolveTest : public PeiBoardTest {};

TEST_F(ResolveTest, LpcBridgeRequest) {
  // 0xF8000 is bus 0, device 31, function 0 in the ECAM layout (31 << 15 = 0xF8000). Flags 0x200
  // leave the class field at 0, the single PCIe class.
  REGISTER_ADDRESS Lpc = Record(0x000F8000, 0x200);
  EXPECT_EQ(ResolveRegister(&Lpc), kSegment0Window + 0xF8000);
  EXPECT_TRUE(Sim.Trace().empty()) << "resolving touches no register";
}

// Only the low 28 bits of the location are added to the window: 0xF00F8000 resolves to 0x80000000
// + 0xF8000 = 0x800F8000. The flags cover classes 0 and 1 with different upper bits set.
TEST_F(ResolveTest, LocationTopNibbleIgnoredAndBlockClassResolvesLikeSingle) {
  for (UINT32 Location : {0x000F8000u, 0x00A3D10Cu, 0x0FFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << Location);
    UINTN Plain = kSegment0Window + Location;
    for (UINT32 Top : {0x10000000u, 0xF0000000u}) {
      for (UINT32 Flags : {0x200u, 0x001u, 0x301u, 0xB01u}) {
        REGISTER_ADDRESS Address = Record(Location | Top, Flags);
        EXPECT_EQ(ResolveRegister(&Address), Plain) << "flags " << Flags;
      }
    }
  }
}

TEST_F(ResolveTest, DispatchTableRowsByOperationThenClass) {
  // Rows are ordered by operation (resolve, read, write, modify), then by class (PCIe, PCIe block,
  // CSR). The block class shares the single PCIe resolve and modify functions.
  const VOID *Expected[REGISTER_OP_COUNT] = {
      (VOID *)ResolvePcieRegister, (VOID *)ResolvePcieRegister,    (VOID *)ResolveCsrRegister,
      (VOID *)ReadPcieRegister,    (VOID *)ReadPcieRegisterBlock,  (VOID *)ReadCsrRegister,
      (VOID *)WritePcieRegister,   (VOID *)WritePcieRegisterBlock, (VOID *)WriteCsrRegister,
      (VOID *)ModifyPcieRegister,  (VOID *)ModifyPcieRegister,     (VOID *)ModifyCsrRegister,
  };
  // The same member is compared in every entry, whatever that entry's operation.
  for (UINTN Entry = 0; Entry < REGISTER_OP_COUNT; Entry++) {
    EXPECT_EQ((const VOID *)mRegisterOpTable[Entry].Resolve, Expected[Entry]) << "entry " << Entry;
  }
}

TEST_F(ResolveTest, ClassWithoutTableRowYieldsZeroAndCallsNothing) {
  // Classes 3 and 4 lie just past the three table columns; 0x80 and 0xFF check that a high class
  // is not masked down into a valid column.
  for (UINT32 Class : {3u, 4u, 0x80u, 0xFFu}) {
    SCOPED_TRACE(Class);
    REGISTER_ADDRESS Address = Record(0x000F8000, 0x200 | Class);
    // A byte-for-byte snapshot, so any write into the record by a wrongly chosen resolver shows
    // up.
    const REGISTER_ADDRESS Before = Address;
    EXPECT_EQ(ResolveRegister(&Address), 0u);
    // A class 2 resolve would have rewritten the width code (to 0 here).
    EXPECT_EQ(memcmp(&Address, &Before, sizeof Address), 0);
  }
  // A PCIe resolve would have asked the configuration database for the
  // segment table.
  EXPECT_TRUE(Pei.PcdReads.empty());
  // Both lists stay empty only if no PCIe resolver ran.
  EXPECT_TRUE(Pei.Locates.empty());
}

TEST_F(ResolveTest, RefusedSegmentStoresNothingAndResolvesToZero) {
  // Per the comment, the template covers segments 0 to 7; segment 8 has no entry.
  REGISTER_ADDRESS Address = Record(0x000F8000, 0x200, 8);  // the template has 0..7
  // A sentinel: if it survives, the refused resolve stored nothing.
  UINTN Result = 0x5A5A5A5A;
  EXPECT_EQ(ResolvePcieRegister(0, 0, &Address, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result, 0x5A5A5A5Au);
  // ResolveRegister turns the resolver's refusal into the address 0.
  EXPECT_EQ(ResolveRegister(&Address), 0u);

  Address.SegmentNumber = 7;  // falls back to TOKEN_PCIE_BASE
  EXPECT_EQ(ResolvePcieRegister(0, 0, &Address, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, kSegment0Window + 0xF8000);
}

TEST_F(ResolveTest, LocationPastFourGiBIsRefusedNotWrapped) {
  // TOKEN_PCIE_BASE serves segment 7; its window ends at the 4 GiB line.
  Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = 0xFFF00000;
  // With base 0xFFF00000, location 0xFFFFF gives 0xFFFFFFFF. Location 0x100000 gives
  // 0x1_0000_0000, which a 32-bit sum would wrap to 0, so it must be refused.
  const struct {
    UINT32 Location;
    UINTN Expected;  // 0: refused
  } Cases[] = {
      {0x000FFFFF, 0xFFFFFFFF},  // last byte below the line
      {0x00100000, 0},           // first byte past it would wrap to 0
      {0x0FFFFFFF, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Location);
    REGISTER_ADDRESS Address = Record(Case.Location, 0x200, 7);
    UINTN Result = 0x5A5A5A5A;
    EFI_STATUS Status = ResolvePcieRegister(0, 0, &Address, &Result);
    EXPECT_EQ(Status, Case.Expected == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
    // On refusal the sentinel must remain; on success the resolved address is stored.
    EXPECT_EQ(Result, Case.Expected == 0 ? 0x5A5A5A5Au : Case.Expected);
    EXPECT_EQ(ResolveRegister(&Address), Case.Expected);
  }
}

// ---- Element copies ----

struct CopyCase {
  // Width selector. Selectors 0 to 3 copy 1, 2, 4 and 8 bytes; 7, 11 and 0xFF behave like 3 in
  // these cases.
  UINTN Selector;
  // Accesses expected in order. An 8-byte copy is two 4-byte accesses, low address first.
  std::vector<SimAccess> ReadTrace;  // register to buffer
  UINTN Bytes;
};

class CopyTest : public testing::Test {
 protected:
  static constexpr uint64_t kRegister = 0xFED00010;
  CopyTest() {
    // Plain RAM stands in for the register, so every access is traced and holds known bytes.
    Sim.MapRam(0xFED00000, 0x100);
    for (unsigned Offset = 0; Offset < 16; Offset++) {
      // Byte Offset holds 0x11 * (Offset + 1), so a little-endian 4-byte read at kRegister yields
      // 0x44332211.
      Sim.Poke8(kRegister + Offset, (uint8_t)(0x11 * (Offset + 1)));
    }
  }
  SimPlatform Sim;
};

TEST_F(CopyTest, RegisterToBufferMakesExactAccesses) {
  const CopyCase Cases[] = {
      {0, {Rd(kRegister, 1, 0x11)}, 1},
      {1, {Rd(kRegister, 2, 0x2211)}, 2},
      {2, {Rd(kRegister, 4, 0x44332211)}, 4},
      {3, {Rd(kRegister, 4, 0x44332211), Rd(kRegister + 4, 4, 0x88776655)}, 8},
      {7, {Rd(kRegister, 4, 0x44332211), Rd(kRegister + 4, 4, 0x88776655)}, 8},
      {11, {Rd(kRegister, 4, 0x44332211), Rd(kRegister + 4, 4, 0x88776655)}, 8},
  };
  for (const CopyCase &Case : Cases) {
    SCOPED_TRACE(Case.Selector);
    Sim.ClearTrace();
    UINT8 Buffer[12];
    // Guard bytes: anything outside the copied range must stay 0xEE.
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    // Writing at Buffer + 1 makes the destination unaligned, and leaves byte 0 as an underrun
    // guard.
    EXPECT_EQ(CopyRegisterToBuffer(Buffer + 1, Case.Selector, kRegister), EFI_SUCCESS);
    EXPECT_EQ(Sim.Trace(), Case.ReadTrace);
    for (UINTN Index = 0; Index < sizeof(Buffer); Index++) {
      // Buffer index i receives register byte i - 1, whose value is 0x11 * i.
      UINT8 Want = Index >= 1 && Index <= Case.Bytes ? (UINT8)(0x11 * Index) : 0xEE;
      EXPECT_EQ(Buffer[Index], Want) << "buffer byte " << Index;
    }
  }
}

TEST_F(CopyTest, BufferToRegisterMakesExactAccesses) {
  struct {
    UINTN Selector;
    std::vector<SimAccess> Trace;
  } const Cases[] = {
      {0, {Wr(kRegister, 1, 0xA1)}},
      {1, {Wr(kRegister, 2, 0xA2A1)}},
      {2, {Wr(kRegister, 4, 0xA4A3A2A1)}},
      {3, {Wr(kRegister, 4, 0xA4A3A2A1), Wr(kRegister + 4, 4, 0xA8A7A6A5)}},
      {0xFF, {Wr(kRegister, 4, 0xA4A3A2A1), Wr(kRegister + 4, 4, 0xA8A7A6A5)}},
  };
  // The source again starts at offset 1, unaligned; the leading 0x00 must never be written. Bytes
  // 0xA1..0xA4 assemble little-endian into 0xA4A3A2A1.
  const UINT8 Buffer[9] = {0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Selector);
    Sim.ClearTrace();
    EXPECT_EQ(CopyBufferToRegister(const_cast<UINT8 *>(Buffer + 1), Case.Selector, kRegister),
              EFI_SUCCESS);
    EXPECT_EQ(Sim.Trace(), Case.Trace);
  }
}

// ---- Block access check ----

TEST(CheckBlockAccess, Cases) {
  // The 8-byte alignment of Buffer fixes the alignment of each pointer below: +0 is 8-aligned, +4
  // only 4-aligned, +2 only 2-aligned, +1 odd.
  alignas(8) static UINT8 Buffer[16];
  UINT8 *Aligned8 = Buffer;
  UINT8 *Aligned4 = Buffer + 4;
  UINT8 *Aligned2 = Buffer + 2;
  UINT8 *Odd = Buffer + 1;
  struct {
    UINTN Count;
    // Width code per these cases: the low two bits select an element of 1, 2, 4 or 8 bytes; 4 to 7
    // are FIFO, 8 to 11 FILL; 12 and 15 are refused as invalid parameters.
    UINTN Width;
    UINT64 Address;
    VOID *Buffer;
    EFI_STATUS Status;
  } const Cases[] = {
      // Buffer and width code come first, whatever else is wrong.
      {0, 0, 0x1000, nullptr, EFI_INVALID_PARAMETER},
      {1, 2, 0x80000002, nullptr, EFI_INVALID_PARAMETER},
      {1, 12, 0x1000, Aligned8, EFI_INVALID_PARAMETER},
      {1, 15, 0x1001, Odd, EFI_INVALID_PARAMETER},
      // Register alignment to the element size.
      {1, 2, 0x80000002, Aligned8, EFI_UNSUPPORTED},
      {1, 1, 0x80000001, Aligned8, EFI_UNSUPPORTED},
      {1, 3, 0x80000004, Aligned8, EFI_UNSUPPORTED},
      {1, 0, 0x80000003, Aligned8, EFI_SUCCESS},
      {1, 10, 0x80000006, Aligned8, EFI_UNSUPPORTED},  // FILL keeps the element size
      {1, 7, 0x80000004, Aligned8, EFI_UNSUPPORTED},   // so does FIFO
      // Buffer alignment: the element size, at most 4.
      {1, 3, 0x80000008, Aligned4, EFI_SUCCESS},
      {1, 3, 0x80000008, Aligned2, EFI_UNSUPPORTED},
      {1, 2, 0x80000008, Aligned2, EFI_UNSUPPORTED},
      {1, 1, 0x80000008, Aligned2, EFI_SUCCESS},
      {1, 1, 0x80000008, Odd, EFI_UNSUPPORTED},
      {1, 0, 0x80000008, Odd, EFI_SUCCESS},
      {4, 9, 0x80000008, Odd, EFI_UNSUPPORTED},
      // The elements end at or below 4 GiB.
      {1, 2, 0xFFFFFFFC, Aligned8, EFI_SUCCESS},
      {2, 2, 0xFFFFFFFC, Aligned8, EFI_UNSUPPORTED},
      {2, 2, 0xFFFFFFF8, Aligned8, EFI_SUCCESS},
      {1, 3, 0xFFFFFFF8, Aligned8, EFI_SUCCESS},
      {2, 3, 0xFFFFFFF8, Aligned8, EFI_UNSUPPORTED},
      {0x10, 0, 0xFFFFFFF0, Odd, EFI_SUCCESS},
      {0x11, 0, 0xFFFFFFF0, Odd, EFI_UNSUPPORTED},
      {0x40000000, 2, 0, Aligned4, EFI_SUCCESS},
      {0x40000001, 2, 0, Aligned4, EFI_UNSUPPORTED},
      {0x40000000, 2, 4, Aligned4, EFI_UNSUPPORTED},
      {0xFFFFFFFF, 0, 1, Odd, EFI_SUCCESS},
      {0xFFFFFFFF, 0, 2, Odd, EFI_UNSUPPORTED},
      {1, 0, 0x100000000ull, Odd, EFI_UNSUPPORTED},
      {1, 2, 0x1FFFFFFFCull, Aligned8, EFI_UNSUPPORTED},
      {2, 10, 0xFFFFFFFC, Aligned8, EFI_UNSUPPORTED},  // FILL still spans Count registers
      // A FIFO stays on one register, whatever the count.
      {1000, 6, 0xFFFFFFFC, Aligned8, EFI_SUCCESS},
      {2, 4, 0xFFFFFFFF, Odd, EFI_SUCCESS},  // the first FIFO code
      {0, 6, 0xFFFFFFFC, Aligned8, EFI_SUCCESS},
      {2, 7, 0xFFFFFFF8, Aligned4, EFI_SUCCESS},
      {2, 7, 0xFFFFFFFC, Aligned4, EFI_UNSUPPORTED},
      {1, 4, 0x100000000ull, Odd, EFI_UNSUPPORTED},
      // Count 0 only needs an address below 4 GiB.
      {0, 2, 0x80000000, Aligned8, EFI_SUCCESS},
      {0, 3, 0xFFFFFFF8, Aligned8, EFI_SUCCESS},
      {0, 0, 0xFFFFFFFF, Odd, EFI_SUCCESS},
      {0, 0, 0x100000000ull, Odd, EFI_UNSUPPORTED},
      {0, 2, 0x80000002, Aligned8, EFI_UNSUPPORTED},
  };
  // Traced cases show the end rule: the address plus the bytes moved may reach 0x100000000 but not
  // pass it. For example, 0x40000000 four-byte elements from address 0 end exactly there.
  // Alignment is still checked at count 0, as the last case shows.
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message()
                 << "count " << Case.Count << " width " << Case.Width << " address 0x" << std::hex
                 << Case.Address << " buffer +" << ((UINT8 *)Case.Buffer - Buffer));
    EXPECT_EQ(CheckBlockAccess(Case.Count, Case.Width, Case.Address, Case.Buffer), Case.Status);
  }
}
}  // namespace
