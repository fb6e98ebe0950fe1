// Board facts of the CSR translation for CPU type 0.
#include "register_access/CsrTranslate.h"

#define FF CSR_NO_FUNCTION

// Column: FunctionalBlock, except for box types 7, 8 and 11, where it is the
// box instance modulo InstanceGroupSize. Box types 0, 1, 2 (CHA) and 20
// (FPGA) compute their function without the table and have no row.
const UINT8 mCsrFunctionTable[CSR_CPU_TYPE_COUNT][CSR_FUNCTION_ROWS * CSR_FUNCTIONS_PER_BOX] = {{
    0, 1,  2,  3,  FF, FF, FF, FF,  // 3 CHABC
    0, 1,  2,  3,  4,  5,  6,  7,   // 4 PCU
    0, 1,  2,  3,  4,  5,  6,  7,   // 5 VCU
    0, 1,  FF, FF, FF, FF, FF, FF,  // 6 M2MEM
    0, 4,  0,  0,  4,  0,  FF, FF,  // 7
    0, 2,  4,  0,  2,  4,  FF, FF,  // 8
    0, 1,  2,  3,  FF, FF, FF, FF,  // 9 KTI
    0, 1,  2,  3,  FF, FF, FF, FF,  // 10
    2, 6,  2,  2,  6,  2,  FF, FF,  // 11
    0, 1,  3,  FF, FF, FF, FF, FF,  // 12
    0, FF, FF, FF, FF, FF, FF, FF,  // 13 IIO PCIE DMI
    0, FF, FF, FF, FF, FF, FF, FF,  // 14 IIO PCIE
    0, FF, FF, FF, FF, FF, FF, FF,  // 15 IIO PCIE NTB
    0, 1,  2,  3,  4,  5,  6,  7,   // 16 IIO CB
    0, 1,  2,  4,  5,  6,  FF, FF,  // 17 IIO VTD
    0, 0,  7,  7,  4,  4,  FF, FF,  // 18 IIO DFX
    0, 1,  2,  FF, FF, FF, FF, FF,  // 19 Ubox
}};

const UINT8 mBox12DeviceTable[CSR_BOX12_INSTANCES] = {22, 21, 22, 23, 21};

const UINT8 mCsrPairedDeviceTable[CSR_PAIRED_INSTANCES] = {10, 10, 11, 12, 12, 13};

#define CSR_DEFINE_BOX_TEXT(Name, Text) Text,
const CSR_BOX_TEXT_BLOCK mCsrBoxTexts = {CSR_BOX_TEXTS(CSR_DEFINE_BOX_TEXT)};

// Short names for the table only.
#define TEXT CSR_BOX_TEXT
#define NONE CSR_NO_BOX_TEXT
#define ANY 0xFFu
#define IIO CSR_BUS_BY_IIO_PCIE
#define INST CSR_BUS_BY_INSTANCE
#define ONE CSR_DEVICE_ONE
#define PAIRS CSR_DEVICE_BY_INSTANCE_PAIRS
#define GROUP CSR_DEVICE_BY_GROUP
#define TABLE CSR_DEVICE_BY_TABLE
#define IIO_POS CSR_DEVICE_BY_IIO_PCIE

// Columns: InstanceReport, LastInstance, BusEntry, Device, DeviceStep. Box
// types 7, 8 and 11 check their instance elsewhere (no report here); the
// three CHA register sets spread eight instances per device.
// clang-format off
const CSR_BOX_RULE mCsrBoxTable[CsrBoxTypeCount] = {
    {TEXT(Cha),        27,  1,    8,  3      },  // 0 CHA
    {TEXT(Cha),        27,  1,    14, 3      },  // 1 CHA
    {TEXT(Cha),        27,  1,    20, 3      },  // 2 CHA
    {TEXT(Chabc),      0,   1,    29, ONE    },  // 3 CHABC
    {TEXT(Pcu),        0,   1,    30, ONE    },  // 4 PCU
    {TEXT(Vcu),        0,   1,    31, ONE    },  // 5 VCU
    {TEXT(M2Mem),      1,   2,    8,  0      },  // 6 M2MEM
    {NONE,             ANY, 2,    0,  PAIRS  },  // 7
    {NONE,             ANY, 2,    22, GROUP  },  // 8
    {TEXT(Kti),        2,   3,    14, 0      },  // 9 KTI
    {TEXT(Box10),      1,   3,    18, ONE    },  // 10
    {NONE,             ANY, 2,    0,  PAIRS  },  // 11
    {TEXT(Kti),        4,   3,    0,  TABLE  },  // 12
    {TEXT(IioPcieDmi), 3,   0,    0,  ONE    },  // 13 IIO PCIE DMI
    {TEXT(IioPcie),    20,  IIO,  0,  IIO_POS},  // 14 IIO PCIE
    {TEXT(IioPcie),    ANY, IIO,  0,  ONE    },  // 15 IIO PCIE NTB
    {TEXT(IioCb),      ANY, 0,    4,  ONE    },  // 16 IIO CB
    {TEXT(IioVtd),     ANY, INST, 5,  ONE    },  // 17 IIO VTD
    {TEXT(IioDfx),     20,  IIO,  7,  ONE    },  // 18 IIO DFX
    {TEXT(Ubox),       0,   0,    8,  ONE    },  // 19 Ubox
    {TEXT(Fpga),       0,   0,    16, ONE    },  // 20 FPGA
};
// clang-format on
