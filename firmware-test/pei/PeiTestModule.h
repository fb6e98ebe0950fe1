// The test PEI module: dispatched by the PEI core right before
// TarnelPeiDriver (same dependency, earlier in the volume), it stands in for
// the platform and checks the module from inside PEI.
#pragma once

#include "common/ModuleImage.h"
#include "ia32/PeiServicesStandIn.h"

// PeiServicesStandIn.h's functions are served here by the PEI core itself:
// AddPlatformPpi puts a platform PPI in place of the firmware's instance
// (ReInstallPpi) or installs it where there is none, FindPpi is LocatePpi.
// Sets the PEI core's services pointer for those calls.
VOID UseCorePeiServices(CONST EFI_PEI_SERVICES **PeiServices);

// Puts the firmware's own instances back in place of the platform PPIs that
// replaced them; the ones the firmware does not have stay installed. A later
// AddPlatformPpi puts a restored one in place again.
VOID RestorePlatformPpis(VOID);
// Whether the firmware had its own instance when the platform PPI went in.
bool FirmwareHasPpi(CONST EFI_GUID *Guid);

// Where a module of the firmware volumes runs: the copy the PEI core made in
// permanent memory, as its loaded image PPI says, or else its PE32 section
// in the volume (run in place). False when no volume holds the file.
bool FindModuleImage(CONST EFI_GUID *FileName, MODULE_IMAGE *Image);
// The same for the file the PEI core handed to an entry.
bool FileImage(VOID *FileHandle, MODULE_IMAGE *Image);
