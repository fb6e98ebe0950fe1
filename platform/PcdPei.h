// PEI access to the configuration database: PCD_PPI is located anew for each
// token read, through the PEI services pointer of the running phase.
#pragma once

#include "Pcd.h"

// The token's value in *Value. Without the database (LocatePpi fails, or
// succeeds without a PPI) the look-up's error, EFI_NOT_FOUND for the
// latter, and *Value untouched: a token that cannot be read has no value.
EFI_STATUS PeiPcdGet64(UINTN TokenNumber, UINT64 *Value);
EFI_STATUS PeiPcdGetPtr(UINTN TokenNumber, VOID **Value);
