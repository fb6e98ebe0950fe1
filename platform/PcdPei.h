// PEI access to the configuration database: PCD_PPI is located anew for each
// token read, through the PEI services pointer of the running phase.
#pragma once

#include "Pcd.h"

UINT64 PeiPcdGet64(UINTN TokenNumber);
VOID *PeiPcdGetPtr(UINTN TokenNumber);
