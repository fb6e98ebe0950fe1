#include "common/PmcDecode.h"
#include "common/TestLog.h"
#include "ia32/PeiServicesStandIn.h"
#include "ia32/PeiTest.h"

namespace {
// i386 is the PE machine value and 0x10B is the PE32 optional-header magic, as opposed to PE32+.
constexpr UINT16 MACHINE_I386 = 0x14C;
constexpr UINT16 PE32_MAGIC = 0x10B;

// Never read by the module; a recognisable value all the same.
UINT8 mFileHandle[16];

}  // namespace

PEIM_ENTRY_POINT FindPeimEntry(CONST MODULE_IMAGE *Image) {
  UINTN Pe = PeHeader(Image->Base);
  // A zero from PeHeader counts as "no PE header"; the && stops before any field is read at offset
  // 0.
  bool Pe32 = Pe != 0 && PeField<UINT16>(Pe, PE_MACHINE_FIELD) == MACHINE_I386 &&
              PeField<UINT16>(Pe, PE_OPTIONAL_MAGIC_FIELD) == PE32_MAGIC;
  if (!Check("module image is a PE32 image for i386", Pe32)) {
    TestEnd();
  }
  UINT32 EntryRva = PeField<UINT32>(Pe, PE_ENTRY_POINT_FIELD);
  // An RVA of 0, or one at or past Image->Size, cannot be code inside the loaded image.
  if (!Check("entry point lies inside the image", EntryRva != 0 && EntryRva < Image->Size)) {
    TestEnd();
  }
  // The entry is the loaded base plus the RVA, e.g. base 0x100000 with RVA 0x240 gives 0x100240.
  return (PEIM_ENTRY_POINT)(Image->Base + EntryRva);
}

CONST BOARD_HOOKS_PPI *CheckPeimEntry(CONST MODULE_IMAGE *Image, PEIM_ENTRY_POINT Entry,
                                      CONST SIM_ECAM *Ecam, bool DecodeOn) {
  TestSetPrefix("entry: ");
  // The arguments match the PEI core's: a file handle and the pointer to the services table
  // pointer.
  EFI_STATUS Status = Entry(mFileHandle, PeiServicesPointer());
  CheckEqual("returns EFI_SUCCESS", Status, EFI_SUCCESS);
  CheckPmcRegisters(Ecam, DecodeOn);

  CheckEqual("InstallPpi calls", mPeiLog.InstallPpiCalls, 1);
  CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor = mPeiLog.LastInstalled;
  if (!Check("a descriptor was installed", Descriptor != nullptr)) {
    TestSetPrefix("");
    // A null return makes the caller skip every hook check.
    return nullptr;
  }
  // The descriptor lives in pool memory the entry allocated, 12 bytes.
  bool FromPool = false;
  // A single allocation whose buffer and size both match is enough; the |= keeps a match once
  // found.
  for (UINTN Index = 0; Index < mPeiLog.AllocationCount; Index++) {
    FromPool |= mPeiLog.Allocations[Index].Buffer == Descriptor &&
                mPeiLog.Allocations[Index].Size == sizeof(EFI_PEI_PPI_DESCRIPTOR);
  }
  Check("descriptor is a 12-byte PEI pool allocation", FromPool);
  CheckEqual("descriptor flags", Descriptor->Flags, 0x80000010u);
  Check("descriptor GUID is the board hooks PPI GUID",
        CompareGuid(Descriptor->Guid, &gBoardHooksPpiGuid));
  Check("descriptor GUID and PPI are the module's constants",
        InsideImage(Image, Descriptor->Guid) && InsideImage(Image, Descriptor->Ppi));
  // The lookup must give back the module's own table, so no earlier PPI with this GUID may shadow
  // it.
  CONST BOARD_HOOKS_PPI *Hooks = (CONST BOARD_HOOKS_PPI *)FindPpi(&gBoardHooksPpiGuid);
  Check("LocatePpi finds the installed hook table", Hooks != nullptr && Hooks == Descriptor->Ppi);
  TestSetPrefix("");
  return Hooks;
}

VOID CheckFixedHooks(CONST MODULE_IMAGE *Image, CONST BOARD_HOOKS_PPI *Hooks) {
  TestSetPrefix("hooks: ");
  // The hook table is read as an array of pointers, with slot N at index N.
  CONST VOID *CONST *Slots = (CONST VOID * CONST *)Hooks;
  constexpr UINTN EMPTY_SLOTS[] = {1, 2, 5, 8, 9};
  for (UINTN Slot : EMPTY_SLOTS) {
    Check("slot is NULL", Slots[Slot] == nullptr, Slot);
  }
  constexpr UINTN PROVIDED_SLOTS[] = {0, 3, 4, 6, 7};
  for (UINTN Slot : PROVIDED_SLOTS) {
    Check("slot points into the module", InsideImage(Image, Slots[Slot]), Slot);
  }

  CheckEqual("slot 0 answers FALSE", Hooks->ReturnFalse(), FALSE);
  CheckEqual("slot 4 answers TRUE", Hooks->ReturnTrue(), TRUE);

  // Buffers larger than the hooks' share, so stray writes show.
  UINT8 Bytes[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  UINT8 Flag = 0x00;
  UINT8 Junk[4] = {};
  // Junk fills the first two arguments; only Bytes and Flag are checked.
  EFI_STATUS Status = Hooks->GetFixedBytes(Junk, Junk, Bytes, &Flag);
  CheckEqual("slot 3 returns EFI_SUCCESS", Status, EFI_SUCCESS);
  constexpr UINT8 FIXED[8] = {0x41, 0x09, 0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
  // Only the first four bytes may change; the trailing 0xFF bytes must remain.
  CheckBytes("slot 3 writes 41 09 01 01 and nothing after", Bytes, FIXED, sizeof(FIXED));
  CheckEqual("slot 3 sets the flag byte", Flag, 0x01);

  // The buffer starts at zero so each byte the hook sets shows as 1, and the three trailing zeros
  // show where it stopped.
  UINT8 Flags[8] = {};
  Status = Hooks->GetFiveFlags(Junk, Junk, Flags);
  CheckEqual("slot 6 returns EFI_SUCCESS", Status, EFI_SUCCESS);
  constexpr UINT8 FIVE[8] = {1, 1, 1, 1, 1, 0, 0, 0};
  CheckBytes("slot 6 sets five flag bytes and nothing after", Flags, FIVE, sizeof(FIVE));
  TestSetPrefix("");
}
