// The test DXE driver. The DXE core starts it once PCD_PROTOCOL exists; it
// builds the simulated PCH and installs the REGISTER_ACCESS_PROTOCOL
// stand-in last, which is what TarnelDxeDriver waits for. Where the
// firmware's database carries the board's tokens, the entry sets the
// configuration window there first. When the core loads TarnelDxeDriver (its
// loaded image appears), the PCD_PROTOCOL wrap (elsewhere) and the boot
// services spy go in place; when BOARD_HOOKS_PROTOCOL appears,
// the entry's work and the hooks are checked and the firmware's PCD_PROTOCOL
// is put back. The test application, reached through the boot manager after
// ReadyToBoot, calls Finish for the rest: the events the entry armed, the
// SMBIOS fix-up and setup notice, ReadyToBoot's event closed by the boot.
// From the module's load on, its pages are checked as the core protects
// them, whenever it calls out from its entry, hook and notify functions.
#include "common/PmcDecode.h"
#include "common/Sideband.h"
#include "common/TestLog.h"
#include "dxe/ImageProtection.h"
#include "x64/DxeTest.h"

EFI_BOOT_SERVICES *mBootServices;

namespace {
constexpr UINTN WINDOW_BUSES = 8;
UINT32 mScenario;
SIM_ECAM mEcam;
UINT32 mStrapsBefore[STRAP_REGISTER_COUNT];
MODULE_IMAGE mDriver;  // empty until the core loads TarnelDxeDriver
bool mDriverLoaded;
bool mStandInBeforeLoad;
EFI_EVENT mImageEvent;
VOID *mImageRegistration;
EFI_EVENT mHooksEvent;
VOID *mHooksRegistration;
bool mHooksChecked;
FIRMWARE_TEST_RESULTS_PROTOCOL mResults;

VOID EFIAPI OnImageLoaded(EFI_EVENT Event, VOID *Context) {
  for (;;) {
    EFI_HANDLE Handle = nullptr;
    UINTN Size = sizeof(Handle);
    if (EFI_ERROR(mBootServices->LocateHandle(ByRegisterNotify, nullptr, mImageRegistration, &Size,
                                              &Handle))) {
      return;
    }
    EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
    if (EFI_ERROR(mBootServices->HandleProtocol(
            Handle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&Image))) {
      continue;
    }
    CONST EFI_GUID *File = ImageFileName(Image);
    if (mDriverLoaded || File == nullptr || !CompareGuid(File, ScenarioDxeModuleFile())) {
      continue;
    }
    // Loaded, not yet started: the core starts it right after this.
    mDriverLoaded = true;
    mDriver = {Handle, (UINTN)Image->ImageBase, (UINTN)Image->ImageSize};
    TestNoteImage("TarnelDxeDriver.efi", mDriver.Base, mDriver.Size);
    VOID *RegisterAccess = nullptr;
    mStandInBeforeLoad =
        !EFI_ERROR(mBootServices->LocateProtocol(
            const_cast<EFI_GUID *>(&gRegisterAccessProtocolGuid), nullptr, &RegisterAccess)) &&
        RegisterAccess != nullptr;
    // As short as the checks allow: from here to the hook checks. The
    // firmware's own database, where it is the board's, stays as it is.
    if ((mScenario & SCENARIO_PLATFORM_DATABASE) == 0) {
      InstallPcdProtocol(mEcam.Base, true);
    }
    InstallBootServicesSpy(&mDriver);
    WatchImageProtection(&mDriver);
  }
}

VOID EFIAPI OnBoardHooks(EFI_EVENT Event, VOID *Context) {
  if (mHooksChecked) {
    return;
  }
  mHooksChecked = true;
  mBootServices->CloseEvent(mHooksEvent);
  if (!Check("TarnelDxeDriver loaded by the DXE core before BOARD_HOOKS_PROTOCOL appeared",
             mDriverLoaded)) {
    return;
  }
  Check("entry: REGISTER_ACCESS_PROTOCOL stand-in installed before the core loaded the module",
        mStandInBeforeLoad);
  TestSetPrefix("entry: ");
  CheckPmcRegisters(&mEcam, (mScenario & SCENARIO_PMC_DECODE_ON) != 0);
  TestSetPrefix("");
  CONST BOARD_HOOKS_PROTOCOL *Hooks = CheckHookTable(&mDriver);
  if (Hooks != nullptr) {
    SetInLanQuery(true);
    CheckLanQuery(Hooks, &mEcam, (mScenario & SCENARIO_LAN_FUNCTION1) != 0);
    SetInLanQuery(false);
  }
  // Everything that reads the configuration database has run by now.
  RestorePcdAndCheckStandInLogs();
}

VOID EFIAPI Finish(EFI_SYSTEM_TABLE *SystemTable, UINTN AppChecks) {
  TestAddEarlierChecks(AppChecks);
  TestSetShutdown(SystemTable->RuntimeServices->ResetSystem);
  // PCI enumeration has moved the ivshmem BAR since; the setup notice reads
  // the straps through the window again.
  MapSidebandWindow();
  bool StrapHigh = (mScenario & SCENARIO_STRAP_HIGH) != 0;
  Check("BOARD_HOOKS_PROTOCOL appeared during the boot", mHooksChecked);
  if (mDriverLoaded) {
    CheckDriverEvents(StrapHigh);
    CheckReadyToBootClosed();
    CheckSlotFix(StrapHigh);
    CheckSetupNotice((mScenario & SCENARIO_SETUP_PADS_HIGH) != 0);
    CheckImageProtectionSeen(StrapHigh, (mScenario & SCENARIO_SETUP_PADS_HIGH) != 0);
  }
  RemoveBootServicesSpy();
  UINT32 StrapsAfter[STRAP_REGISTER_COUNT];
  SnapshotStraps(StrapsAfter, STRAP_REGISTER_COUNT);
  CheckBytes("strap registers in the sideband window unchanged", StrapsAfter, mStrapsBefore,
             sizeof(mStrapsBefore));
  TestEnd();
}

VOID Watch(CONST EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify, EFI_EVENT *Event,
           VOID **Registration) {
  EFI_STATUS Status =
      mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, Event);
  if (!EFI_ERROR(Status)) {
    Status = mBootServices->RegisterProtocolNotify(const_cast<EFI_GUID *>(Protocol), *Event,
                                                   Registration);
  }
  if (EFI_ERROR(Status)) {
    TestAbort("protocol notification of the test driver", Status);
  }
}
}  // namespace

extern "C" EFI_STATUS EFIAPI FirmwareTestDxeEntry(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  mBootServices = SystemTable->BootServices;
  mScenario = MapSidebandWindow();
  TestBegin((mScenario & SCENARIO_STRAP_HIGH) != 0
                ? "TarnelDxeDriver started by the DXE core, strap high"
                : "TarnelDxeDriver started by the DXE core, strap low");
  EFI_LOADED_IMAGE_PROTOCOL *Own = nullptr;
  if (!EFI_ERROR(mBootServices->HandleProtocol(
          ImageHandle, const_cast<EFI_GUID *>(&gEfiLoadedImageProtocolGuid), (VOID **)&Own))) {
    TestNoteImage("FirmwareTestDxe.efi", (UINTN)Own->ImageBase, (UINTN)Own->ImageSize);
  }

  mEcam = CreateSimEcam(mBootServices, WINDOW_BUSES);
  SimAddServerPch(&mEcam);
  SetUpPmcRegisters(&mEcam, (mScenario & SCENARIO_PMC_DECODE_ON) != 0);
  SetUpLanFixture(&mEcam, (mScenario & SCENARIO_LAN_FUNCTION1) != 0);
  SnapshotStraps(mStrapsBefore, STRAP_REGISTER_COUNT);
  // The window's address is known only now: set before the module can
  // start, as a platform's driver does.
  if ((mScenario & SCENARIO_PLATFORM_DATABASE) != 0) {
    SetUpPlatformDatabase(mEcam.Base);
  }

  Watch(&gEfiLoadedImageProtocolGuid, OnImageLoaded, &mImageEvent, &mImageRegistration);
  Watch(&gBoardHooksProtocolGuid, OnBoardHooks, &mHooksEvent, &mHooksRegistration);
  VOID *Hooks = nullptr;
  CheckEqual("BOARD_HOOKS_PROTOCOL not yet installed when the test driver starts",
             mBootServices->LocateProtocol(const_cast<EFI_GUID *>(&gBoardHooksProtocolGuid),
                                           nullptr, &Hooks),
             EFI_NOT_FOUND);
  mResults.Finish = Finish;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(
      &Handle, const_cast<EFI_GUID *>(&gFirmwareTestResultsProtocolGuid), EFI_NATIVE_INTERFACE,
      &mResults);
  if (EFI_ERROR(Status)) {
    TestAbort("install the test results protocol", Status);
  }
  // Last: from here TarnelDxeDriver's dependencies hold.
  InstallRegisterAccess(&mEcam);
  return EFI_SUCCESS;
}
