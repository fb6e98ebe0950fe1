// The configuration window of a PCIe segment, from each of its sources in
// turn, their fall-back to the low half of TOKEN_PCIE_BASE, and the refusals
// of segments a source has no entry for and of bases this 32-bit module
// cannot reach.
#include <TarnelTokens.h>
#include <gtest/gtest.h>

#include <vector>

#include "SegmentTable.h"
#include "SiliconContext.h"
#include "Unaligned.h"
#include "fakes/pei/FakePei.h"
#include "platform/PcdPei.h"
#include "register_access/RegisterAccess.h"
#include "register_access/SegmentBase.h"
#include "test/BoardFacts.h"

namespace {
constexpr UINT64 kToken = 0xE0000000;
constexpr UINTN kUntouched = 0x5A5A5A5A;

class SegmentBaseTest : public testing::Test {
 protected:
  SegmentBaseTest() {
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = kToken;
    Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = &Table;
  }

  // The published table with these entry bases; Length as the platform says.
  void Publish(std::vector<UINT64> Bases, UINT32 Length) {
    Table.Header = {SEGMENT_TABLE_SIGNATURE, Length, {}};
    for (UINTN Index = 0; Index < 8; Index++) {
      Table.Entry[Index] = {Index < Bases.size() ? Bases[Index] : 0x0BAD0000ull, (UINT16)Index, 0,
                            255, 0};
    }
  }

  EFI_STATUS Lookup(UINT16 Segment, UINT32 Context, UINTN *Base) {
    REGISTER_ADDRESS Address = {};
    Address.SegmentNumber = Segment;
    Address.Context = Context;
    *Base = kUntouched;
    return GetSegmentBase(&Address, Base);
  }

  struct LookupCase {
    UINT16 Segment;
    EFI_STATUS Status;
    UINTN Base;  // when found
  };

  // Each lookup's status, and its base or no store at all.
  void Expect(UINT32 Context, std::initializer_list<LookupCase> Cases) {
    for (const LookupCase &Case : Cases) {
      SCOPED_TRACE(testing::Message() << "segment " << Case.Segment);
      UINTN Base;
      EXPECT_EQ(Lookup(Case.Segment, Context, &Base), Case.Status);
      EXPECT_EQ(Base, Case.Status == EFI_SUCCESS ? Case.Base : kUntouched);
    }
  }

  size_t ReadsOf(UINTN Token) const {
    size_t Count = 0;
    for (UINTN Read : Pei.PcdReads) {
      Count += Read == Token ? 1 : 0;
    }
    return Count;
  }

  FakePei Pei;
  SEGMENT_TABLE<8> Table = {{SEGMENT_TABLE_SIGNATURE, 0, {}}, {}};
};

TEST_F(SegmentBaseTest, EmptyPlatformTableFallsToTemplate) {
  Publish({0xC0000000}, 0);  // entries present but Length 0: not filled in
  Expect(0, {{0, EFI_SUCCESS, 0x80000000},
             {1, EFI_SUCCESS, kToken},
             {2, EFI_SUCCESS, kToken},
             {3, EFI_SUCCESS, kToken},
             {4, EFI_SUCCESS, kToken},
             {5, EFI_SUCCESS, kToken},
             {6, EFI_SUCCESS, kToken},
             {7, EFI_SUCCESS, kToken},
             {8, EFI_INVALID_PARAMETER, 0},
             {0xFFFF, EFI_INVALID_PARAMETER, 0}});
}

TEST_F(SegmentBaseTest, NullPlatformTableCountsAsEmpty) {
  Pei.PcdPtr[PLATFORM_TOKEN_SEGMENT_TABLE] = nullptr;
  Expect(0,
         {{0, EFI_SUCCESS, 0x80000000}, {6, EFI_SUCCESS, kToken}, {8, EFI_INVALID_PARAMETER, 0}});
}

TEST_F(SegmentBaseTest, FilledPlatformTableServesByPosition) {
  // Three entries; entry 2's base is unset.
  Publish({0xC0000000, 0xD0000000, 0}, 16 + 3 * 16);
  Expect(0, {{0, EFI_SUCCESS, 0xC0000000},
             {1, EFI_SUCCESS, 0xD0000000},
             {2, EFI_SUCCESS, kToken},
             {3, EFI_INVALID_PARAMETER, 0},
             {7, EFI_INVALID_PARAMETER, 0}});
}

TEST_F(SegmentBaseTest, PlatformTableEntryCountComesFromLength) {
  struct {
    UINT32 Length;
    UINT16 LastServed;  // 0xFFFF: none
  } const Cases[] = {{16 + 16, 0}, {16 + 31, 0},      {16 + 32, 1}, {8, 0xFFFF},
                     {16, 0xFFFF}, {0x10000 + 32, 2}, {0x100010, 2}};  // all 32 bits count
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "Length " << Case.Length);
    Publish({0xC0000000, 0xD0000000}, Case.Length);
    for (UINT16 Segment = 0; Segment < 3; Segment++) {
      UINTN Base;
      bool Served = Case.LastServed != 0xFFFF && Segment <= Case.LastServed;
      EXPECT_EQ(Lookup(Segment, 0, &Base), Served ? EFI_SUCCESS : EFI_INVALID_PARAMETER)
          << "segment " << Segment;
    }
  }
}

TEST_F(SegmentBaseTest, BasesAtOrAboveFourGibAreRefusedNotTruncated) {
  // Entry 0 has a zero low half: the zero test sees all 64 bits.
  Publish({0x100000000ull, 0x1C0000000ull, 0xFFFFFFFFull, 0, 0}, 16 + 5 * 16);
  Expect(0, {{0, EFI_INVALID_PARAMETER, 0},
             {1, EFI_INVALID_PARAMETER, 0},
             {2, EFI_SUCCESS, 0xFFFFFFFF},
             {3, EFI_SUCCESS, kToken}});
  EXPECT_EQ(ReadsOf(PLATFORM_TOKEN_PCIE_BASE), 1u) << "only the unset entry falls back";
}

// The fall-back takes the token's low 32 bits, as the PMC decode does, so
// both find segment 0 in the same window; from every source that has no base.
TEST_F(SegmentBaseTest, FallBackTakesTheLowHalfOfTheToken) {
  std::vector<UINT8> Context(SILICON_CONTEXT_MIN_SIZE, 0);  // all halves zero
  UINT32 ContextAddress = (UINT32)(UINTN)Context.data();
  struct {
    UINT64 Token;
    UINTN Base;
  } const Cases[] = {{0x2E0000000ull, 0xE0000000},
                     {0xFFFFFFFFC0000000ull, 0xC0000000},
                     {0xFFFFFFFFull, 0xFFFFFFFF}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "token 0x" << std::hex << Case.Token);
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = Case.Token;
    Publish({0}, 0);  // empty: the template's segment 5 has no base
    Expect(0, {{5, EFI_SUCCESS, Case.Base}});
    Publish({0}, 32);  // one entry, unset
    Expect(0, {{0, EFI_SUCCESS, Case.Base}});
    Expect(ContextAddress, {{0, EFI_SUCCESS, Case.Base}, {3, EFI_SUCCESS, Case.Base}});
  }
}

// A base still 0 after the fall-back is no window, whichever source had
// none: the token's 0 (or a token whose low half is 0) is refused like an
// unreachable base, while a source that has a base of its own still serves.
TEST_F(SegmentBaseTest, ZeroBaseIsNoWindow) {
  std::vector<UINT8> Context(SILICON_CONTEXT_MIN_SIZE, 0);
  WriteUnaligned32(&Context[CONTEXT_SEGMENT_BASE_LOW_OFFSET + 4], 0xA0000000);
  UINT32 ContextAddress = (UINT32)(UINTN)Context.data();
  for (UINT64 Token : {0ull, 0x100000000ull, 0xFFFFFFFF00000000ull}) {
    SCOPED_TRACE(testing::Message() << "token 0x" << std::hex << Token);
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = Token;
    Publish({0}, 0);  // the template: segment 0 has a base, 1 to 7 not
    Expect(0, {{0, EFI_SUCCESS, 0x80000000},
               {1, EFI_INVALID_PARAMETER, 0},
               {7, EFI_INVALID_PARAMETER, 0}});
    Publish({0, 0xC1000000}, 16 + 2 * 16);  // a published entry 0 that is unset
    Expect(0, {{0, EFI_INVALID_PARAMETER, 0}, {1, EFI_SUCCESS, 0xC1000000}});
    Expect(ContextAddress, {{0, EFI_INVALID_PARAMETER, 0}, {1, EFI_SUCCESS, 0xA0000000}});
  }
}

TEST_F(SegmentBaseTest, ContextServesSegmentsZeroToThree) {
  std::vector<UINT8> Context(SILICON_CONTEXT_MIN_SIZE, 0);
  auto SetHalves = [&](UINT32 Segment, UINT32 High, UINT32 Low) {
    WriteUnaligned32(&Context[CONTEXT_SEGMENT_BASE_HIGH_OFFSET + 4 * Segment], High);
    WriteUnaligned32(&Context[CONTEXT_SEGMENT_BASE_LOW_OFFSET + 4 * Segment], Low);
  };
  SetHalves(0, 0, 0);  // unset: falls back
  SetHalves(1, 0, 0xA0000000);
  SetHalves(2, 1, 0);  // 4 GiB exactly
  SetHalves(3, 0, 0xB0000000);
  // Where a fifth low half would lie: the context has none, so it is never read.
  WriteUnaligned32(&Context[CONTEXT_SEGMENT_BASE_LOW_OFFSET + 16], 0xD0000000);
  // A published table that must not be consulted.
  Publish({0xC0000000, 0xC1000000, 0xC2000000, 0xC3000000, 0xC4000000}, 16 + 5 * 16);
  UINT32 Address = (UINT32)(UINTN)Context.data();

  Expect(Address, {{0, EFI_SUCCESS, kToken},
                   {1, EFI_SUCCESS, 0xA0000000},
                   {2, EFI_INVALID_PARAMETER, 0},
                   {3, EFI_SUCCESS, 0xB0000000},
                   {4, EFI_INVALID_PARAMETER, 0}});

  // Each half at its own segment's place: neighbours differ in both halves,
  // so a half read one segment off, or at segment 0's place, shows. A high
  // half of only bit 31 makes a nonzero base above 4 GiB, not a fall-back.
  SetHalves(0, 0, 0xA0000000);
  SetHalves(1, 7, 0xA1000000);
  SetHalves(2, 0, 0xA2000000);
  SetHalves(3, 0x80000000, 0);
  Expect(Address, {{0, EFI_SUCCESS, 0xA0000000},
                   {1, EFI_INVALID_PARAMETER, 0},
                   {2, EFI_SUCCESS, 0xA2000000},
                   {3, EFI_INVALID_PARAMETER, 0}});
  SetHalves(0, 5, 0xA0000000);
  SetHalves(1, 0, 0xA1000000);
  SetHalves(2, 0x80000000, 0);
  SetHalves(3, 0, 0xA3000000);
  Expect(Address, {{0, EFI_INVALID_PARAMETER, 0},
                   {1, EFI_SUCCESS, 0xA1000000},
                   {2, EFI_INVALID_PARAMETER, 0},
                   {3, EFI_SUCCESS, 0xA3000000}});
  EXPECT_EQ(ReadsOf(PLATFORM_TOKEN_PCIE_BASE), 1u) << "only the first segment 0 falls back";
  EXPECT_EQ(ReadsOf(PLATFORM_TOKEN_SEGMENT_TABLE), 0u);
}

// Without the configuration database a token cannot be read and names no
// window: a lookup that needs one refuses with the look-up's status, as it
// refuses any other base; a context base needs no token and still serves.
TEST_F(SegmentBaseTest, TokenThatCannotBeReadNamesNoWindow) {
  std::vector<UINT8> Context(SILICON_CONTEXT_MIN_SIZE, 0);
  WriteUnaligned32(&Context[CONTEXT_SEGMENT_BASE_LOW_OFFSET + 4], 0xA0000000);
  UINT32 ContextAddress = (UINT32)(UINTN)Context.data();
  Publish({0xC0000000}, 32);
  for (bool AnswersNull : {false, true}) {
    SCOPED_TRACE(AnswersNull ? "success without a PPI" : "not found");
    Pei.PcdPresent = AnswersNull;
    Pei.PcdAnswersNull = AnswersNull;
    // No context: the segment table token is needed, even where the
    // template would have a base.
    Expect(0, {{0, EFI_NOT_FOUND, 0}, {7, EFI_NOT_FOUND, 0}});
    // A context: its unset segment 0 needs TOKEN_PCIE_BASE, segment 1 not.
    Expect(ContextAddress, {{0, EFI_NOT_FOUND, 0}, {1, EFI_SUCCESS, 0xA0000000}});
    EXPECT_TRUE(Pei.PcdReads.empty());
  }
}

TEST_F(SegmentBaseTest, EverySourceIsReadAnewOnEveryCall) {
  Publish({0xC0000000}, 32);
  UINTN Base;
  ASSERT_EQ(Lookup(0, 0, &Base), EFI_SUCCESS);
  EXPECT_EQ(Base, 0xC0000000u);
  Table.Entry[0].BaseAddress = 0;
  Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = 0xF0000000;
  ASSERT_EQ(Lookup(0, 0, &Base), EFI_SUCCESS);
  EXPECT_EQ(Base, 0xF0000000u);
  Table.Header.Length = 0;
  ASSERT_EQ(Lookup(0, 0, &Base), EFI_SUCCESS);
  EXPECT_EQ(Base, 0x80000000u);
  // The database is located again for each token read.
  EXPECT_EQ(Pei.LocateCount(gPcdPpiGuid), Pei.PcdReads.size());
}

TEST_F(SegmentBaseTest, ResolveAddsLocationToTheSegmentBase) {
  Publish({0xC0000000, 0x1C0000000ull}, 16 + 2 * 16);
  REGISTER_ADDRESS Address = {};
  Address.Location = 0x0123456C;
  Address.AccessFlags = 0x201;
  Address.SegmentNumber = 0;
  UINTN Result = kUntouched;
  EXPECT_EQ(ResolvePcieRegister(0, 0, &Address, &Result), EFI_SUCCESS);
  EXPECT_EQ(Result, 0xC123456Cu);

  Address.SegmentNumber = 1;
  Result = kUntouched;
  EXPECT_EQ(ResolvePcieRegister(0, 0, &Address, &Result), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result, kUntouched);
  EXPECT_EQ(ResolveRegister(&Address), 0u);
}
}  // namespace
