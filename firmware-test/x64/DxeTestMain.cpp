// The x64 test application: a simulated server PCH (configuration window
// and LAN BARs in RAM, sideband window from the runner), stand-ins for the
// platform services, then TarnelDxeDriver loaded, started and exercised,
// each result checked here.
#include "common/PmcDecode.h"
#include "common/Sideband.h"
#include "common/TestLog.h"
#include "x64/DxeTest.h"

EFI_BOOT_SERVICES *mBootServices;

namespace {
// Buses 0..7: the PCH on bus 0, the LAN bridge and buses below it, and a
// decoy bridge with its buses.
constexpr UINTN WINDOW_BUSES = 8;

}  // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  mBootServices = SystemTable->BootServices;
  TestSetShutdown(SystemTable->RuntimeServices->ResetSystem);
  mBootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  UINT32 Scenario = MapSidebandWindow();
  if ((Scenario & (SCENARIO_DISPATCHED | SCENARIO_NO_STAND_IN)) != 0) {
    // The boot got this far; the test DXE driver's remaining checks (or the
    // absence checks) follow.
    TestNoteReached("FirmwareTestX64.efi");
    if ((Scenario & SCENARIO_NO_STAND_IN) != 0) {
      CheckNeverStarted();
    }
    FIRMWARE_TEST_RESULTS_PROTOCOL *Results = nullptr;
    EFI_STATUS Status = mBootServices->LocateProtocol(
        const_cast<EFI_GUID *>(&gFirmwareTestResultsProtocolGuid), nullptr, (VOID **)&Results);
    if (EFI_ERROR(Status)) {
      TestAbort("the test DXE driver ran and offers its results", Status);
    }
    Results->Finish(SystemTable, TestCheckCount());
    TestAbort("the test DXE driver ends the run", 0);
  }
  SetNotifyAtRestore((Scenario & SCENARIO_NOTIFY_AT_RESTORE) != 0);
  bool StrapHigh = (Scenario & SCENARIO_STRAP_HIGH) != 0;
  bool DecodeOn = (Scenario & SCENARIO_PMC_DECODE_ON) != 0;
  bool SecondLanFunction = (Scenario & SCENARIO_LAN_FUNCTION1) != 0;
  TestBegin(StrapHigh ? "TarnelDxeDriver, strap high" : "TarnelDxeDriver, strap low");

  SIM_ECAM Ecam = CreateSimEcam(mBootServices, WINDOW_BUSES);
  SimAddServerPch(&Ecam);
  SetUpPmcRegisters(&Ecam, DecodeOn);
  SetUpLanFixture(&Ecam, SecondLanFunction);
  UINT32 StrapsBefore[STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsBefore, STRAP_REGISTER_COUNT);

  InstallRegisterAccess(&Ecam);
  InstallPcdProtocol(Ecam.Base, false);
  MODULE_IMAGE Driver = LoadModuleImage(ImageHandle, mBootServices, "TarnelDxeDriver.efi");
  InstallBootServicesSpy(&Driver);

  EFI_STATUS Status = mBootServices->StartImage(Driver.Handle, nullptr, nullptr);
  CheckEqual("entry: returns EFI_SUCCESS", Status, EFI_SUCCESS);
  TestSetPrefix("entry: ");
  CheckPmcRegisters(&Ecam, DecodeOn);
  TestSetPrefix("");
  CheckDriverEvents(StrapHigh);
  CONST BOARD_HOOKS_PROTOCOL *Hooks = CheckHookTable(&Driver);
  if (Hooks != nullptr) {
    CheckLanQuery(Hooks, &Ecam, SecondLanFunction);
  }
  // Everything that reads the configuration database has run by now; the
  // firmware's own callbacks below must find its real database again.
  RestorePcdAndCheckStandInLogs();

  CheckSlotFix(StrapHigh);
  CheckSetupNotice((Scenario & SCENARIO_SETUP_PADS_HIGH) != 0);
  CheckReadyToBoot();
  RemoveBootServicesSpy();

  UINT32 StrapsAfter[STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsAfter, STRAP_REGISTER_COUNT);
  CheckBytes("strap registers in the sideband window unchanged", StrapsAfter, StrapsBefore,
             sizeof(StrapsBefore));
  TestEnd();
}
