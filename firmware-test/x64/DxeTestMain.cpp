#include "common/Sideband.h"
#include "common/TestLog.h"

extern "C" EFI_STATUS EFIAPI FirmwareTestMain(EFI_HANDLE ImageHandle,
                                              EFI_SYSTEM_TABLE *SystemTable) {
  TestSetShutdown(SystemTable->RuntimeServices->ResetSystem);
  TestBegin("x64");
  MapSidebandWindow();
  TestEnd();
}
