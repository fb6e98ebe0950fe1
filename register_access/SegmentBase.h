// Where the configuration window (ECAM) of a PCIe segment starts.
#pragma once

#include "RegisterAddress.h"
#include "SegmentTable.h"
#include "UefiTypes.h"

// The last address this 32-bit module can reach: a window, register or
// element that would lie past it is refused rather than wrapped.
#define MODULE_ADDRESS_LIMIT 0xFFFFFFFFull

#define SEGMENT_TEMPLATE_ENTRIES 8u

extern const UINT32 mSegmentTemplateBase[SEGMENT_TEMPLATE_ENTRIES];
extern const UINT32 mSegmentTemplateEntries;

// The base of the record's segment; a zero base falls back to the low 32
// bits of TOKEN_PCIE_BASE. Refuses (EFI_INVALID_PARAMETER, *Base untouched)
// a segment its source has no entry for, a base that is still 0 after the
// fall-back (no window), and a context or table base at or above 4 GiB,
// which this 32-bit module cannot reach. A token it needs but
// cannot read (no configuration database) gives the database's error.
EFI_STATUS GetSegmentBase(CONST REGISTER_ADDRESS *Address, UINTN *Base);
