#include "common/Sideband.h"
#include "common/TestLog.h"
#include "common/UefiApp.h"
#include "x64/DxeTest.h"

REGISTER_ACCESS_LOG mRegisterAccessLog;
PCD_LOG mPcdLog;
VOID (*mModuleCallProbe)(MODULE_CALL Call);

namespace {
// ---- REGISTER_ACCESS_PROTOCOL ----
SIM_ECAM mEcam;
REGISTER_ACCESS_PROTOCOL mRegisterAccess;
// Configuration space of buses beyond the window: reads all ones, like a
// function that is not there; refilled on every resolve.
UINT8 *mAbsentFunction;

UINTN EFIAPI UnexpectedRegisterAccessCall(VOID) {
  mRegisterAccessLog.UnexpectedCalls++;
  return 0;
}

// The module's records: besides what the platform resolves, a 32-bit width,
// no count, no context and no bits above the offset.
bool IsConfigRegisterRecord(CONST REGISTER_ADDRESS *Address) {
  return PlatformResolvesRecord(Address) &&
         (Address->Location & ~PLATFORM_CONFIG_OFFSET_MASK) == 0 && Address->ElementCount == 0 &&
         Address->AccessFlags ==
             ((EfiPciWidthUint32 << REGISTER_WIDTH_SHIFT) | REGISTER_CLASS_PCIE) &&
         Address->Context == 0;
}

UINTN EFIAPI StandInResolveRegisterAddress(REGISTER_ADDRESS *Address) {
  ProbeModuleCall(MODULE_CALL_REGISTER_ACCESS);
  if (!IsConfigRegisterRecord(Address)) {
    mRegisterAccessLog.MalformedRecords++;
  }
  UINTN Resolved = (UINTN)PlatformResolvedAddress(mEcam.Base, Address);
  UINTN Offset = Resolved - mEcam.Base;
  if ((Offset >> 20) >= mEcam.Buses) {
    mRegisterAccessLog.OutsideWindow++;
    memset(mAbsentFunction, 0xFF, 4096);
    return (UINTN)mAbsentFunction + (Offset & 0xFFF);
  }
  return Resolved;
}

// ---- PCD_PROTOCOL ----
UINTN mEcamBase;
PCD_PROTOCOL mPcd;
EFI_HANDLE mPcdHandle;
VOID *mFirmwarePcd;
bool mForward;      // other tokens go to the firmware's own database
bool mOwnDatabase;  // no stand-in: the firmware's database is the board's

UINTN EFIAPI UnexpectedPcdCall(VOID) {
  mPcdLog.UnknownReads++;
  return 0;
}

UINT32 EFIAPI StandInGet32(UINTN TokenNumber) {
  if (TokenNumber == PLATFORM_TOKEN_LAN_ROOT_PORT) {
    return LanRootPortToken();
  }
  mPcdLog.UnknownReads++;
  return mForward ? ((CONST PCD_PROTOCOL *)mFirmwarePcd)->Get32(TokenNumber) : 0;
}

UINT64 EFIAPI StandInGet64(UINTN TokenNumber) {
  UINT64 Value;
  if (TokenNumber == PLATFORM_TOKEN_PCIE_BASE) {
    return mEcamBase;
  }
  if (BusMapToken(TokenNumber, &Value)) {
    return Value;
  }
  mPcdLog.UnknownReads++;
  return mForward ? ((CONST PCD_PROTOCOL *)mFirmwarePcd)->Get64(TokenNumber) : 0;
}
}  // namespace

VOID InstallRegisterAccess(CONST SIM_ECAM *Ecam) {
  mEcam = *Ecam;
  mAbsentFunction = (UINT8 *)AllocateLowPages(mBootServices, 4096);
  mRegisterAccess.Slot0 = (VOID *)UnexpectedRegisterAccessCall;
  mRegisterAccess.Slot1 = (VOID *)UnexpectedRegisterAccessCall;
  mRegisterAccess.Slot2 = (VOID *)UnexpectedRegisterAccessCall;
  mRegisterAccess.ResolveRegisterAddress = StandInResolveRegisterAddress;
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(
      &Handle, const_cast<EFI_GUID *>(&gRegisterAccessProtocolGuid), EFI_NATIVE_INTERFACE,
      &mRegisterAccess);
  if (EFI_ERROR(Status)) {
    TestAbort("install the register access stand-in", Status);
  }
}

VOID InstallPcdProtocol(UINTN EcamBase, bool Forward) {
  mEcamBase = EcamBase;
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gPcdProtocolGuid);
  UINTN Size = sizeof(mPcdHandle);
  EFI_STATUS Status = mBootServices->LocateHandle(ByProtocol, Guid, nullptr, &Size, &mPcdHandle);
  if (!EFI_ERROR(Status)) {
    Status = mBootServices->HandleProtocol(mPcdHandle, Guid, &mFirmwarePcd);
  }
  mForward = Forward && !EFI_ERROR(Status);
  if (mForward) {
    // Every service the wrap does not answer is the firmware's own.
    memcpy(&mPcd, mFirmwarePcd, sizeof(mPcd));
  } else {
    TrapAllSlots(&mPcd, sizeof(mPcd), (VOID *)UnexpectedPcdCall);
  }
  mPcd.Get32 = StandInGet32;
  mPcd.Get64 = StandInGet64;
  if (!EFI_ERROR(Status)) {
    // The firmware's own drivers keep the interface they found earlier.
    Status = mBootServices->ReinstallProtocolInterface(mPcdHandle, Guid, mFirmwarePcd, &mPcd);
  } else {
    mPcdHandle = nullptr;
    mFirmwarePcd = nullptr;
    Status =
        mBootServices->InstallProtocolInterface(&mPcdHandle, Guid, EFI_NATIVE_INTERFACE, &mPcd);
  }
  if (EFI_ERROR(Status)) {
    TestAbort("put the configuration database stand-in in place", Status);
  }
}

VOID RestorePcdProtocol(VOID) {
  EFI_GUID *Guid = const_cast<EFI_GUID *>(&gPcdProtocolGuid);
  // A driver that found the wrap meanwhile keeps it; it answers for the
  // firmware from now on.
  mForward = mFirmwarePcd != nullptr;
  if (mFirmwarePcd != nullptr) {
    mBootServices->ReinstallProtocolInterface(mPcdHandle, Guid, &mPcd, mFirmwarePcd);
  } else {
    mBootServices->UninstallProtocolInterface(mPcdHandle, Guid, &mPcd);
  }
}

VOID SetUpPlatformDatabase(UINTN EcamBase) {
  mOwnDatabase = true;
  PCD_PROTOCOL *Pcd = nullptr;
  if (!CheckEqual("firmware's PCD_PROTOCOL present",
                  mBootServices->LocateProtocol(const_cast<EFI_GUID *>(&gPcdProtocolGuid), nullptr,
                                                (VOID **)&Pcd),
                  EFI_SUCCESS)) {
    return;
  }
  TestSetPrefix("OVMF's database by the platform's numbers: ");
  UINTN Window = ScenarioTokenNumber(SCENARIO_TOKEN_PCIE_BASE);
  // The PEI phase read the build's value, the sideband window's.
  CheckEqual("PcdTarnelPcieBase holds the PEI window until set", Pcd->Get64(Window),
             SIDEBAND_CONFIG_WINDOW);
  CheckEqual("PcdTarnelPcieBase set to the RAM window", Pcd->Set64(Window, EcamBase), EFI_SUCCESS);
  CheckEqual("PcdTarnelPcieBase answers the RAM window", Pcd->Get64(Window), EcamBase);
  CheckEqual("PcdTarnelLanRootPort", Pcd->Get32(ScenarioTokenNumber(SCENARIO_TOKEN_LAN_ROOT_PORT)),
             LanRootPortToken());
  for (UINTN Socket = 1; Socket <= 4; Socket++) {
    CheckEqual("PcdTarnelBusMapSocket",
               Pcd->Get64(ScenarioTokenNumber(SCENARIO_TOKEN_BUS_MAP_SOCKET1 + Socket - 1)),
               LanBusMap(Socket), Socket);
  }
  TestSetPrefix("");
}

VOID RestorePcdAndCheckStandInLogs(VOID) {
  if (mOwnDatabase) {
    TestNotApplicable("configuration database reads of other tokens or slots");
  } else {
    RestorePcdProtocol();
    CheckEqual("configuration database reads of other tokens or slots", mPcdLog.UnknownReads, 0);
  }
  CheckEqual("register access records other than a 32-bit segment 0 register",
             mRegisterAccessLog.MalformedRecords, 0);
  CheckEqual("calls of register access slots other than the resolve",
             mRegisterAccessLog.UnexpectedCalls, 0);
  // The PCH, the bridge and the buses below it all lie in the window.
  CheckEqual("configuration registers resolved outside the simulated window",
             mRegisterAccessLog.OutsideWindow, 0);
}
