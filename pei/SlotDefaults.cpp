// Slot 7 of BOARD_HOOKS_PPI: the board's PCIe link-split and slot defaults,
// handed on to the platform's slot control service, and the one "Setup"
// option that can switch off feature byte 0x822 of the block.
#include "OutsideInterfaces.h"
#include "PadId.h"
#include "pch/GpioPad.h"
#include "pei/PeiHooks.h"

#define PORT_GROUP_COUNT 3u
// Groups 0 and 1 have fixed defaults; the third group follows the strap.
#define FIXED_PORT_GROUPS 2u
#define STRAP_PORT_GROUP 2u
// Each group has a split code and a second code, kept as a pair.
#define GROUP_CODES 2u
#define SLOT_DESCRIPTOR_COUNT 4u
#define PORT_GROUP_PLACES 2u
#define NO_PORT 0u
// A high strap makes descriptor entry 1 lane-less and entry 2 all sixteen.
#define STRAP_HIGH_ENTRY1 1u
#define STRAP_HIGH_ENTRY1_WIDTH 0u
#define STRAP_HIGH_ENTRY2 2u
#define STRAP_HIGH_ENTRY2_WIDTH 16u

namespace {

// What the board wires to one port group: the split, and the ports (1 to 12)
// that carry a slot with the slot's number. NO_PORT marks an unused place.
typedef struct {
  UINT8 SplitCode;
  UINT8 Port[PORT_GROUP_PLACES];
  UINT16 Slot[PORT_GROUP_PLACES];
} PORT_GROUP_DEFAULT;

// Group 1: slots 1 and 2 as two x8 links; group 2: slot 6 as one x16 link.
const PORT_GROUP_DEFAULT mGroupDefault[FIXED_PORT_GROUPS] = {
    {PCIE_SPLIT_X8X8, {1, 3}, {1, 2}},
    {PCIE_SPLIT_X16, {5, NO_PORT}, {6, 0}},
};
// Group 3 follows the strap: high, slot 4 as one x16 link; low, slots 4 and 3
// as two x8 links.
const PORT_GROUP_DEFAULT mGroup3StrapHigh = {PCIE_SPLIT_X16, {9, NO_PORT}, {4, 0}};
const PORT_GROUP_DEFAULT mGroup3StrapLow = {PCIE_SPLIT_X8X8, {9, 11}, {4, 3}};

// The slot descriptions with the strap-low widths; a high strap gives entry 1
// no lanes and entry 2 all sixteen.
const SLOT_DESCRIPTOR mSlotDescriptors[SLOT_DESCRIPTOR_COUNT] = {
    {0xE0, 0x02, {0, 0}, 0x110000, 8, {0, 0, 0}},
    {0xE0, 0x04, {0, 0}, 0x130010, 8, {0, 0, 0}},
    {0xE0, 0x08, {0, 0}, 0x130000, 8, {0, 0, 0}},
    {0xE0, 0x10, {0, 0}, 0x120000, 16, {0, 0, 0}},
};

const CHAR16 mSetupVariableName[] = {'S', 'e', 't', 'u', 'p', 0};  // CHAR16 takes no literal

// High strap: one x16 link on the third group. A read that fails leaves the
// value at 0 and so counts as low, the board's two-slot wiring.
BOOLEAN StrapIsHigh(VOID) {
  UINT32 Value = 0;
  ReadPadInput(BOARD_STRAP_PAD, &Value);
  return (BOOLEAN)((Value >> PAD_INPUT_SHIFT) & 1);
}

VOID ApplyGroupDefault(PCIE_SLOT_CONFIG *Config, UINTN Group, CONST PORT_GROUP_DEFAULT *Default) {
  for (UINTN Index = 0; Index < PORT_GROUP_PLACES; Index++) {
    UINT8 Port = Default->Port[Index];
    if (Port != NO_PORT) {
      Config->SlotNumber[Port] = Default->Slot[Index];
      Config->SlotFlag[Port] = 1;
    }
  }
  Config->Group[Group].SplitCode = Default->SplitCode;
}

VOID HandToSlotControl(CONST EFI_PEI_SERVICES **PeiServices, PCIE_SLOT_CONFIG *Config,
                       SLOT_DESCRIPTOR *Slots, UINT8 (*Pairs)[GROUP_CODES]) {
  SLOT_CONTROL_PPI *SlotControl;
  if (EFI_ERROR(LocateFirstPpi(PeiServices, &gSlotControlPpiGuid, (VOID **)&SlotControl))) {
    return;
  }
  // The service's answers do not change what this board asks for.
  SlotControl->PrepareSlots(PeiServices, 0, 0, 0, Slots, SLOT_DESCRIPTOR_COUNT);
  SlotControl->ConfigureSlots(Config, Pairs[0], Pairs[1], Pairs[2]);
  SlotControl->CompleteSlots(PeiServices, 0, 0, 0, Slots, SLOT_DESCRIPTOR_COUNT);
}

VOID ApplySetupOption(CONST EFI_PEI_SERVICES **PeiServices, PCIE_SLOT_CONFIG *Config) {
  EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables;
  if (EFI_ERROR(
          LocateFirstPpi(PeiServices, &gEfiPeiReadOnlyVariable2PpiGuid, (VOID **)&Variables))) {
    return;
  }
  UINT8 Data[SETUP_VARIABLE_BUFFER_SIZE];
  UINTN DataSize = sizeof(Data);
  EFI_STATUS Status = Variables->GetVariable(Variables, mSetupVariableName, &gSetupVariableGuid,
                                             nullptr, &DataSize, Data);
  if (EFI_ERROR(Status)) {
    return;
  }
  // A shorter variable never filled the option byte: leave the block alone.
  if (DataSize > SETUP_VARIABLE_SLOT_OPTION_BYTE && Data[SETUP_VARIABLE_SLOT_OPTION_BYTE] == 0) {
    Config->FeatureByte = 0;
  }
}
}  // namespace

EFI_STATUS EFIAPI SetPcieSlotDefaults(CONST EFI_PEI_SERVICES **PeiServices,
                                      PCIE_SLOT_CONFIG *Config) {
  // The slot control service sees the codes as they were before the defaults.
  UINT8 Pairs[PORT_GROUP_COUNT][GROUP_CODES];
  for (UINTN Group = 0; Group < PORT_GROUP_COUNT; Group++) {
    Pairs[Group][0] = Config->Group[Group].SplitCode;
    Pairs[Group][1] = Config->Group[Group].SecondCode;
  }

  SLOT_DESCRIPTOR Slots[SLOT_DESCRIPTOR_COUNT];
  for (UINTN Index = 0; Index < SLOT_DESCRIPTOR_COUNT; Index++) {
    Slots[Index] = mSlotDescriptors[Index];
  }

  // Only a group the platform left unset gets the board's wiring.
  for (UINTN Group = 0; Group < FIXED_PORT_GROUPS; Group++) {
    if (Pairs[Group][0] == PCIE_SPLIT_NOT_SET) {
      ApplyGroupDefault(Config, Group, &mGroupDefault[Group]);
    }
  }
  if (Pairs[STRAP_PORT_GROUP][0] == PCIE_SPLIT_NOT_SET) {
    ApplyGroupDefault(Config, STRAP_PORT_GROUP,
                      StrapIsHigh() ? &mGroup3StrapHigh : &mGroup3StrapLow);
  }

  if (StrapIsHigh()) {
    Slots[STRAP_HIGH_ENTRY1].Width = STRAP_HIGH_ENTRY1_WIDTH;
    Slots[STRAP_HIGH_ENTRY2].Width = STRAP_HIGH_ENTRY2_WIDTH;
  }

  HandToSlotControl(PeiServices, Config, Slots, Pairs);
  ApplySetupOption(PeiServices, Config);
  return EFI_SUCCESS;
}
