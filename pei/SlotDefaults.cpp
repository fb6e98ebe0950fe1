// Placeholder until the slot defaults hook lands.
#include "pei/PeiHooks.h"

EFI_STATUS EFIAPI SetPcieSlotDefaults(CONST EFI_PEI_SERVICES **, PCIE_SLOT_CONFIG *) {
  return EFI_UNSUPPORTED;
}
