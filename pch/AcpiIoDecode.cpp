#include "pch/AcpiIoDecode.h"

#include "hw/Mmio.h"

VOID EnableAcpiIoDecodeAt(UINTN SegmentZeroWindow) {
  // An unset configuration base names no window: at 0 the PMC's registers
  // would be plain memory in the legacy BIOS area.
  if (SegmentZeroWindow == 0 ||
      (MmioRead8(SegmentZeroWindow + PMC_ACPI_CONTROL_REGISTER) & PMC_ACPI_DECODE_ENABLE) != 0) {
    return;
  }
  MmioWrite16(SegmentZeroWindow + PMC_ACPI_BASE_REGISTER, PMC_ACPI_IO_BASE);
  UINT8 Control = MmioRead8(SegmentZeroWindow + PMC_ACPI_CONTROL_REGISTER);
  MmioWrite8(SegmentZeroWindow + PMC_ACPI_CONTROL_REGISTER, Control | PMC_ACPI_DECODE_ENABLE);
}
