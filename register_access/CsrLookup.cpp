// Bus, device and function of a CSR, by box type. Each refused request is
// reported once, by the lookup that finds it, and ends the translation.
#include "register_access/CsrTranslate.h"

namespace {
// Instances 1 to 20 of the IIO PCIe boxes form five groups of four, one per
// bus entry 1 to 5; instance 0 sits alone on bus entry 0.
#define IIO_PCIE_LAST_INSTANCE 20u
#define IIO_VTD_LAST_INSTANCE 5u
#define CHA_LAST_INSTANCE 27u
#define BOX18_LAST_FUNCTIONAL_BLOCK 5u
#define INSTANCE_GROUP_SIZE_MAX 8u
#define DEVICE_MAX 31u
#define FUNCTION_MAX 7u

UINT8 IioPcieBusEntry(UINT8 BoxInstance) {
  return BoxInstance == 0 ? 0 : (UINT8)((BoxInstance - 1) / 4 + 1);
}

UINT8 IioPciePosition(UINT8 BoxInstance) {
  return BoxInstance == 0 ? 0 : (UINT8)((BoxInstance - 1) % 4);
}

// Box types 7 and 11: two instances per device, then one each.
UINT8 Box7Device(UINT8 BoxInstance) {
  static const UINT8 Device[6] = {10, 10, 11, 12, 12, 13};
  return BoxInstance < 6 ? Device[BoxInstance] : 0;
}

// The function table entry of the context's CPU type; a CPU type or a column
// the table has no entry for reads as a missing function.
UINT32 FunctionEntry(CONST CSR_TOPOLOGY *Topology, UINT8 BoxType, UINT32 Column) {
  if (Topology->CPUType >= CSR_CPU_TYPE_COUNT || Column >= CSR_FUNCTIONS_PER_BOX) {
    return CSR_NO_FUNCTION;
  }
  return mCsrFunctionTable[Topology->CPUType][BoxType * CSR_FUNCTIONS_PER_BOX + Column];
}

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

  UINT8 Entry;
  switch (BoxType) {
    case CsrBoxCha0:
    case CsrBoxCha1:
    case CsrBoxCha2:
    case CsrBoxChabc:
    case CsrBoxPcu:
    case CsrBoxVcu:
      Entry = 1;
      break;
    case CsrBoxM2Mem:
    case CsrBox7:
    case CsrBox8:
    case CsrBox11:
      Entry = 2;
      break;
    case CsrBoxKti:
    case CsrBox10:
    case CsrBox12:
      Entry = 3;
      break;
    case CsrBoxIioPcieDmi:
    case CsrBoxIioCb:
    case CsrBoxUbox:
    case CsrBoxFpga:
      Entry = 0;
      break;
    case CsrBoxIioPcie:
      if (BoxInstance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid IIO_PCIE BoxInstance %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Entry = IioPcieBusEntry(BoxInstance);
      break;
    case CsrBoxIioPcieNtb:
      if (BoxInstance == 0 || BoxInstance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Entry = IioPcieBusEntry(BoxInstance);
      break;
    case CsrBoxIioVtd:
      if (BoxInstance > IIO_VTD_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid BOX_IIO_VTD BoxInstance %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Entry = BoxInstance;
      break;
    case CsrBoxIioDfx:
      if (FunctionalBlock > BOX18_LAST_FUNCTIONAL_BLOCK) {
        CsrFatalError(Context, "\nInvalid BoxType %d, Functional block %d. \n", BoxType,
                      FunctionalBlock);
        return EFI_INVALID_PARAMETER;
      }
      if (FunctionalBlock == 0) {
        // Laid out like the IIO PCIe box.
        if (BoxInstance > IIO_PCIE_LAST_INSTANCE) {
          CsrFatalError(Context, "\nInvalid IIO_PCIE BoxInstance %d. \n", BoxInstance);
          return EFI_INVALID_PARAMETER;
        }
        Entry = IioPcieBusEntry(BoxInstance);
      } else if ((FunctionalBlock & 1) != 0) {
        Entry = 0;
      } else if (BoxInstance < CSR_BUSES_PER_SOCKET) {
        Entry = BoxInstance;
      } else {
        // Blocks 2 and 4 of instances past the bus numbers sit on bus 0.
        *Bus = 0;
        return EFI_SUCCESS;
      }
      break;
    default:
      CsrFatalError(Context, "\nInvalid BoxType %d. \n", BoxType);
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
  if (!CpuKnown && BoxType >= CsrBox7 && BoxType <= CsrBox12) {
    CsrFatalError(Context, "\nInvalid Cpu type.\n");
    return EFI_INVALID_PARAMETER;
  }
  UINT32 Number;
  switch (BoxType) {
    case CsrBoxCha0:
    case CsrBoxCha1:
    case CsrBoxCha2:
      if (!CpuKnown || BoxInstance > CHA_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid CHA Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      // Three CHA register sets, each spread eight instances per device.
      Number = 8 + 6 * BoxType + BoxInstance / 8;
      break;
    case CsrBoxChabc:
      if (!CpuKnown || BoxInstance != 0) {
        CsrFatalError(Context, "\nInvalid CHABC Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 29;
      break;
    case CsrBoxPcu:
      if (!CpuKnown || BoxInstance != 0) {
        CsrFatalError(Context, "\nInvalid PCU Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 30;
      break;
    case CsrBoxVcu:
      if (!CpuKnown || BoxInstance != 0) {
        CsrFatalError(Context, "\nInvalid VCU Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 31;
      break;
    case CsrBoxM2Mem:
      if (!CpuKnown || BoxInstance > 1) {
        CsrFatalError(Context, "\nInvalid M2MEM Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 8 + BoxInstance;
      break;
    case CsrBox7:
    case CsrBox11:
      Number = Box7Device(BoxInstance);
      break;
    case CsrBox8:
      if (!CheckInstanceGroupSize(Context, Topology)) {
        return EFI_INVALID_PARAMETER;
      }
      Number = 22 + BoxInstance / Topology->InstanceGroupSize;
      break;
    case CsrBoxKti:
      if (BoxInstance > 2) {
        CsrFatalError(Context, "\nInvalid KTI Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 14 + BoxInstance;
      break;
    case CsrBox10:
      if (BoxInstance > 1) {
        CsrFatalError(Context, "\nInvalid Box instance.\n");
        return EFI_INVALID_PARAMETER;
      }
      Number = 18;
      break;
    case CsrBox12:
      if (BoxInstance >= CSR_BOX12_INSTANCES) {
        CsrFatalError(Context, "\nInvalid KTI Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = mBox12DeviceTable[BoxInstance];
      break;
    case CsrBoxIioPcieDmi:
      if (!CpuKnown || BoxInstance > 3) {
        CsrFatalError(Context, "\nInvalid IIO PCIE DMI Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 0;
      break;
    case CsrBoxIioPcie:
      if (!CpuKnown || BoxInstance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid IIO PCIE Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = IioPciePosition(BoxInstance);
      break;
    case CsrBoxIioPcieNtb:
      if (!CpuKnown) {
        CsrFatalError(Context, "\nInvalid IIO PCIE Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 0;
      break;
    case CsrBoxIioCb:
      if (!CpuKnown) {
        CsrFatalError(Context, "\nInvalid IIO CB Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 4;
      break;
    case CsrBoxIioVtd:
      if (!CpuKnown) {
        CsrFatalError(Context, "\nInvalid IIO VTD Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 5;
      break;
    case CsrBoxIioDfx:
      if (!CpuKnown || BoxInstance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid IIO DFX Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 7;
      break;
    case CsrBoxUbox:
      if (!CpuKnown || BoxInstance != 0) {
        CsrFatalError(Context, "\nInvalid Ubox Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 8;
      break;
    case CsrBoxFpga:
      if (!CpuKnown || BoxInstance != 0) {
        CsrFatalError(Context, "\nInvalid FPGA Instance number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = 16;
      break;
    default:
      CsrFatalError(Context, "\nInvalid Box Type %d. \n", BoxType);
      return EFI_INVALID_PARAMETER;
  }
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
  UINT32 Number;
  switch (BoxType) {
    case CsrBoxCha0:
    case CsrBoxCha1:
    case CsrBoxCha2:
      *Function = BoxInstance % 8;
      return EFI_SUCCESS;
    case CsrBox7:
      if (FunctionalBlock >= 2) {
        *Function = 4;
        return EFI_SUCCESS;
      }
      [[fallthrough]];
    case CsrBox8:
    case CsrBox11:
      // The column is the instance within its group; block 2 of box type 8
      // lies three functions on.
      if (!CheckInstanceGroupSize(Context, Topology)) {
        return EFI_INVALID_PARAMETER;
      }
      Number = FunctionEntry(Topology, BoxType, BoxInstance % Topology->InstanceGroupSize) +
               (BoxType == CsrBox8 && FunctionalBlock == 2 ? 3 : FunctionalBlock);
      break;
    case CsrBox10:
      Number = FunctionEntry(Topology, BoxType, FunctionalBlock) + (BoxInstance == 1 ? 4 : 0);
      break;
    case CsrBox12:
      Number = FunctionEntry(Topology, BoxType, FunctionalBlock) +
               (BoxInstance == 2 || BoxInstance == 4 ? 4 : 0);
      break;
    case CsrBoxIioDfx: {
      if (BoxInstance > IIO_PCIE_LAST_INSTANCE) {
        CsrFatalError(Context, "\nInvalid IIO DFX Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      if (FunctionalBlock == 0) {
        *Function = IioPciePosition(BoxInstance);
        return EFI_SUCCESS;
      }
      UINT32 Entry = FunctionEntry(Topology, BoxType, FunctionalBlock);
      if (Entry == CSR_NO_FUNCTION) {
        CsrFatalError(Context, "\nInvalid IIO DFX Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      Number = Entry;
      break;
    }
    case CsrBoxFpga:
      if (BoxInstance != 0) {
        CsrFatalError(Context, "\nInvalid FPGA Box Instance Number %d. \n", BoxInstance);
        return EFI_INVALID_PARAMETER;
      }
      *Function = 0;
      return EFI_SUCCESS;
    case CsrBoxChabc:
    case CsrBoxPcu:
    case CsrBoxVcu:
    case CsrBoxM2Mem:
    case CsrBoxKti:
    case CsrBoxIioPcieDmi:
    case CsrBoxIioPcie:
    case CsrBoxIioPcieNtb:
    case CsrBoxIioCb:
    case CsrBoxIioVtd:
    case CsrBoxUbox:
      Number = FunctionEntry(Topology, BoxType, FunctionalBlock);
      break;
    default:
      CsrFatalError(Context, "\nInvalid Box Type %d. \n", BoxType);
      return EFI_INVALID_PARAMETER;
  }
  // A missing entry, or an entry pushed past the last function.
  if (Number > FUNCTION_MAX) {
    CsrFatalError(Context,
                  "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type "
                  "%d and Box Instance %d. \n",
                  FunctionalBlock, Topology->CPUType, 0, BoxType, BoxInstance);
    return EFI_INVALID_PARAMETER;
  }
  *Function = (UINT8)Number;
  return EFI_SUCCESS;
}
