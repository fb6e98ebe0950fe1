// Translation of a CPU configuration register (CSR) record into a PCIe
// location: the socket is the segment, the bus comes from the context's
// per-socket bus numbers, device and function from per-box rules and the
// constant tables below.
#pragma once

#include "RegisterAddress.h"
#include "SiliconContext.h"
#include "Uefi/UefiBase.h"

// Box types 0 to 20. Types 7, 8, 10, 11 and 12 have no name of their own.
enum {
  CsrBoxCha0 = 0,
  CsrBoxCha1 = 1,
  CsrBoxCha2 = 2,
  CsrBoxChabc = 3,
  CsrBoxPcu = 4,
  CsrBoxVcu = 5,
  CsrBoxM2Mem = 6,
  CsrBox7 = 7,
  CsrBox8 = 8,
  CsrBoxKti = 9,
  CsrBox10 = 10,
  CsrBox11 = 11,
  CsrBox12 = 12,
  CsrBoxIioPcieDmi = 13,
  CsrBoxIioPcie = 14,
  CsrBoxIioPcieNtb = 15,
  CsrBoxIioCb = 16,
  CsrBoxIioVtd = 17,
  CsrBoxIioDfx = 18,
  CsrBoxUbox = 19,
  CsrBoxFpga = 20,
  CsrBoxTypeCount = 21
};

// Per CPU type (only type 0 exists), 8 function numbers for each of box
// types 3 to 19, the ones whose function comes from the table. 0xFF: no
// such function.
#define CSR_CPU_TYPE_COUNT 1u
#define CSR_FUNCTIONS_PER_BOX 8u
#define CSR_FUNCTION_FIRST_BOX CsrBoxChabc
#define CSR_FUNCTION_ROWS (CsrBoxFpga - CsrBoxChabc)
#define CSR_NO_FUNCTION 0xFFu
extern const UINT8 mCsrFunctionTable[CSR_CPU_TYPE_COUNT][CSR_FUNCTION_ROWS * CSR_FUNCTIONS_PER_BOX];

// Device number of box type 12 by instance.
#define CSR_BOX12_INSTANCES 5u
extern const UINT8 mBox12DeviceTable[CSR_BOX12_INSTANCES];

// Device number of box types 7 and 11 by instance: two instances per device,
// then one each; later instances sit on device 0.
#define CSR_PAIRED_INSTANCES 6u
extern const UINT8 mCsrPairedDeviceTable[CSR_PAIRED_INSTANCES];

// What the bus and device lookups know of one box type.
//
// BusEntry: the column of the socket's bus numbers, or one of
// CSR_BUS_BY_IIO_PCIE (instance 0 on column 0, instances 1 to 20 in groups of
// four on columns 1 to 5; functional block 0 of box type 18 too) and
// CSR_BUS_BY_INSTANCE (the instance is the column).
//
// Device lookup: an instance above LastInstance, or any instance on an
// unknown CPU type, is refused with the report InstanceReport names (see
// ReportBoxInstance) and the instance. The device is then Device + (instance
// >> DeviceStep) for a DeviceStep up to 8 (8: one device for every
// instance), or given by one of the CSR_DEVICE_BY_ rules.
#define CSR_BUS_BY_IIO_PCIE 0xFEu
#define CSR_BUS_BY_INSTANCE 0xFDu
#define CSR_DEVICE_ONE 8u
#define CSR_DEVICE_BY_INSTANCE_PAIRS 9u  // mCsrPairedDeviceTable
#define CSR_DEVICE_BY_GROUP 10u          // Device + instance / InstanceGroupSize
#define CSR_DEVICE_BY_TABLE 11u          // mBox12DeviceTable
#define CSR_DEVICE_BY_IIO_PCIE 12u       // the instance's place in its group of four
typedef struct {
  UINT8 InstanceReport;  // CSR_BOX_TEXT offset of the report's text
  UINT8 LastInstance;
  UINT8 BusEntry;
  UINT8 Device;
  UINT8 DeviceStep;
} CSR_BOX_RULE;
extern const CSR_BOX_RULE mCsrBoxTable[CsrBoxTypeCount];

// The texts of the CSR lookups' instance reports (see ReportBoxInstance): a
// box's name as the two forms spell it, or a message of the box's own. They
// are one block, so a table row names its text by a one-byte offset rather
// than by a pointer (four bytes and a relocation each on IA32).
#define CSR_BOX_TEXTS(X)                           \
  X(Cha, "CHA")                                    \
  X(Chabc, "CHABC")                                \
  X(Pcu, "PCU")                                    \
  X(Vcu, "VCU")                                    \
  X(M2Mem, "M2MEM")                                \
  X(Kti, "KTI")                                    \
  X(Box10, "\nInvalid Box instance.\n")            \
  X(IioPcieDmi, "IIO PCIE DMI")                    \
  X(IioPcie, "IIO PCIE")                           \
  X(IioCb, "IIO CB")                               \
  X(IioVtd, "IIO VTD")                             \
  X(IioDfx, "IIO DFX")                             \
  X(Ubox, "\nInvalid Ubox Instance Number %d. \n") \
  X(Fpga, "\nInvalid FPGA Instance number %d. \n") \
  X(FpgaBox, "FPGA")                               \
  X(BusIioPcie, "IIO_PCIE")                        \
  X(BusIioPcieNtb, "BOX_IIO_PCIE_NTB")             \
  X(BusIioVtd, "BOX_IIO_VTD")
#define CSR_DECLARE_BOX_TEXT(Name, Text) CHAR8 Name[sizeof(Text)];
typedef struct {
  CSR_BOX_TEXTS(CSR_DECLARE_BOX_TEXT)
} CSR_BOX_TEXT_BLOCK;
static_assert(sizeof(CSR_BOX_TEXT_BLOCK) <= 0xFF, "every text has a one-byte offset");
extern const CSR_BOX_TEXT_BLOCK mCsrBoxTexts;
#define CSR_BOX_TEXT(Name) ((UINT8)offsetof(CSR_BOX_TEXT_BLOCK, Name))
#define CSR_NO_BOX_TEXT 0xFFu

// The context's copy of Location with the CSR offset, width and remap flag
// cleared. CPUType does not change the result.
UINT32 RemapCsrLocation(UINT32 Context, UINT32 Location, UINT8 CPUType);

// Fills bits 27..12 of Target's Location (bus, device, function) and its
// SegmentNumber (the socket). Returns EFI_INVALID_PARAMETER, after the first
// failing lookup has reported, when the record names no register.
EFI_STATUS TranslateCsrLocation(CONST REGISTER_ADDRESS *Address, CONST CSR_TOPOLOGY *Topology,
                                REGISTER_ADDRESS *Target);

// Each lookup reads only the topology and the constant tables. On a refused
// request it hands its message to CsrFatalError, returns
// EFI_INVALID_PARAMETER and leaves its output alone.
EFI_STATUS LookupCsrBus(UINT32 Context, UINT8 SocketId, UINT8 BoxType, UINT8 BoxInstance,
                        UINT8 FunctionalBlock, CONST CSR_TOPOLOGY *Topology, UINT8 *Bus);
EFI_STATUS LookupCsrDevice(UINT32 Context, UINT8 BoxType, UINT8 BoxInstance, UINT8 FunctionalBlock,
                           CONST CSR_TOPOLOGY *Topology, UINT8 *Device);
EFI_STATUS LookupCsrFunction(UINT32 Context, UINT8 BoxType, UINT8 BoxInstance,
                             UINT8 FunctionalBlock, CONST CSR_TOPOLOGY *Topology, UINT8 *Function);

// A bad instance is reported in one of two forms, "\nInvalid <Box> Box
// Instance Number %d. \n" (device and function lookups) and "\nInvalid <Box>
// BoxInstance %d. \n" (bus lookup): the message is put together here from
// "\nInvalid ", Box and Form, and handed whole to CsrFatalError with the
// instance. A Box that starts with a line break is a message of its own and
// is handed on as it stands.
#define CSR_BOX_INSTANCE_FORM " Box Instance Number %d. \n"
#define CSR_BUS_INSTANCE_FORM " BoxInstance %d. \n"
VOID ReportBoxInstance(UINT32 Context, CONST CHAR8 *Box, CONST CHAR8 *Form, UINT8 BoxInstance);

// The translation's one diagnostic path: formats Message with its "%d"
// values and writes it to the debug console. It does not stop the boot; the
// caller refuses the request.
VOID CsrFatalError(UINT32 Context, CONST CHAR8 *Message, ...);
