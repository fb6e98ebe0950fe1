// The first installation of SETUP_NOTICE_PROTOCOL tells it "Setup" and 1640
// when every setup strap (mSetupStrapPads) reads high. It runs at most once.
#include "OutsideInterfaces.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"
#include "pch/GpioPad.h"

namespace {
constexpr CHAR8 mSetupNoticeName[] = "Setup";
#define SETUP_NOTICE_VALUE 1640u
}  // namespace

VOID EFIAPI OnSetupNoticeProtocol(EFI_EVENT Event, VOID *Context) {
  // Closed before anything can fail, so the notice is never tried twice.
  mBootServices->CloseEvent(Event);

  SETUP_NOTICE_PROTOCOL *Notice = nullptr;
  if (EFI_ERROR(LocateService(&gSetupNoticeProtocolGuid, (VOID **)&Notice))) {
    return;
  }
  // A pad that cannot be read counts as low.
  UINT32 Strap = 0;
  for (UINT32 Index = 0; Index < SETUP_STRAP_PAD_COUNT; Index++) {
    UINT32 Reading = 0;
    ReadPadInput(mSetupStrapPads[Index], &Reading);
    Strap |= (Reading >> PAD_INPUT_SHIFT) << Index;
  }
  if ((Strap & SETUP_STRAPS_ALL_HIGH) == SETUP_STRAPS_ALL_HIGH) {
    Notice->NotifySetup(mSetupNoticeName, SETUP_NOTICE_VALUE);
  }
}
