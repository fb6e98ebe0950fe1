// The PCH power-management controller's ACPI I/O decode.
#pragma once

#include "Uefi/UefiBase.h"

// PMC: bus 0, device 31, function 2; offsets inside the segment-0 window.
#define PMC_ACPI_BASE_REGISTER 0xFA040u     // 16 bits
#define PMC_ACPI_CONTROL_REGISTER 0xFA044u  // 8 bits
#define PMC_ACPI_DECODE_ENABLE 0x80u
#define PMC_ACPI_IO_BASE 0x0500u

// With the decode off: base 0x500 by one 16-bit write, then the control byte
// read again and written back with the enable set. With it on: no write.
VOID EnableAcpiIoDecodeAt(UINTN SegmentZeroWindow);
