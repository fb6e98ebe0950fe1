// The PCH power-management controller's ACPI I/O decode.
#pragma once

#include "RegisterAddress.h"
#include "UefiTypes.h"

// PMC: bus 0, device 31, function 2; its registers as offsets inside the
// segment-0 window.
#define PMC_PCI_BUS 0u
#define PMC_PCI_DEVICE 31u
#define PMC_PCI_FUNCTION 2u
constexpr UINT32 PMC_ACPI_BASE_REGISTER =  // 16 bits
    PcieEcamOffset(PMC_PCI_BUS, PMC_PCI_DEVICE, PMC_PCI_FUNCTION, 0x40);
constexpr UINT32 PMC_ACPI_CONTROL_REGISTER =  // 8 bits
    PcieEcamOffset(PMC_PCI_BUS, PMC_PCI_DEVICE, PMC_PCI_FUNCTION, 0x44);
#define PMC_ACPI_DECODE_ENABLE 0x80u
#define PMC_ACPI_IO_BASE 0x0500u

// With the decode off: base 0x500 by one 16-bit write, then the control byte
// read again and written back with the enable set. With it on: no write. A
// window at 0 (configuration base unset) is no window: no access at all.
VOID EnableAcpiIoDecodeAt(UINTN SegmentZeroWindow);
