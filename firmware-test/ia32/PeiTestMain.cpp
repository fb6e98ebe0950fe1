// The IA32 test application: a simulated server PCH (configuration window
// in RAM, sideband window from the runner), PEI services of its own, then
// TarnelPeiDriver's entry and hooks, each result checked here.
#include "common/PmcDecode.h"
#include "common/Sideband.h"
#include "common/TestLog.h"
#include "ia32/PeiServicesStandIn.h"
#include "ia32/PeiTest.h"
#include "ia32/PlatformPpis.h"

extern "C" EFI_STATUS EFIAPI FirmwareTestMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  TestSetShutdown(SystemTable->RuntimeServices->ResetSystem);
  BootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  UINT32 Scenario = MapSidebandWindow();
  if ((Scenario & SCENARIO_DISPATCHED) != 0) {
    // The PEI core ran the module and the test PEI module has reported; the
    // boot got this far. This part of the report ends with its own count.
    TestNoteReached("FirmwareTestIa32.efi");
    TestEnd();
  }
  bool StrapHigh = (Scenario & SCENARIO_STRAP_HIGH) != 0;
  bool DecodeOn = (Scenario & SCENARIO_PMC_DECODE_ON) != 0;
  TestBegin(StrapHigh ? "TarnelPeiDriver, strap high" : "TarnelPeiDriver, strap low");

  // Bus 0 is all the PEI module reaches: the LPC bridge and the PMC.
  SIM_ECAM Ecam = CreateSimEcam(BootServices, 1);
  SimAddServerPch(&Ecam);
  SetUpPmcRegisters(&Ecam, DecodeOn);

  InitPeiServices(BootServices);
  InstallPcdPpi(Ecam.Base);
  InstallSlotControlPpi();
  InstallVariablePpi();

  MODULE_IMAGE Image = LoadModuleImage(ImageHandle, BootServices, "TarnelPeiDriver.efi");
  PEIM_ENTRY_POINT Entry = FindPeimEntry(&Image);
  UINT32 StrapsBefore[PEI_STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsBefore, PEI_STRAP_REGISTER_COUNT);

  EnterPeiContext();
  CONST BOARD_HOOKS_PPI *Hooks = CheckPeimEntry(&Image, Entry, &Ecam, DecodeOn);
  if (Hooks != nullptr) {
    CheckFixedHooks(&Image, Hooks);
    // A slot 7 outside the module has already failed its check above.
    if (InsideImage(&Image, (VOID *)Hooks->SetPcieSlotDefaults)) {
      CheckSlotDefaults(Hooks, StrapHigh, (Scenario & SCENARIO_SETUP_OPTION_CLEAR) != 0, true);
    }
  }
  LeavePeiContext();

  UINT32 StrapsAfter[PEI_STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsAfter, PEI_STRAP_REGISTER_COUNT);
  CheckBytes("strap registers in the sideband window unchanged", StrapsAfter, StrapsBefore,
             sizeof(StrapsBefore));
  CheckEqual("configuration database reads of other tokens or slots", mPcdLog.UnknownReads, 0);
  Check("configuration database read for the window and the segment table",
        mPcdLog.PcieBaseReads != 0 && mPcdLog.SegmentTableReads != 0);
  CheckEqual("calls of PEI services not provided", mPeiLog.UnexpectedServiceCalls, 0);
  TestEnd();
}
