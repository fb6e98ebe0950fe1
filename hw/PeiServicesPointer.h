// Where 32-bit PEI keeps its services table pointer.
#pragma once

#include "Uefi/PeiServices.h"

CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer(VOID);
