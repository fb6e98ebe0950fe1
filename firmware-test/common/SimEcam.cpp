/*
 * Backs the simulated configuration window with boot-services pages below 4 GiB. CreateSimEcam
 * fills them with 0xFF so every function reads as absent until SimAddFunction zeroes its 4 KiB and
 * writes its IDs.
 */
#include "common/SimEcam.h"

#include "common/TestLog.h"
#include "common/UefiApp.h"
#include "hw/Mmio.h"

namespace {
constexpr UINTN PAGE_SIZE = 4096;
// One bus is 32 devices × 8 functions × 4 KiB, which is 1 MiB.
constexpr UINTN BUS_SIZE = 1u << 20;
}  // namespace

VOID *AllocateLowPages(EFI_BOOT_SERVICES *BootServices, UINTN Bytes) {
  // Below 4 GiB: the PEI module addresses only the first 4 GiB.
  EFI_PHYSICAL_ADDRESS Address = 0xFFFFFFFFu;
  EFI_STATUS Status = BootServices->AllocatePages(AllocateMaxAddress, EfiBootServicesData,
                                                  (Bytes + PAGE_SIZE - 1) / PAGE_SIZE, &Address);
  if (EFI_ERROR(Status)) {
    TestAbort("allocate RAM below 4 GiB", Status);
  }
  return (VOID *)(UINTN)Address;
}

SIM_ECAM CreateSimEcam(EFI_BOOT_SERVICES *BootServices, UINTN Buses) {
  SIM_ECAM Ecam;
  Ecam.Buses = Buses;
  Ecam.Base = (UINTN)AllocateLowPages(BootServices, Buses * BUS_SIZE);
  memset((VOID *)Ecam.Base, 0xFF, Buses * BUS_SIZE);
  return Ecam;
}

VOID SimAddFunction(CONST SIM_ECAM *Ecam, UINTN Bus, UINTN Device, UINTN Function, UINT16 VendorId,
                    UINT16 DeviceId) {
  UINTN Header = SimConfig(Ecam, Bus, Device, Function, 0);
  // Zeroing first clears the 0xFF fill, so every register other than the IDs reads 0.
  memset((VOID *)Header, 0, PAGE_SIZE);
  MmioWrite16(Header + 0x00, VendorId);
  MmioWrite16(Header + 0x02, DeviceId);
}

VOID SimAddServerPch(CONST SIM_ECAM *Ecam) {
  SimAddFunction(Ecam, 0, LPC_DEVICE, LPC_FUNCTION, 0x8086, SERVER_PCH_LPC_DEVICE_ID);
  SimAddFunction(Ecam, 0, PMC_DEVICE, PMC_FUNCTION, 0x8086, 0xA1A1);
}
