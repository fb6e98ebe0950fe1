// The test PEI module. The PEI core starts it in the same pass as
// TarnelPeiDriver, just before it: both wait for PCD_PPI only, and this file
// lies first in the volume (and, where both stand in the apriori list, first
// in that list). Its entry builds the simulated PCH, puts the platform PPIs
// in place (PCD_PPI wrapping the firmware's own, or, where the firmware's
// database carries the board's tokens, a look at what it answers) and asks
// to be called back when BOARD_HOOKS_PPI is installed. The callback, still inside
// TarnelPeiDriver's InstallPpi, checks the entry's work, where and when it
// ran, and the hooks, then puts the firmware's PPIs back, so the rest of PEI
// runs as usual. At the end of PEI, with permanent memory in place, the
// hooks are called again with the platform PPIs back in place, and the
// volume is searched with the core's own services for every one of its files.
// Pre-memory code runs from the PEI volume, which the firmware has
// decompressed into RAM; the module's data lives there, and the PCH's
// configuration window lies in the sideband window that the runner filled.
#include "common/PmcDecode.h"
#include "common/Sideband.h"
#include "common/TestLog.h"
#include "ia32/PeiTest.h"
#include "ia32/PlatformPpis.h"
#include "pei/PeiCore.h"
#include "pei/PeiTestModule.h"

// The start of this image wherever it runs (the linker's symbol).
extern "C" CONST UINT8 __ImageBase;

namespace {
constexpr UINT32 FV_SIGNATURE = 0x4856465F;  // "_FVH"
constexpr UINT32 FVB2_ERASE_POLARITY = 0x00000800;
constexpr UINTN PE32_IMAGE_BASE_FIELD = 0x34;

UINT32 mScenario;
// Where the wrap stands among the platform PPIs: the first one put in place.
constexpr UINTN PCD_PPI_PLACE = 0;
SIM_ECAM mEcam = {SIDEBAND_CONFIG_WINDOW, 1};
MODULE_IMAGE mModule;
CONST BOARD_HOOKS_PPI *mHooks;  // as the notification named it
VOID *mFirmwarePcd;
UINT32 mStrapsBefore[PEI_STRAP_REGISTER_COUNT];

struct __attribute__((packed)) IDT_REGISTER {
  UINT16 Limit;
  UINT32 Base;
};

// A module the core started from a copy in memory: the copy holds Inside,
// starts on a 32-byte boundary below it with the same PE header size and
// entry point as the file's image. The copy replaces Image when found.
bool FindLoadedCopy(MODULE_IMAGE *Image, UINTN Inside) {
  UINT32 Entry = PeField<UINT32>(PeHeader(Image->Base), PE_ENTRY_POINT_FIELD);
  for (UINTN Base = Inside & ~(UINTN)0x1F; Base + Image->Size > Inside; Base -= 0x20) {
    UINTN CopyPe = PeHeader(Base);
    if (CopyPe != 0 && PeField<UINT32>(CopyPe, PE_SIZE_OF_IMAGE_FIELD) == Image->Size &&
        PeField<UINT32>(CopyPe, PE_ENTRY_POINT_FIELD) == Entry) {
      Image->Base = Base;
      return true;
    }
  }
  return false;
}

// The core's AllocatePool hands out the data of a memory pool HOB.
bool IsPoolAllocation(CONST EFI_PEI_SERVICES **PeiServices, CONST VOID *Buffer, UINTN Size) {
  VOID *HobList = nullptr;
  if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList)) || HobList == nullptr) {
    return false;
  }
  // The list starts with the hand-off table, which knows where it ends; a
  // pool allocation is the data after its HOB's generic header.
  UINTN Start = (UINTN)HobList;
  UINTN End = (UINTN)((CONST EFI_HOB_HANDOFF_INFO_TABLE *)HobList)->EfiEndOfHobList;
  UINTN Hob = (UINTN)Buffer - sizeof(EFI_HOB_GENERIC_HEADER);
  if (Hob < Start || (UINTN)Buffer + Size > End) {
    return false;
  }
  CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
  return Header->HobType == EFI_HOB_TYPE_MEMORY_POOL &&
         Header->HobLength >= sizeof(EFI_HOB_GENERIC_HEADER) + Size;
}

// Permanent memory is in place once the core has installed this PPI.
bool MemoryInstalled(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *Ppi = nullptr;
  return !EFI_ERROR(
      (*PeiServices)->LocatePpi(PeiServices, &gEfiPeiMemoryDiscoveredPpiGuid, 0, nullptr, &Ppi));
}

VOID NoteBootState(CONST EFI_PEI_SERVICES **PeiServices, CONST CHAR8 *When) {
  UINT32 BootMode = 0xFFFFFFFF;
  (*PeiServices)->GetBootMode(PeiServices, &BootMode);
  LogText("FWTEST NOTE ");
  LogText(When);
  LogText(": boot mode ");
  LogHex(BootMode);
  LogText(MemoryInstalled(PeiServices) ? ", permanent memory installed\n"
                                       : ", before permanent memory (temporary RAM)\n");
}

// Where and when the entry ran: its hook table lies in the image it ran
// from, and the notification runs inside the entry's InstallPpi.
VOID CheckWhereEntryRan(CONST EFI_PEI_SERVICES **PeiServices, VOID *NotifiedPpi) {
  bool InVolume = InsideImage(&mModule, NotifiedPpi);
  bool Memory = MemoryInstalled(PeiServices);
  if ((mScenario & SCENARIO_PEI_APRIORI) != 0) {
    Check("entry ran before permanent memory was installed", !Memory);
    Check("entry ran in place: the hook table lies in the PE32 image in the volume", InVolume);
    CheckEqual("the image in the volume lies where its flash image placed it", mModule.Base,
               ScenarioPeiImageAddress());
    CheckEqual("the image in the volume is linked for that address",
               PeField<UINT32>(PeHeader(mModule.Base), PE32_IMAGE_BASE_FIELD), mModule.Base);
  } else {
    Check("entry ran after permanent memory was installed", Memory);
    Check("entry ran from a copy in permanent memory, not from the volume",
          !InVolume && FindLoadedCopy(&mModule, (UINTN)NotifiedPpi));
  }
}

VOID CheckInstalledHooks(CONST EFI_PEI_SERVICES **PeiServices, VOID *NotifiedPpi) {
  TestSetPrefix("entry: ");
  CheckWhereEntryRan(PeiServices, NotifiedPpi);
  TestNoteImage("TarnelPeiDriver.efi", mModule.Base, mModule.Size);
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  VOID *Ppi = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gBoardHooksPpiGuid, 0, &Descriptor, &Ppi);
  Check("LocatePpi finds BOARD_HOOKS_PPI, the table the notification named",
        !EFI_ERROR(Status) && Ppi == NotifiedPpi);
  if (!EFI_ERROR(Status)) {
    CheckEqual("descriptor flags", Descriptor->Flags, 0x80000010u);
    Check("hook table is the module's constant", InsideImage(&mModule, Ppi));
    Check("descriptor is a PEI pool allocation of 12 bytes or more in the HOB list",
          IsPoolAllocation(PeiServices, Descriptor, sizeof(EFI_PEI_PPI_DESCRIPTOR)));
  }
  IDT_REGISTER Idt;
  __asm__ volatile("sidt %0" : "=m"(Idt));
  Check("services pointer four bytes below the IDT is the PEI core's",
        *(CONST EFI_PEI_SERVICES ***)(UINTN)(Idt.Base - 4) == PeiServices);
  CheckPmcRegisters(&mEcam, (mScenario & SCENARIO_PMC_DECODE_ON) != 0);
  TestSetPrefix("");
}

bool PlatformDatabase(VOID) { return (mScenario & SCENARIO_PLATFORM_DATABASE) != 0; }

UINT64 PlatformWindow(VOID) {
  return ((CONST PCD_PPI *)mFirmwarePcd)->Get64(ScenarioTokenNumber(SCENARIO_TOKEN_PCIE_BASE));
}

// The firmware's own database, by the numbers its build gave the board's
// tokens: in PEI every value the PCH here needs is fixed (the window lies
// in the sideband window), so the build carries them and nothing is set.
// A number out of the database's range stops its DEBUG build at an ASSERT.
VOID CheckPlatformDatabase(VOID) {
  CONST PCD_PPI *Pcd = (CONST PCD_PPI *)mFirmwarePcd;
  TestSetPrefix("OVMF's database by the platform's numbers: ");
  CheckEqual("PcdTarnelPcieBase is the configuration window", PlatformWindow(), mEcam.Base);
  UINTN Table = ScenarioTokenNumber(SCENARIO_TOKEN_SEGMENT_TABLE);
  PLATFORM_SEGMENT_TABLE Expected;
  FillSegmentTable(&Expected, mEcam.Base);
  if (CheckEqual("PcdTarnelSegmentTable size", Pcd->GetSize(Table), sizeof(Expected))) {
    CheckBytes("PcdTarnelSegmentTable: segment 0 at the window, segment 1 at base 0",
               Pcd->GetPtr(Table), &Expected, sizeof(Expected));
  }
  TestSetPrefix("");
}

// The platform PPIs in place: the PCD_PPI wrap over the firmware's own (as
// it is now; none where the firmware's database is the board's), the slot
// control service and the "Setup" stand-in.
bool PutPlatformPpisInPlace(CONST EFI_PEI_SERVICES **PeiServices) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  EFI_STATUS Status =
      (*PeiServices)->LocatePpi(PeiServices, &gPcdPpiGuid, 0, &Descriptor, &mFirmwarePcd);
  if (!CheckEqual("firmware's PCD_PPI present", Status, EFI_SUCCESS)) {
    return false;
  }
  if (PlatformDatabase()) {
    CheckPlatformDatabase();
  } else {
    InstallPcdPpi(mEcam.Base, (CONST PCD_PPI *)mFirmwarePcd);
  }
  InstallSlotControlPpi();
  InstallVariablePpi();
  return true;
}

// Back to the firmware's own PPIs. The x64 image has no variable PPI in PEI
// (the IA32 image has one): there the stand-in stays installed, retired.
VOID RestoreFirmwarePpis(VOID) {
  RestorePlatformPpis();
  if (PlatformDatabase()) {
    TestNotApplicable("firmware's own PPI back in place", PCD_PPI_PLACE);
  }
  VOID *Pcd = FindPpi(&gPcdPpiGuid);
  CheckEqual("LocatePpi finds the firmware's own PCD_PPI again", (UINTN)Pcd, (UINTN)mFirmwarePcd);
  RetireVariablePpi();
  bool FirmwareVariables = FirmwareHasPpi(&gEfiPeiReadOnlyVariable2PpiGuid);
  VOID *Variables = FindPpi(&gEfiPeiReadOnlyVariable2PpiGuid);
  if (FirmwareVariables) {
    Check("the firmware's own variable PPI back in place",
          Variables != nullptr && !IsVariableStandIn(Variables));
    return;
  }
  LogText("FWTEST NOTE the firmware has no variable PPI in PEI; the stand-in stays, retired\n");
  if (Check("no variable PPI of the firmware: LocatePpi finds the stand-in",
            IsVariableStandIn(Variables))) {
    CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *StandIn =
        (CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *)Variables;
    UINTN Size = 0;
    CheckEqual("the retired stand-in answers \"Setup\" with EFI_NOT_FOUND",
               StandIn->GetVariable(StandIn, kSetupVariableName, &gSetupVariableGuid, nullptr,
                                    &Size, nullptr),
               EFI_NOT_FOUND);
  }
}

VOID CheckHooks(CONST BOARD_HOOKS_PPI *Hooks) {
  CheckFixedHooks(&mModule, Hooks);
  // A slot 7 outside the module has already failed its check.
  if (InsideImage(&mModule, (VOID *)Hooks->SetPcieSlotDefaults)) {
    CheckSlotDefaults(Hooks, (mScenario & SCENARIO_STRAP_HIGH) != 0,
                      (mScenario & SCENARIO_SETUP_OPTION_CLEAR) != 0, false);
  }
  UINT32 StrapsAfter[PEI_STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsAfter, PEI_STRAP_REGISTER_COUNT);
  CheckBytes("strap registers in the sideband window unchanged", StrapsAfter, mStrapsBefore,
             sizeof(mStrapsBefore));
}

// Every file of the volume that holds the module, walked here from the
// volume header, must still be found by the core's own searches: by name,
// and in order by its walk of the volume. A file whose bytes no longer match
// a checksum it carries is passed by.
VOID CheckVolumeFiles(CONST EFI_PEI_SERVICES **PeiServices) {
  TestSetPrefix("file search after the module ran: ");
  // The volume whose bytes hold the module's file (its handle, from the
  // search made before the module ran).
  CONST UINT8 *Fv = nullptr;
  VOID *Volume = nullptr;
  for (UINTN Instance = 0;
       Fv == nullptr &&
       !EFI_ERROR((*PeiServices)->FfsFindNextVolume(PeiServices, Instance, &Volume));
       Instance++) {
    CONST UINT8 *Candidate = (CONST UINT8 *)Volume;
    if (*(CONST UINT32 *)(Candidate + 40) == FV_SIGNATURE &&
        (UINTN)mModule.Handle >= (UINTN)Candidate &&
        (UINTN)mModule.Handle < (UINTN)Candidate + *(CONST UINT64 *)(Candidate + 32)) {
      Fv = Candidate;
    }
  }
  if (!Check("a volume the core names holds TarnelPeiDriver's file", Fv != nullptr)) {
    TestSetPrefix("");
    return;
  }
  UINT64 Length = *(CONST UINT64 *)(Fv + 32);
  UINT8 Erased = (*(CONST UINT32 *)(Fv + 44) & FVB2_ERASE_POLARITY) != 0 ? 0xFF : 0x00;
  UINTN Offset = (*(CONST UINT16 *)(Fv + 48) + 7) & ~(UINTN)7;
  UINTN Files = 0, ByName = 0, InWalk = 0;
  bool OursFound = false;
  VOID *Walk = nullptr;
  while (Offset + 24 <= Length) {
    CONST UINT8 *Header = Fv + Offset;
    UINTN Blank = 0;
    while (Blank < 24 && Header[Blank] == Erased) {
      Blank++;
    }
    if (Blank == 24) {
      break;
    }
    UINTN Size = Header[20] | (UINTN)Header[21] << 8 | (UINTN)Header[22] << 16;
    if (Header[18] != EFI_FV_FILETYPE_FFS_PAD) {
      Files++;
      VOID *Found = nullptr;
      bool Named =
          !EFI_ERROR((*PeiServices)->FfsFindFileByName((CONST EFI_GUID *)Header, Volume, &Found)) &&
          Found == Header;
      ByName += Named;
      OursFound |= Named && CompareGuid((CONST EFI_GUID *)Header, ScenarioPeiModuleFile());
      EFI_STATUS Status;
      do {
        Status = (*PeiServices)->FfsFindNextFile(PeiServices, EFI_FV_FILETYPE_ALL, Volume, &Walk);
      } while (!EFI_ERROR(Status) && ((CONST UINT8 *)Walk)[18] == EFI_FV_FILETYPE_FFS_PAD);
      InWalk += !EFI_ERROR(Status) && Walk == Header;
    }
    if (Size < 24) {
      break;
    }
    Offset = (Offset + Size + 7) & ~(UINTN)7;
  }
  Check("the core finds TarnelPeiDriver's file by name", OursFound);
  CheckEqual("files the core finds by name, of the volume's files", ByName, Files);
  CheckEqual("files the core's walk meets in order, of the volume's files", InWalk, Files);
  TestSetPrefix("");
}

// The core's notification hands a services pointer without the const the
// rest of PEI gives it.
EFI_STATUS EFIAPI OnEndOfPei(EFI_PEI_SERVICES **PeiServices,
                             EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  CONST EFI_PEI_SERVICES **CoreServices = (CONST EFI_PEI_SERVICES **)PeiServices;
  // With permanent memory the core's services table has moved.
  UseCorePeiServices(CoreServices);
  NoteBootState(CoreServices, "end of PEI");
  TestSetPhase("end of PEI: ");
  Check("permanent memory installed", MemoryInstalled(CoreServices));
  CONST BOARD_HOOKS_PPI *Hooks = (CONST BOARD_HOOKS_PPI *)FindPpi(&gBoardHooksPpiGuid);
  Check("LocatePpi finds the same hook table as at the entry", Hooks == mHooks);
  if (Hooks != nullptr && PutPlatformPpisInPlace(CoreServices)) {
    CheckHooks(Hooks);
    RestoreFirmwarePpis();
  }
  TestSetPhase("");
  CheckVolumeFiles(CoreServices);
  TestFinish();
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR mEndOfPeiNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gEfiEndOfPeiSignalPpiGuid, OnEndOfPei};

EFI_STATUS EFIAPI OnBoardHooksInstalled(EFI_PEI_SERVICES **PeiServices,
                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  CONST EFI_PEI_SERVICES **CoreServices = (CONST EFI_PEI_SERVICES **)PeiServices;
  UseCorePeiServices(CoreServices);
  NoteBootState(CoreServices, "BOARD_HOOKS_PPI installed");
  mHooks = (CONST BOARD_HOOKS_PPI *)Ppi;
  CheckInstalledHooks(CoreServices, Ppi);
  CheckHooks(mHooks);
  if (PlatformDatabase()) {
    // No wrap sees the module's read: the database must answer with the
    // window whose PMC registers are as the module must leave them (decode
    // off: its writes landed there).
    Check(
        "configuration window: OVMF's database answers the platform's number with the window "
        "that holds the module's PMC work",
        PlatformWindow() == mEcam.Base &&
            PmcRegistersMatch(&mEcam, (mScenario & SCENARIO_PMC_DECODE_ON) != 0));
  } else {
    Check("configuration window read through the PCD_PPI wrap", mPcdLog.PcieBaseReads != 0);
  }
  // The module is done with the configuration database: OVMF's own again.
  RestoreFirmwarePpis();
  // The hooks once more later, with permanent memory (where the entry ran
  // before it); the report ends there.
  EFI_STATUS Status = (*CoreServices)->NotifyPpi(CoreServices, &mEndOfPeiNotify);
  if (!CheckEqual("notification on the end of PEI registered", Status, EFI_SUCCESS)) {
    TestFinish();
  }
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR mHooksNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    &gBoardHooksPpiGuid, OnBoardHooksInstalled};
}  // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestPeiEntry(VOID *FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices) {
  UseCorePeiServices(PeiServices);
  mScenario = MapSidebandWindow();
  TestBegin((mScenario & SCENARIO_STRAP_HIGH) != 0
                ? "TarnelPeiDriver started by the PEI core, strap high"
                : "TarnelPeiDriver started by the PEI core, strap low");
  NoteBootState(PeiServices, "test module entry");
  MODULE_IMAGE Own = {};
  FileImage(FileHandle, &Own);
  // The same pass starts both modules: in place in the volume, or, once
  // permanent memory is there, from copies the core loaded into it.
  bool InPlace = Own.Base == (UINTN)&__ImageBase;
  LogText(InPlace ? "FWTEST NOTE the PEI core started the modules in place in the volume\n"
                  : "FWTEST NOTE the PEI core started the modules from copies in memory\n");
  Own.Base = (UINTN)&__ImageBase;
  TestNoteImage("FirmwareTestPei.efi", Own.Base, Own.Size);
  if (!Check("TarnelPeiDriver's PE32 image found in a firmware volume",
             FindModuleImage(ScenarioPeiModuleFile(), &mModule))) {
    TestFinish();
    return EFI_SUCCESS;
  }

  Check("BOARD_HOOKS_PPI not yet installed when the test module starts",
        FindPpi(&gBoardHooksPpiGuid) == nullptr);

  SimAddServerPch(&mEcam);
  SetUpPmcRegisters(&mEcam, (mScenario & SCENARIO_PMC_DECODE_ON) != 0);
  SnapshotStraps(mStrapsBefore, PEI_STRAP_REGISTER_COUNT);

  if (!PutPlatformPpisInPlace(PeiServices)) {
    TestFinish();
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = (*PeiServices)->NotifyPpi(PeiServices, &mHooksNotify);
  if (!CheckEqual("notification on BOARD_HOOKS_PPI registered", Status, EFI_SUCCESS)) {
    RestorePlatformPpis();
    TestFinish();
  }
  return EFI_SUCCESS;
}
