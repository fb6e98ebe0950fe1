// Test-side controls of the hw/ seam.
#pragma once

#include "UefiPei.h"

// What GetPeiServicesTablePointer returns in host builds (the IDT slot of
// real IA32 PEI).
VOID SimSetPeiServicesTablePointer(CONST EFI_PEI_SERVICES **PeiServices);
