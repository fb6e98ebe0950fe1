// A PEI services table of the test's own, in the PI layout, for running the
// PEI module inside 32-bit DXE: a PPI database, pool allocation from boot
// services, and the services pointer placed where IA-32 PEI code finds it,
// four bytes below the interrupt descriptor table.
#pragma once

#include "UefiDxe.h"
#include "UefiPei.h"

#define PEI_STAND_IN_MAX_PPIS 16
#define PEI_STAND_IN_MAX_ALLOCATIONS 16

typedef struct {
  VOID *Buffer;
  UINTN Size;
} PEI_ALLOCATION;

typedef struct {
  // Calls the module made, for the checks.
  UINTN InstallPpiCalls;
  CONST EFI_PEI_PPI_DESCRIPTOR *LastInstalled;
  PEI_ALLOCATION Allocations[PEI_STAND_IN_MAX_ALLOCATIONS];
  UINTN AllocationCount;
  UINTN UnexpectedServiceCalls;  // any service this stand-in does not provide
  // LocatePpi reports this GUID as absent while set.
  CONST EFI_GUID *HiddenPpi;
} PEI_STAND_IN_LOG;

extern PEI_STAND_IN_LOG mPeiLog;

// Builds the table over the given boot services (for pool memory).
VOID InitPeiServices(EFI_BOOT_SERVICES *BootServices);

// What the PEI core hands to a module's entry.
CONST EFI_PEI_SERVICES **PeiServicesPointer(VOID);

// Adds a PPI of the platform (one descriptor) without counting it as an
// installation by the module.
VOID AddPlatformPpi(CONST EFI_GUID *Guid, VOID *Ppi);

// Looks a PPI up the way a module does (instance 0).
VOID *FindPpi(CONST EFI_GUID *Guid);

// Loads a copy of the interrupt descriptor table with the services pointer
// four bytes below it; LeavePeiContext loads the original again.
VOID EnterPeiContext(VOID);
VOID LeavePeiContext(VOID);
