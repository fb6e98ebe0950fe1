// The test PEI module. The PEI core starts it in the same pass as
// TarnelPeiDriver, just before it: both wait for PCD_PPI only, and this file
// lies first in the volume. Its entry builds the simulated PCH, puts the
// platform PPIs in place (PCD_PPI wrapping the firmware's own) and asks to
// be called back when BOARD_HOOKS_PPI is installed. The callback, still
// inside TarnelPeiDriver's InstallPpi, checks the entry's work and the hooks,
// then puts the firmware's PPIs back, so the rest of PEI runs as usual.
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
UINT32 mScenario;
SIM_ECAM mEcam = {SIDEBAND_CONFIG_WINDOW, 1};
MODULE_IMAGE mModule;
EFI_PEI_PPI_DESCRIPTOR *mFirmwarePcdDescriptor;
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
  if (EFI_ERROR(GetHobListService(*PeiServices)(PeiServices, &HobList)) || HobList == nullptr) {
    return false;
  }
  UINTN Start = (UINTN)HobList;
  UINTN End = (UINTN) * (CONST UINT64 *)(Start + EFI_HOB_HANDOFF_END_OF_HOB_LIST);
  UINTN Hob = (UINTN)Buffer - 8;
  if (Hob < Start || (UINTN)Buffer + Size > End) {
    return false;
  }
  return *(CONST UINT16 *)Hob == EFI_HOB_TYPE_MEMORY_POOL && *(CONST UINT16 *)(Hob + 2) >= 8 + Size;
}

VOID CheckInstalledHooks(CONST EFI_PEI_SERVICES **PeiServices, VOID *NotifiedPpi) {
  TestSetPrefix("entry: ");
  if (!InsideImage(&mModule, NotifiedPpi) && FindLoadedCopy(&mModule, (UINTN)NotifiedPpi)) {
    LogText("FWTEST NOTE TarnelPeiDriver runs from a copy in memory\n");
  }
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

EFI_STATUS EFIAPI OnBoardHooksInstalled(CONST EFI_PEI_SERVICES **PeiServices,
                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  bool StrapHigh = (mScenario & SCENARIO_STRAP_HIGH) != 0;
  CheckInstalledHooks(PeiServices, Ppi);
  CONST BOARD_HOOKS_PPI *Hooks = (CONST BOARD_HOOKS_PPI *)Ppi;
  CheckFixedHooks(&mModule, Hooks);
  // A slot 7 outside the module has already failed its check.
  if (InsideImage(&mModule, (VOID *)Hooks->SetPcieSlotDefaults)) {
    CheckSlotDefaults(Hooks, StrapHigh, (mScenario & SCENARIO_SETUP_OPTION_CLEAR) != 0, false);
  }
  UINT32 StrapsAfter[PEI_STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsAfter, PEI_STRAP_REGISTER_COUNT);
  CheckBytes("strap registers in the sideband window unchanged", StrapsAfter, mStrapsBefore,
             sizeof(mStrapsBefore));
  Check("configuration window read through the PCD_PPI wrap", mPcdLog.PcieBaseReads != 0);

  // The module is done with the configuration database: OVMF's own again.
  RestorePlatformPpis();
  VOID *Pcd = FindPpi(&gPcdPpiGuid);
  Check("LocatePpi finds the firmware's own PCD_PPI again", Pcd == mFirmwarePcd);
  TestFinish();
  return EFI_SUCCESS;
}

EFI_PEI_NOTIFY_DESCRIPTOR mHooksNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&gBoardHooksPpiGuid), OnBoardHooksInstalled};
}  // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestPeiEntry(VOID *FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices) {
  UseCorePeiServices(PeiServices);
  mScenario = MapSidebandWindow();
  TestBegin((mScenario & SCENARIO_STRAP_HIGH) != 0
                ? "TarnelPeiDriver started by the PEI core, strap high"
                : "TarnelPeiDriver started by the PEI core, strap low");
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
             FindModuleImage(ScenarioModuleFile(), &mModule))) {
    TestFinish();
    return EFI_SUCCESS;
  }

  Check("BOARD_HOOKS_PPI not yet installed when the test module starts",
        FindPpi(&gBoardHooksPpiGuid) == nullptr);

  SimAddServerPch(&mEcam);
  SetUpPmcRegisters(&mEcam, (mScenario & SCENARIO_PMC_DECODE_ON) != 0);
  SnapshotStraps(mStrapsBefore, PEI_STRAP_REGISTER_COUNT);

  EFI_STATUS Status =
      (*PeiServices)
          ->LocatePpi(PeiServices, &gPcdPpiGuid, 0, &mFirmwarePcdDescriptor, &mFirmwarePcd);
  if (!CheckEqual("firmware's PCD_PPI present", Status, EFI_SUCCESS)) {
    TestFinish();
    return EFI_SUCCESS;
  }
  InstallPcdPpi(mEcam.Base, (CONST PCD_PPI *)mFirmwarePcd);
  InstallSlotControlPpi();
  InstallVariablePpi();
  Status = NotifyPpiService(*PeiServices)(PeiServices, &mHooksNotify);
  if (!CheckEqual("notification on BOARD_HOOKS_PPI registered", Status, EFI_SUCCESS)) {
    RestorePlatformPpis();
    TestFinish();
  }
  return EFI_SUCCESS;
}
