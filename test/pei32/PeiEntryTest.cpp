// The PEI module's entry: the PMC's ACPI I/O decode, the PPI descriptor and
// its installation, and the fixed hooks of BOARD_HOOKS_PPI.
#include <TarnelTokens.h>
#include <gtest/gtest.h>

#include <cstring>

#include "SimPlatform.h"
#include "fakes/pei/FakePei.h"
#include "pei/PeiHooks.h"
#include "platform/PcdPei.h"
#include "test/BoardFacts.h"

namespace {
// A configuration window away from the segment template's, so only
// TOKEN_PCIE_BASE can lead the entry to it.
constexpr uint64_t kWindow = 0xE0000000;
constexpr uint64_t kPmcBase = kWindow + 0xFA040;     // 16 bits
constexpr uint64_t kPmcControl = kWindow + 0xFA044;  // 8 bits, bit 7 decode enable

class PeiEntryTest : public testing::Test {
 protected:
  PeiEntryTest() {
    Sim.MapEcam(kWindow);
    Sim.AddFunction(kWindow, 0, 31, 2);
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = kWindow;
  }

  EFI_STATUS RunEntry() {
    Sim.ClearTrace();
    return TarnelPeiDriverEntry(reinterpret_cast<VOID *>(0x1234), Pei.Services());
  }

  // The hook table as the platform finds it: the installed descriptor's PPI.
  VOID *const *InstalledSlots() {
    VOID *Ppi = nullptr;
    EXPECT_EQ(Pei.Services()[0]->LocatePpi(Pei.Services(), &gBoardHooksPpiGuid, 0, nullptr, &Ppi),
              EFI_SUCCESS);
    return static_cast<VOID *const *>(Ppi);
  }

  SimPlatform Sim;
  FakePei Pei;
};

TEST_F(PeiEntryTest, DecodeOffProgramsBaseThenSetsEnableKeepingOtherBits) {
  Sim.Poke16(kPmcBase, 0x1801);
  Sim.Poke8(kPmcControl, 0x05);

  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  std::vector<SimAccess> Expected = {Rd(kPmcControl, 1, 0x05), Wr(kPmcBase, 2, 0x0500),
                                     Rd(kPmcControl, 1, 0x05), Wr(kPmcControl, 1, 0x85)};
  EXPECT_EQ(Sim.Trace(), Expected);
  EXPECT_EQ(Sim.Peek16(kPmcBase), 0x0500);
  EXPECT_EQ(Sim.Peek8(kPmcControl), 0x85);
}

TEST_F(PeiEntryTest, DecodeOnWritesNothing) {
  for (uint8_t Control : {0x80, 0xC5, 0xFF}) {
    SCOPED_TRACE(Control);
    Sim.Poke16(kPmcBase, 0x1801);
    Sim.Poke8(kPmcControl, Control);

    EXPECT_EQ(RunEntry(), EFI_SUCCESS);

    EXPECT_TRUE(Sim.Writes().empty());
    EXPECT_EQ(Sim.Peek16(kPmcBase), 0x1801);
    EXPECT_EQ(Sim.Peek8(kPmcControl), Control);
  }
}

TEST_F(PeiEntryTest, InstallsOneDescriptorFromThePool) {
  Sim.Poke8(kPmcControl, 0x80);
  EXPECT_EQ(RunEntry(), EFI_SUCCESS);

  ASSERT_EQ(Pei.PoolSizes.size(), 1u);
  EXPECT_EQ(Pei.PoolSizes[0], 12u);
  ASSERT_EQ(Pei.Installed.size(), 1u);
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = Pei.Installed[0];
  EXPECT_EQ(static_cast<const VOID *>(Descriptor), Pei.Pool[0].get());
  EXPECT_EQ(Descriptor->Flags, 0x80000010u);
  EXPECT_EQ(Descriptor->Guid, &gBoardHooksPpiGuid);
  EXPECT_EQ(Descriptor->Ppi, static_cast<const VOID *>(&mBoardHooks));
  EXPECT_EQ(static_cast<const VOID *>(InstalledSlots()), &mBoardHooks);
}

TEST_F(PeiEntryTest, InstallStatusDecidesResult) {
  struct {
    EFI_STATUS Installed;
    EFI_STATUS Returned;
  } const Cases[] = {
      {EFI_SUCCESS, EFI_SUCCESS},
      {EFI_WARN_UNKNOWN_GLYPH, EFI_SUCCESS},  // a warning is still an installation
      {EFI_WARN_BUFFER_TOO_SMALL, EFI_SUCCESS},
      {EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER},
      {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Installed);
    Pei.InstallPpiStatus = Case.Installed;
    Sim.Poke8(kPmcControl, 0x00);
    EXPECT_EQ(RunEntry(), Case.Returned);
    // The decode was enabled before the installation and stays enabled.
    EXPECT_EQ(Sim.Peek8(kPmcControl), 0x80);
  }
}

TEST_F(PeiEntryTest, FailedAllocationInstallsNothing) {
  const struct {
    const char *Label;
    EFI_STATUS Status;
    bool Null;
    EFI_STATUS Returned;
  } Cases[] = {
      {"out of resources", EFI_OUT_OF_RESOURCES, false, EFI_OUT_OF_RESOURCES},
      {"another error", EFI_DEVICE_ERROR, false, EFI_DEVICE_ERROR},
      {"success with a null pointer", EFI_SUCCESS, true, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Label);
    Pei.AllocatePoolStatus = Case.Status;
    Pei.AllocatePoolNull = Case.Null;
    Sim.Poke8(kPmcControl, 0x00);

    EXPECT_EQ(RunEntry(), Case.Returned);

    EXPECT_TRUE(Pei.Pool.empty());
    EXPECT_TRUE(Pei.Installed.empty());
    EXPECT_EQ(Sim.Peek8(kPmcControl), 0x80) << "the decode comes first";
  }
}

// Without the configuration database the entry has no window to program:
// it returns the look-up's status, touches no hardware and installs nothing.
// A look-up that succeeds without a PPI found no database either.
TEST_F(PeiEntryTest, MissingDatabaseTouchesNothingAndInstallsNothing) {
  for (bool AnswersNull : {false, true}) {
    SCOPED_TRACE(AnswersNull ? "success without a PPI" : "not found");
    Sim.Poke8(kPmcControl, 0x00);  // decode off: anything the entry did would show
    Pei.PcdPresent = AnswersNull;
    Pei.PcdAnswersNull = AnswersNull;
    Pei.Locates.clear();

    EXPECT_EQ(RunEntry(), EFI_NOT_FOUND);

    EXPECT_TRUE(Sim.Trace().empty());
    EXPECT_TRUE(Pei.PcdReads.empty());
    EXPECT_TRUE(Pei.PoolSizes.empty());
    EXPECT_TRUE(Pei.Installed.empty());
    EXPECT_EQ(Pei.LocateCount(gPcdPpiGuid), 1u);
  }
}

// An unset configuration base (0, or a base whose low half is 0, which is
// what the module addresses) names no window: the PMC's registers would be
// plain memory at 0xFA040 and 0xFA044. Nothing is touched; the hooks are
// still published, since none of them needs that window (the strap is found
// through the segment table, whose segment 0 has a base of its own).
TEST_F(PeiEntryTest, UnsetConfigurationBaseTouchesNoHardwareButPublishes) {
  Sim.MapRam(0, 0x100000);
  for (uint64_t Token : {0x0ull, 0x100000000ull}) {
    SCOPED_TRACE(Token);
    Sim.Poke8(0xFA044, 0x00);  // "decode off": anything the entry did would show
    Pei.Pcd64[PLATFORM_TOKEN_PCIE_BASE] = Token;
    Pei.Installed.clear();

    EXPECT_EQ(RunEntry(), EFI_SUCCESS);

    EXPECT_TRUE(Sim.Trace().empty());
    ASSERT_EQ(Pei.Installed.size(), 1u);
    EXPECT_EQ(static_cast<const VOID *>(InstalledSlots()), &mBoardHooks);
  }
}

TEST_F(PeiEntryTest, HookSlots) {
  Sim.Poke8(kPmcControl, 0x80);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  VOID *const *Slots = InstalledSlots();

  // A consumer tells an absent hook by its null slot; 8 and 9 serve a
  // consumer that knows ten slots.
  for (int Slot : {1, 2, 5, 8, 9}) {
    EXPECT_EQ(Slots[Slot], nullptr) << "slot " << Slot;
  }
  for (int Slot : {0, 3, 4, 6, 7}) {
    EXPECT_NE(Slots[Slot], nullptr) << "slot " << Slot;
  }
  EXPECT_EQ(Slots[7], reinterpret_cast<VOID *>(&SetPcieSlotDefaults));

  auto Answer = [&](int Slot) { return reinterpret_cast<BOARD_HOOK_ANSWER>(Slots[Slot])(); };
  EXPECT_EQ(Answer(0), FALSE);
  EXPECT_EQ(Answer(4), TRUE);
  EXPECT_EQ(Answer(4), TRUE) << "same answer on every call";
}

TEST_F(PeiEntryTest, FixedByteHooksWriteExactlyTheirBytes) {
  Sim.Poke8(kPmcControl, 0x80);
  ASSERT_EQ(RunEntry(), EFI_SUCCESS);
  VOID *const *Slots = InstalledSlots();
  VOID *Junk = reinterpret_cast<VOID *>(0xDEAD0000);

  UINT8 Bytes[8];
  std::memset(Bytes, 0xFF, sizeof(Bytes));
  UINT8 Flag = 0x00;
  auto GetFixedBytes = reinterpret_cast<BOARD_HOOK_GET_FIXED_BYTES>(Slots[3]);
  EXPECT_EQ(GetFixedBytes(Junk, Junk, Bytes, &Flag), EFI_SUCCESS);
  const UINT8 FixedExpected[8] = {0x41, 0x09, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(Bytes, FixedExpected, sizeof(Bytes)));
  EXPECT_EQ(Flag, 0x01);

  UINT8 Flags[8] = {};
  auto GetFiveFlags = reinterpret_cast<BOARD_HOOK_GET_FIVE_FLAGS>(Slots[6]);
  EXPECT_EQ(GetFiveFlags(Junk, Junk, Flags), EFI_SUCCESS);
  const UINT8 FlagsExpected[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00};
  EXPECT_EQ(0, std::memcmp(Flags, FlagsExpected, sizeof(Flags)));
}
}  // namespace
