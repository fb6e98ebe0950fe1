// Board facts of the CSR translation for CPU type 0.
#include "register_access/CsrTranslate.h"

#define FF CSR_NO_FUNCTION

// Column: FunctionalBlock, except for box types 7, 8 and 11, where it is the
// box instance modulo InstanceGroupSize. Box types 0, 1, 2 and 20 compute
// their function without the table.
const UINT8 mCsrFunctionTable[CSR_CPU_TYPE_COUNT][CsrBoxTypeCount * CSR_FUNCTIONS_PER_BOX] = {{
    0, FF, FF, FF, FF, FF, FF, FF,  // 0 CHA
    0, FF, FF, FF, FF, FF, FF, FF,  // 1 CHA
    0, FF, FF, FF, FF, FF, FF, FF,  // 2 CHA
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
    0, 0,  0,  0,  0,  0,  0,  0,   // 20 FPGA
}};

const UINT8 mBox12DeviceTable[CSR_BOX12_INSTANCES] = {22, 21, 22, 23, 21};
