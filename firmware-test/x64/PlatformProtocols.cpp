#include "common/TestLog.h"
#include "common/UefiApp.h"
#include "x64/DxeTest.h"

REGISTER_ACCESS_LOG mRegisterAccessLog;
PCD_LOG mPcdLog;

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

bool IsConfigRegisterRecord(CONST REGISTER_ADDRESS *Address) {
  return (Address->Location & 0xF0000000u) == 0 && Address->SegmentNumber == 0 &&
         Address->ElementCount == 0 &&
         Address->AccessFlags ==
             ((EfiPciWidthUint32 << REGISTER_WIDTH_SHIFT) | REGISTER_CLASS_PCIE) &&
         Address->Context == 0;
}

UINTN EFIAPI StandInResolveRegisterAddress(REGISTER_ADDRESS *Address) {
  if (!IsConfigRegisterRecord(Address)) {
    mRegisterAccessLog.MalformedRecords++;
  }
  UINTN Offset = Address->Location & 0x0FFFFFFFu;
  if ((Offset >> 20) >= mEcam.Buses) {
    mRegisterAccessLog.OutsideWindow++;
    memset(mAbsentFunction, 0xFF, 4096);
    return (UINTN)mAbsentFunction + (Offset & 0xFFF);
  }
  return mEcam.Base + Offset;
}

// ---- PCD_PROTOCOL ----
UINTN mEcamBase;
PCD_PROTOCOL mPcd;
EFI_HANDLE mPcdHandle;
VOID *mFirmwarePcd;
bool mForward;  // other tokens go to the firmware's own database

UINTN EFIAPI UnexpectedPcdCall(VOID) {
  mPcdLog.UnknownReads++;
  return 0;
}

UINT32 EFIAPI StandInGet32(UINTN TokenNumber) {
  if (TokenNumber == TOKEN_LAN_ROOT_PORT) {
    return LanRootPortToken();
  }
  mPcdLog.UnknownReads++;
  return mForward ? ((CONST PCD_PROTOCOL *)mFirmwarePcd)->Get32(TokenNumber) : 0;
}

UINT64 EFIAPI StandInGet64(UINTN TokenNumber) {
  UINT64 Value;
  if (TokenNumber == TOKEN_PCIE_BASE) {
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
