// Where 32-bit PEI keeps its services table pointer.
#pragma once

#include "UefiPei.h"

CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer(VOID);
