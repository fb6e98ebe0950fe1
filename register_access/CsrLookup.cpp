// Bus, device and function of a CSR, by box type. Each refused request is
// reported once, by the lookup that finds it, and ends the translation.
#include "register_access/CsrTables.h"

namespace {
#define BOX18_LAST_FUNCTIONAL_BLOCK 5u
#define INSTANCE_GROUP_SIZE_MAX 8u
#define DEVICE_MAX 31u
#define FUNCTION_MAX 7u

// The function table entry of the context's CPU type for a box type below
// CsrBoxTypeCount that does not compute its function; every such type has
// its row (checked at compile time in CsrTables.cpp, and below that only
// those types reach here), so no bound is tested at run time. A CPU type or
// a column the table has no entry for reads as a missing function.
UINT32 FunctionEntry(CONST CSR_TOPOLOGY *Topology, UINT8 BoxType, UINT32 Column) {
  if (Topology->CPUType >= CSR_CPU_TYPE_COUNT || Column >= CSR_FUNCTIONS_PER_BOX) {
    return CSR_NO_FUNCTION;
  }
  return mCsrFunctionTable[Topology->CPUType]
                          [(BoxType - CSR_FUNCTION_FIRST_BOX) * CSR_FUNCTIONS_PER_BOX + Column];
}

// The conditions of LookupCsrFunction's first two branches, which compute
// the function before any table read: the function of a CHA box is its
// instance within a group of eight, that of FPGA is 0.
constexpr bool FunctionIsChaInstance(UINT32 BoxType) { return BoxType <= CsrBoxCha2; }
constexpr bool FunctionIsFpga(UINT32 BoxType) { return BoxType == CsrBoxFpga; }

// Those two branches serve the box types CsrBoxComputesFunction names (the
// ones without a table row), and none else.
constexpr bool ComputedBranchesAreTheComputingBoxes() {
  for (UINT32 BoxType = 0; BoxType <= 0xFF; BoxType++) {
    if (CsrBoxComputesFunction(BoxType) !=
        (FunctionIsChaInstance(BoxType) || FunctionIsFpga(BoxType))) {
      return false;
    }
  }
  return true;
}
static_assert(ComputedBranchesAreTheComputingBoxes(),
              "LookupCsrFunction's computed branches and CsrBoxComputesFunction (CsrTables.h) "
              "must name the same box types: change both");

// The divisor of box types 7, 8 and 11; without a usable one there is
// neither a device nor a table column.
BOOLEAN CheckInstanceGroupSize(UINT32 Context, CONST CSR_TOPOLOGY *Topology) {
  UINT8 GroupSize = Topology->InstanceGroupSize;
  if (GroupSize == 0 || GroupSize > INSTANCE_GROUP_SIZE_MAX) {
    CsrFatalError(Context, "\nInvalid InstanceGroupSize %d. \n", GroupSize);
    return FALSE;
  }
  return TRUE;
}
}  // namespace

EFI_STATUS LookupCsrBus(UINT32 Context, UINT8 SocketId, UINT8 BoxType, UINT8 BoxInstance,
                        UINT8 FunctionalBlock, CONST CSR_TOPOLOGY *Topology, UINT8 *Bus) {
  // A socket needs its bit in the mask and a row of bus numbers.
  UINT32 Mask = BoxType == CsrBoxFpga ? Topology->FpgaPresentMask : Topology->SocketPresentMask;
  if (SocketId >= CSR_BUS_ROWS || ((Mask >> SocketId) & 1) == 0) {
    CsrFatalError(Context, "\nInvalid Socket Id %d. \n", SocketId);
    return EFI_INVALID_PARAMETER;
  }
  if (BoxType >= CsrBoxTypeCount) {
    CsrFatalError(Context, "\nInvalid BoxType %d. \n", BoxType);
    return EFI_INVALID_PARAMETER;
  }

  UINT8 Entry = mCsrBoxTable[BoxType].Bus;
  if (BoxType == CsrBoxIioDfx) {
    if (FunctionalBlock > BOX18_LAST_FUNCTIONAL_BLOCK) {
      CsrFatalError(Context, "\nInvalid BoxType %d, Functional block %d. \n", BoxType,
                    FunctionalBlock);
      return EFI_INVALID_PARAMETER;
    }
    if (FunctionalBlock != 0) {
      if ((FunctionalBlock & 1) != 0) {
        Entry = CsrBusEntry0;
      } else if (BoxInstance < CSR_BUSES_PER_SOCKET) {
        Entry = BoxInstance;
      } else {
        // Blocks 2 and 4 of instances past the bus numbers sit on bus 0.
        *Bus = 0;
        return EFI_SUCCESS;
      }
    }
    // Block 0 is laid out like the IIO PCIe box.
  }
  // A rule over the instance picks the entry; an instance without one is
  // refused.
  UINT8 Refusal = ApplyCsrBusRule(BoxType, BoxInstance, &Entry);
  if (Refusal != CSR_NO_BOX_TEXT) {
    ReportBoxInstance(Context, Refusal, CSR_BUS_INSTANCE_FORM, BoxInstance);
    return EFI_INVALID_PARAMETER;
  }
  *Bus = Topology->BusRow[SocketId][Entry];
  return EFI_SUCCESS;
}

EFI_STATUS LookupCsrDevice(UINT32 Context, UINT8 BoxType, UINT8 BoxInstance, UINT8 FunctionalBlock,
                           CONST CSR_TOPOLOGY *Topology, UINT8 *Device) {
  BOOLEAN CpuKnown = Topology->CPUType < CSR_CPU_TYPE_COUNT;
  // Box types 7 to 12 report an unknown CPU type on its own, before any
  // check of their instance; the others name the instance in that report.
  if (!CpuKnown && CsrBoxChecksCpuFirst(BoxType)) {
    CsrFatalError(Context, "\nInvalid Cpu type.\n");
    return EFI_INVALID_PARAMETER;
  }
  if (BoxType >= CsrBoxTypeCount) {
    CsrFatalError(Context, "\nInvalid Box Type %d. \n", BoxType);
    return EFI_INVALID_PARAMETER;
  }
  CONST CSR_BOX_RULE *Rule = &mCsrBoxTable[BoxType];
  if (!CpuKnown || BoxInstance > Rule->LastInstance) {
    ReportBoxInstance(Context, Rule->InstanceReport, CSR_BOX_INSTANCE_FORM, BoxInstance);
    return EFI_INVALID_PARAMETER;
  }
  if (Rule->DeviceRule == CsrDeviceByGroup && !CheckInstanceGroupSize(Context, Topology)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Number = CsrDeviceOf(Rule, BoxInstance, Topology->InstanceGroupSize);
  // Only box type 8 can run past the last device.
  if (Number > DEVICE_MAX) {
    CsrFatalError(Context, "\nInvalid Device %d accessed for Box Type %d and Box Instance %d. \n",
                  Number, BoxType, BoxInstance);
    return EFI_INVALID_PARAMETER;
  }
  *Device = (UINT8)Number;
  return EFI_SUCCESS;
}

EFI_STATUS LookupCsrFunction(UINT32 Context, UINT8 BoxType, UINT8 BoxInstance,
                             UINT8 FunctionalBlock, CONST CSR_TOPOLOGY *Topology, UINT8 *Function) {
  if (BoxType >= CsrBoxTypeCount) {
    CsrFatalError(Context, "\nInvalid Box Type %d. \n", BoxType);
    return EFI_INVALID_PARAMETER;
  }
  // The two boxes that check their instance here.
  BOOLEAN IsFpga = FunctionIsFpga(BoxType);
  if ((IsFpga && BoxInstance != 0) ||
      (BoxType == CsrBoxIioDfx && BoxInstance > IIO_PCIE_LAST_INSTANCE)) {
    ReportBoxInstance(Context, IsFpga ? CSR_BOX_NAME(FpgaBox) : CSR_BOX_NAME(IioDfx),
                      CSR_BOX_INSTANCE_FORM, BoxInstance);
    return EFI_INVALID_PARAMETER;
  }

  UINT32 Number;
  // The box types that compute their function (CsrBoxComputesFunction,
  // checked above) first; every other one has its row in the table.
  if (FunctionIsChaInstance(BoxType)) {
    Number = BoxInstance % 8;
  } else if (IsFpga) {
    Number = 0;
  } else if (BoxType == CsrBox7 && FunctionalBlock >= 2) {
    Number = 4;
  } else if (BoxType == CsrBoxIioDfx && FunctionalBlock == 0) {
    Number = IioPciePosition(BoxInstance);
  } else {
    // The table column is the functional block, and the entry is the
    // function, except for the rules below.
    UINT32 Column = FunctionalBlock;
    UINT32 Offset = 0;
    if (BoxType == CsrBox7 || BoxType == CsrBox8 || BoxType == CsrBox11) {
      // The column is the instance within its group; block 2 of box type 8
      // lies three functions on.
      if (!CheckInstanceGroupSize(Context, Topology)) {
        return EFI_INVALID_PARAMETER;
      }
      Column = BoxInstance % Topology->InstanceGroupSize;
      Offset = BoxType == CsrBox8 && FunctionalBlock == 2 ? 3 : FunctionalBlock;
    } else if ((BoxType == CsrBox10 && BoxInstance == 1) ||
               (BoxType == CsrBox12 && (BoxInstance == 2 || BoxInstance == 4))) {
      // The second register set of these instances.
      Offset = 4;
    }
    UINT32 Entry = FunctionEntry(Topology, BoxType, Column);
    if (BoxType == CsrBoxIioDfx && Entry == CSR_NO_FUNCTION) {
      ReportBoxInstance(Context, CSR_BOX_NAME(IioDfx), CSR_BOX_INSTANCE_FORM, BoxInstance);
      return EFI_INVALID_PARAMETER;
    }
    Number = Entry + Offset;
  }
  // A missing entry, or an entry pushed past the last function.
  if (Number > FUNCTION_MAX) {
    // clang-format off
    CsrFatalError(Context, "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box Instance %d. \n",
                  FunctionalBlock, Topology->CPUType, 0, BoxType, BoxInstance);
    // clang-format on
    return EFI_INVALID_PARAMETER;
  }
  *Function = (UINT8)Number;
  return EFI_SUCCESS;
}
