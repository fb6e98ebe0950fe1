// The hw/ primitives of the host builds: every access goes to the current
// simulated platform, and the PEI services pointer is whatever the test set.
#include "test/sim/HwSim.h"

#include <cstdio>
#include <cstdlib>

#include "SimPlatform.h"
#include "hw/Mmio.h"
#include "hw/PeiServicesPointer.h"

namespace {
SimPlatform &Sim() {
  SimPlatform *Current = SimPlatform::Current();
  if (Current == nullptr) {
    std::fprintf(stderr, "hardware access with no simulated platform in place\n");
    std::abort();
  }
  return *Current;
}
CONST EFI_PEI_SERVICES **gPeiServicesPointer = nullptr;
}  // namespace

UINT8 MmioRead8(UINTN Address) { return (UINT8)Sim().Read(Address, 1); }
UINT16 MmioRead16(UINTN Address) { return (UINT16)Sim().Read(Address, 2); }
UINT32 MmioRead32(UINTN Address) { return (UINT32)Sim().Read(Address, 4); }
VOID MmioWrite8(UINTN Address, UINT8 Value) { Sim().Write(Address, 1, Value); }
VOID MmioWrite16(UINTN Address, UINT16 Value) { Sim().Write(Address, 2, Value); }
VOID MmioWrite32(UINTN Address, UINT32 Value) { Sim().Write(Address, 4, Value); }

CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer(VOID) { return gPeiServicesPointer; }

VOID SimSetPeiServicesTablePointer(CONST EFI_PEI_SERVICES **PeiServices) {
  gPeiServicesPointer = PeiServices;
}
