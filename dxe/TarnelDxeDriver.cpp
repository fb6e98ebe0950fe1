// DXE entry: bind the services, turn on the PMC's ACPI I/O decode, publish
// the board hooks and arm the events that do the rest of the work later.
#include "dxe/TarnelDxeDriver.h"

#include "dxe/DxeServices.h"
#include "pch/AcpiIoDecode.h"
#include "pch/GpioPad.h"
// The configuration database and the token numbers this board reads.
#include "platform/PcdDxe.h"

EFI_BOOT_SERVICES *mBootServices = nullptr;
REGISTER_ACCESS_PROTOCOL *mRegisterAccess = nullptr;

EFI_STATUS LocateService(CONST EFI_GUID *Protocol, VOID **Interface) {
  EFI_STATUS Status =
      mBootServices->LocateProtocol(const_cast<EFI_GUID *>(Protocol), nullptr, Interface);
  if (!EFI_ERROR(Status) && *Interface == nullptr) {
    return EFI_NOT_FOUND;
  }
  return Status;
}

VOID EFIAPI OnReadyToBoot(EFI_EVENT Event, VOID *Context) { mBootServices->CloseEvent(Event); }

namespace {
// The PMC's ACPI I/O decode at the window TOKEN_PCIE_BASE names. The entry
// runs it only with the database bound.
VOID DxeEnableAcpiIoDecode(VOID) { EnableAcpiIoDecodeAt((UINTN)DxePcdGet64(TOKEN_PCIE_BASE)); }

// A notification on the installation of Protocol. A CreateEvent that does
// not plainly succeed (a warning included) leaves nothing to register and
// gives its own status; else the registration's.
EFI_STATUS ArmProtocolNotify(CONST EFI_GUID *Protocol, EFI_EVENT_NOTIFY Notify) {
  EFI_EVENT Event = nullptr;
  EFI_STATUS Status =
      mBootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Notify, nullptr, &Event);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  VOID *Registration = nullptr;
  return mBootServices->RegisterProtocolNotify(const_cast<EFI_GUID *>(Protocol), Event,
                                               &Registration);
}
}  // namespace

extern "C" EFI_STATUS EFIAPI TarnelDxeDriverEntry(EFI_HANDLE ImageHandle,
                                                  EFI_SYSTEM_TABLE *SystemTable) {
  mBootServices = SystemTable->BootServices;

  // Without either service no hook could work: publish and arm nothing.
  VOID *Interface = nullptr;
  EFI_STATUS Status = LocateService(&gRegisterAccessProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mRegisterAccess = (REGISTER_ACCESS_PROTOCOL *)Interface;
  Status = LocateService(&gPcdProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  mPcdProtocol = (PCD_PROTOCOL *)Interface;

  DxeEnableAcpiIoDecode();

  // Installing may run other drivers' notify functions, which may call the
  // hooks at once: every global is set by now. From here on the entry
  // reports no error: a core unloads a driver whose entry fails, and the
  // hooks and notify functions others already hold would point into freed
  // memory. A notification that cannot be armed just never fires. A warning
  // unloads nothing and is passed on.
  EFI_HANDLE Handle = nullptr;
  mBootServices->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(&gBoardHooksProtocolGuid),
                                          EFI_NATIVE_INTERFACE,
                                          const_cast<BOARD_HOOKS_PROTOCOL *>(&mBoardHooks));

  EFI_EVENT ReadyToBoot = nullptr;
  mBootServices->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnReadyToBoot, nullptr,
                               &gEfiEventReadyToBootGuid, &ReadyToBoot);

  Status = ArmProtocolNotify(&gSetupNoticeProtocolGuid, OnSetupNoticeProtocol);

  // A strap that cannot be read counts as low.
  UINT32 Strap = 0;
  ReadPadInput(BOARD_STRAP_PAD, &Strap);
  if ((Strap >> PAD_INPUT_SHIFT) == 0) {
    // Strap low: two x8 links, so slot 4's SMBIOS record needs fixing.
    Status = ArmProtocolNotify(&gSlotFixTriggerProtocolGuid, OnSlotFixTrigger);
  }
  return EFI_ERROR(Status) ? EFI_SUCCESS : Status;
}
