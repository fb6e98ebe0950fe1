// The module's pages as the processor sees them: the 4- or 5-level page
// tables CR3 names (identity mapped in DXE), with each level's writable and
// no-execute bits combined, and the two switches without which those bits
// do nothing in the firmware's ring 0 (EFER.NXE, CR0.WP). The firmware's own
// record of the attributes is not asked: the tables are what holds.
#include "dxe/ImageProtection.h"

#include "common/TestLog.h"
#include "x64/DxeTest.h"

namespace {
constexpr UINT64 PAGE_SIZE = 0x1000;
constexpr UINT64 ENTRY_PRESENT = 1ull << 0;
constexpr UINT64 ENTRY_WRITABLE = 1ull << 1;
constexpr UINT64 ENTRY_LARGE = 1ull << 7;
constexpr UINT64 ENTRY_NO_EXECUTE = 1ull << 63;
constexpr UINT64 ENTRY_ADDRESS = 0x000FFFFFFFFFF000ull;
constexpr UINT64 CR0_WP = 1ull << 16;
constexpr UINT64 CR4_LA57 = 1ull << 12;
constexpr UINT32 MSR_EFER = 0xC0000080;
constexpr UINT64 EFER_NXE = 1ull << 11;
constexpr UINT32 SCN_MEM_EXECUTE = 0x20000000;
constexpr UINT32 SCN_MEM_WRITE = 0x80000000;

enum MOMENT {
  MOMENT_ENTRY,
  MOMENT_LAN_QUERY,
  MOMENT_READY_TO_BOOT,
  MOMENT_SETUP_NOTICE,
  MOMENT_SLOT_FIX,
  MOMENT_COUNT
};
CONST CHAR8 *CONST mMomentNames[MOMENT_COUNT] = {
    "in its entry: ", "in the LAN query hook: ", "in its ReadyToBoot notification: ",
    "in the setup notice: ", "in the slot fix-up: "};

MODULE_IMAGE mImage;
bool mInLanQuery;
bool mSeen[MOMENT_COUNT];
bool mSwitchesChecked;

UINT64 ReadCr0(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr0, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadCr3(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr3, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadCr4(VOID) {
  UINT64 Value;
  __asm__ volatile("mov %%cr4, %0" : "=r"(Value));
  return Value;
}

UINT64 ReadMsr(UINT32 Index) {
  UINT32 Low, High;
  __asm__ volatile("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

typedef struct {
  bool Present;
  bool Writable;
  bool Executable;
} PAGE_ACCESS;

PAGE_ACCESS PageAccess(UINT64 Address) {
  PAGE_ACCESS Access = {false, true, true};
  INTN Level = (ReadCr4() & CR4_LA57) != 0 ? 4 : 3;
  CONST UINT64 *Table = (CONST UINT64 *)(UINTN)(ReadCr3() & ENTRY_ADDRESS);
  for (; Level >= 0; Level--) {
    UINT64 Entry = Table[(Address >> (12 + 9 * Level)) & 0x1FF];
    if ((Entry & ENTRY_PRESENT) == 0) {
      return Access;
    }
    Access.Writable = Access.Writable && (Entry & ENTRY_WRITABLE) != 0;
    Access.Executable = Access.Executable && (Entry & ENTRY_NO_EXECUTE) == 0;
    // A 1 GiB or 2 MiB page ends the walk above the last level.
    if (Level == 0 || (Level <= 2 && (Entry & ENTRY_LARGE) != 0)) {
      Access.Present = true;
      return Access;
    }
    Table = (CONST UINT64 *)(UINTN)(Entry & ENTRY_ADDRESS);
  }
  return Access;
}

// Whether the page at Offset of the image belongs to a code section: one
// the core maps read-only (executable, not writable), to the end of its
// last page.
bool IsCodePage(UINTN Pe, UINT64 Offset) {
  UINT16 Sections = PeField<UINT16>(Pe, 0x06);
  UINTN Table = Pe + 0x18 + PeField<UINT16>(Pe, 0x14);
  for (UINT16 Index = 0; Index < Sections; Index++) {
    UINTN Section = Table + 40u * Index;
    UINT32 Start = PeField<UINT32>(Section, 12);
    UINT32 Size = PeField<UINT32>(Section, 16);
    UINT32 Flags = PeField<UINT32>(Section, 36);
    if ((Flags & (SCN_MEM_EXECUTE | SCN_MEM_WRITE)) == SCN_MEM_EXECUTE && Offset >= Start &&
        Offset < ((Start + Size + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1))) {
      return true;
    }
  }
  return false;
}

VOID CheckPages(MOMENT Moment) {
  CONST CHAR8 *Around = TestSetPrefix(mMomentNames[Moment]);
  // The first page of each kind that is not as it must be, 0 when none;
  // an image without a page of code names its base.
  UINT64 WrongCode = 0, WrongData = 0;
  UINTN CodePages = 0;
  UINTN Pe = PeHeader(mImage.Base);
  for (UINT64 Offset = 0; Offset < mImage.Size; Offset += PAGE_SIZE) {
    PAGE_ACCESS Access = PageAccess(mImage.Base + Offset);
    if (IsCodePage(Pe, Offset)) {
      CodePages++;
      if ((!Access.Present || Access.Writable || !Access.Executable) && WrongCode == 0) {
        WrongCode = mImage.Base + Offset;
      }
    } else if ((!Access.Present || !Access.Writable || Access.Executable) && WrongData == 0) {
      WrongData = mImage.Base + Offset;
    }
  }
  if (CodePages == 0) {
    WrongCode = mImage.Base;
  }
  CheckEqual("TarnelDxeDriver's code pages read-only and executable (first page otherwise)",
             WrongCode, 0);
  CheckEqual("TarnelDxeDriver's other pages writable and not executable (first page otherwise)",
             WrongData, 0);
  TestSetPrefix(Around);
}

VOID OnModuleCall(MODULE_CALL Call) {
  MOMENT Moment = Call == MODULE_CALL_READY_TO_BOOT  ? MOMENT_READY_TO_BOOT
                  : Call == MODULE_CALL_SETUP_NOTICE ? MOMENT_SETUP_NOTICE
                  : Call == MODULE_CALL_SLOT_FIX     ? MOMENT_SLOT_FIX
                  : mInLanQuery                      ? MOMENT_LAN_QUERY
                                                     : MOMENT_ENTRY;
  if (mSeen[Moment]) {
    return;
  }
  mSeen[Moment] = true;
  if (!mSwitchesChecked) {
    mSwitchesChecked = true;
    CONST CHAR8 *Around = TestSetPrefix("");
    Check("image protection: no-execute enabled (EFER.NXE)", (ReadMsr(MSR_EFER) & EFER_NXE) != 0);
    Check("image protection: read-only pages hold in ring 0 (CR0.WP)", (ReadCr0() & CR0_WP) != 0);
    TestSetPrefix(Around);
  }
  CheckPages(Moment);
}
}  // namespace

VOID WatchImageProtection(CONST MODULE_IMAGE *Driver) {
  UINTN Pe = PeHeader(Driver->Base);
  // SectionAlignment, in the optional header of PE32 and PE32+ alike.
  if (Pe == 0 || PeField<UINT32>(Pe, 0x38) % PAGE_SIZE != 0) {
    TestNotApplicable(
        "image protection: TarnelDxeDriver's pages checked in its entry, hook and "
        "notify functions");
    return;
  }
  mImage = *Driver;
  mModuleCallProbe = OnModuleCall;
}

VOID SetInLanQuery(bool Inside) { mInLanQuery = Inside; }

VOID CheckImageProtectionSeen(bool StrapHigh, bool AllPadsHigh) {
  if (mModuleCallProbe == nullptr) {
    return;
  }
  mModuleCallProbe = nullptr;
  bool Expected[MOMENT_COUNT] = {true, true, true, AllPadsHigh, !StrapHigh};
  for (UINTN Moment = 0; Moment < MOMENT_COUNT; Moment++) {
    TestSetPrefix(mMomentNames[Moment]);
    Check(Expected[Moment] ? "image protection checked"
                           : "image protection: the module never ran here",
          mSeen[Moment] == Expected[Moment]);
  }
  TestSetPrefix("");
}
