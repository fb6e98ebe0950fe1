// Keeps every exact-width MMIO routine in the test programs, which are built
// without link-time optimisation, so the image access check finds each as a
// function of its own (the modules inline them into their callers).
#include "hw/Mmio.h"

extern "C" CONST VOID *CONST mMmioRoutines[] = {
    reinterpret_cast<CONST VOID *>(&MmioRead8),   reinterpret_cast<CONST VOID *>(&MmioRead16),
    reinterpret_cast<CONST VOID *>(&MmioRead32),  reinterpret_cast<CONST VOID *>(&MmioWrite8),
    reinterpret_cast<CONST VOID *>(&MmioWrite16), reinterpret_cast<CONST VOID *>(&MmioWrite32),
};

// Nothing calls through the table: the linker keeps it because it is told to
// (C names carry a leading underscore on IA32).
#if defined(__i386__)
#pragma comment(linker, "/include:_mMmioRoutines")
#else
#pragma comment(linker, "/include:mMmioRoutines")
#endif
