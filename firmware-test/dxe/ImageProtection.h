// TarnelDxeDriver under the DXE core's image protection: its code pages
// read-only and executable, every other page of it writable and not
// executable, as the processor's page tables hold them while the module's
// entry, LAN query hook and notify functions run.
#pragma once

#include "common/ModuleImage.h"

// From the module's load on: checks its pages at the first call of each
// kind it makes (x64/DxeTest.h, MODULE_CALL). An image whose sections are
// not page aligned is one the core cannot protect: reported as not
// applicable, and nothing checked.
VOID WatchImageProtection(CONST MODULE_IMAGE *Driver);
// Once the LAN query has been called / has returned: register access calls
// in between are the hook's, the others the entry's.
VOID SetInLanQuery(bool Inside);
// At the end of the run: the pages were checked at every moment the
// scenario reaches (the slot fix-up runs only with the strap low, the
// setup notice only with every setup strap high).
VOID CheckImageProtectionSeen(bool StrapHigh, bool AllPadsHigh);
