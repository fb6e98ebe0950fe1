// Real hardware: one volatile access per call.
#include "hw/Mmio.h"

// The address is used directly as a pointer, so it must already be mapped and fit in UINTN;
// nothing here checks or translates it.
UINT8 MmioRead8(UINTN Address) { return *(volatile UINT8 *)Address; }
UINT16 MmioRead16(UINTN Address) { return *(volatile UINT16 *)Address; }
UINT32 MmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }
VOID MmioWrite8(UINTN Address, UINT8 Value) { *(volatile UINT8 *)Address = Value; }
VOID MmioWrite16(UINTN Address, UINT16 Value) { *(volatile UINT16 *)Address = Value; }
VOID MmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }
