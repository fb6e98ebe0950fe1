// PEI access to the configuration database: PCD_PPI is located anew for each
// token read, through the PEI services pointer of the running phase. The
// token numbers come with it.
#pragma once

#include <TarnelTokens.h>

#include "GuidText.h"
#include "UefiPei.h"

extern "C" {
#include <Ppi/Pcd.h>
}

// The slots this layer calls, where the PPI has them.
static_assert(offsetof(PCD_PPI, Get32) == 3 * sizeof(VOID *), "PCD slot order");
static_assert(offsetof(PCD_PPI, Get64) == 4 * sizeof(VOID *), "PCD slot order");
static_assert(offsetof(PCD_PPI, GetPtr) == 5 * sizeof(VOID *), "PCD slot order");
static_assert(GuidIs(PCD_PPI_GUID, "06E81C58-4AD7-44BC-8390-F10265F72480"), "gPcdPpiGuid");

// The token's value in *Value. Without the database (LocatePpi fails, or
// succeeds without a PPI) the look-up's error, EFI_NOT_FOUND for the
// latter, and *Value untouched: a token that cannot be read has no value.
EFI_STATUS PeiPcdGet64(UINTN TokenNumber, UINT64 *Value);
EFI_STATUS PeiPcdGetPtr(UINTN TokenNumber, VOID **Value);
