// The PMC's ACPI I/O registers in the simulated configuration window, before
// and after a module's entry turned the decode on.
#pragma once

#include "common/SimEcam.h"

// Register 0x40 (ACPI base, 16 bits) holds a stale base and register 0x44
// has bit 7 set or clear; the bytes around them carry markers that a wider
// access than the module is entitled to would overwrite.
VOID SetUpPmcRegisters(CONST SIM_ECAM *Ecam, bool DecodeOn);

// Decode off before: base 0x0500 and 0x44 with bit 7 added. Decode on
// before: both registers as they were. The markers stay in every case.
VOID CheckPmcRegisters(CONST SIM_ECAM *Ecam, bool DecodeOn);
// The same, as one answer, for a check of its own.
bool PmcRegistersMatch(CONST SIM_ECAM *Ecam, bool DecodeOn);
