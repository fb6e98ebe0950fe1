// The encoding of the CSR translation's constant tables. Only the CSR files
// include this (CsrTables.cpp defines the tables and proves them against a
// readable copy of the box rules, CsrLookup.cpp reads them, CsrFatalError.cpp
// puts the instance messages together); the rest of the module sees the
// lookups of CsrTranslate.h alone.
#pragma once

#include "register_access/CsrTranslate.h"

// Per CPU type (only type 0 exists), 8 function numbers for each box type
// from CSR_FUNCTION_FIRST_BOX to the last box type whose function comes from
// the table; 0xFF: no such function. The box types that compute their
// function (CHA, FPGA) are named here once: the row count follows from the
// box type list, and CsrTables.cpp checks at compile time that the table has
// exactly one row, tagged with its box type, for each, so a box type added
// to the list without its row does not build. A box type below the last one
// with a row, and computing its function, keeps a row of 0xFF.
#define CSR_CPU_TYPE_COUNT 1u
#define CSR_FUNCTIONS_PER_BOX 8u
#define CSR_FUNCTION_FIRST_BOX CsrBoxChabc
#define CSR_NO_FUNCTION 0xFFu

constexpr bool CsrBoxComputesFunction(UINT32 BoxType) {
  return BoxType <= CsrBoxCha2 || BoxType == CsrBoxFpga;
}

constexpr UINT32 CsrFunctionRows() noexcept {
  UINT32 Rows = 0;
  for (UINT32 BoxType = CSR_FUNCTION_FIRST_BOX; BoxType < CsrBoxTypeCount; BoxType++) {
    if (!CsrBoxComputesFunction(BoxType)) {
      Rows = BoxType - CSR_FUNCTION_FIRST_BOX + 1;
    }
  }
  return Rows;
}
#define CSR_FUNCTION_ROWS CsrFunctionRows()
extern const UINT8 mCsrFunctionTable[CSR_CPU_TYPE_COUNT][CSR_FUNCTION_ROWS * CSR_FUNCTIONS_PER_BOX];

// Device number of box type 12 by instance; read without a bounds check,
// so box type 12's last instance must stay below CSR_BOX12_INSTANCES
// (asserted beside the table).
#define CSR_BOX12_INSTANCES 5u
extern const UINT8 mBox12DeviceTable[CSR_BOX12_INSTANCES];

// Device number of box types 7 and 11 by instance: two instances per device,
// then one each; later instances sit on device 0.
#define CSR_PAIRED_INSTANCES 6u
extern const UINT8 mCsrPairedDeviceTable[CSR_PAIRED_INSTANCES];

// Where a box type's bus number comes from: one of the socket's bus numbers,
// named by its entry (the value is the entry), or a rule over the instance.
// The rules lie past every entry, so no rule is ever read as an entry.
enum CSR_BUS_RULE : UINT8 {
  CsrBusEntry0 = 0,
  CsrBusEntry1 = 1,
  CsrBusEntry2 = 2,
  CsrBusEntry3 = 3,
  // Instance 0 on entry 0, instances 1 to 20 in groups of four on entries
  // 1 to 5 (functional block 0 of box type 18 too).
  CsrBusByIioPcie = 0xFE,
  // The instance is the entry.
  CsrBusByInstance = 0xFD,
};
static_assert(CsrBusByIioPcie >= CSR_BUSES_PER_SOCKET && CsrBusByInstance >= CSR_BUSES_PER_SOCKET,
              "a bus rule is never a bus entry");

// How a box type's device number follows from the row's Device and the
// instance i.
enum CSR_DEVICE_RULE : UINT8 {
  CsrDeviceSame,             // Device, whatever the instance
  CsrDevicePerInstance,      // Device + i
  CsrDevicePerEight,         // Device + i / 8
  CsrDeviceByGroup,          // Device + i / InstanceGroupSize
  CsrDeviceByInstancePairs,  // mCsrPairedDeviceTable[i], device 0 past it
  CsrDeviceByTable,          // mBox12DeviceTable[i]
  CsrDeviceByIioPcie,        // i's place in its group of four (see CsrBusByIioPcie)
};

// Last instance of a box type that has no limit in the device lookup: no
// UINT8 instance is above it.
#define CSR_ANY_INSTANCE 0xFFu
static_assert((UINT8)(CSR_ANY_INSTANCE + 1u) == 0, "no instance lies above CSR_ANY_INSTANCE");

// The texts of the CSR lookups' instance reports, one block, so that a table
// row names its text by a one-byte offset rather than by a pointer (four
// bytes and a relocation each on IA32). The names come first, each listed
// with the whole messages ReportBoxInstance makes of it (checked at compile
// time in CsrFatalError.cpp); after them, the messages of the boxes whose
// instance report has a form of its own, handed on as they stand.
#define CSR_BOX_INSTANCE_FORM " Box Instance Number %d. \n"  // device and function lookups
#define CSR_BUS_INSTANCE_FORM " BoxInstance %d. \n"          // bus lookup
#define CSR_INVALID_PREFIX "\nInvalid "
// clang-format off
#define CSR_BOX_NAMES(X)                                                                   \
  X(Cha,           "CHA",              CSR_BOX_INSTANCE_FORM, "\nInvalid CHA Box Instance Number %d. \n")          \
  X(Chabc,         "CHABC",            CSR_BOX_INSTANCE_FORM, "\nInvalid CHABC Box Instance Number %d. \n")        \
  X(Pcu,           "PCU",              CSR_BOX_INSTANCE_FORM, "\nInvalid PCU Box Instance Number %d. \n")          \
  X(Vcu,           "VCU",              CSR_BOX_INSTANCE_FORM, "\nInvalid VCU Box Instance Number %d. \n")          \
  X(M2Mem,         "M2MEM",            CSR_BOX_INSTANCE_FORM, "\nInvalid M2MEM Box Instance Number %d. \n")        \
  X(Kti,           "KTI",              CSR_BOX_INSTANCE_FORM, "\nInvalid KTI Box Instance Number %d. \n")          \
  X(IioPcieDmi,    "IIO PCIE DMI",     CSR_BOX_INSTANCE_FORM, "\nInvalid IIO PCIE DMI Box Instance Number %d. \n") \
  X(IioPcie,       "IIO PCIE",         CSR_BOX_INSTANCE_FORM, "\nInvalid IIO PCIE Box Instance Number %d. \n")     \
  X(IioCb,         "IIO CB",           CSR_BOX_INSTANCE_FORM, "\nInvalid IIO CB Box Instance Number %d. \n")       \
  X(IioVtd,        "IIO VTD",          CSR_BOX_INSTANCE_FORM, "\nInvalid IIO VTD Box Instance Number %d. \n")      \
  X(IioDfx,        "IIO DFX",          CSR_BOX_INSTANCE_FORM, "\nInvalid IIO DFX Box Instance Number %d. \n")      \
  X(FpgaBox,       "FPGA",             CSR_BOX_INSTANCE_FORM, "\nInvalid FPGA Box Instance Number %d. \n")         \
  X(BusIioPcie,    "IIO_PCIE",         CSR_BUS_INSTANCE_FORM, "\nInvalid IIO_PCIE BoxInstance %d. \n")             \
  X(BusIioPcieNtb, "BOX_IIO_PCIE_NTB", CSR_BUS_INSTANCE_FORM, "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n")     \
  X(BusIioVtd,     "BOX_IIO_VTD",      CSR_BUS_INSTANCE_FORM, "\nInvalid BOX_IIO_VTD BoxInstance %d. \n")
#define CSR_BOX_OWN_MESSAGES(X)                         \
  X(Box10, "\nInvalid Box instance.\n")                 \
  X(Ubox,  "\nInvalid Ubox Instance Number %d. \n")     \
  X(Fpga,  "\nInvalid FPGA Instance number %d. \n")
// clang-format on
#define CSR_DECLARE_BOX_NAME(Name, Text, Form, Whole) CHAR8 Name[sizeof(Text)];
#define CSR_DECLARE_BOX_MESSAGE(Name, Text) CHAR8 Name[sizeof(Text)];
typedef struct {
  CSR_BOX_NAMES(CSR_DECLARE_BOX_NAME)
} CSR_BOX_NAME_TEXTS;
typedef struct {
  CSR_BOX_OWN_MESSAGES(CSR_DECLARE_BOX_MESSAGE)
} CSR_BOX_MESSAGE_TEXTS;
typedef struct {
  CSR_BOX_NAME_TEXTS Names;
  CSR_BOX_MESSAGE_TEXTS Messages;
} CSR_BOX_TEXT_BLOCK;
extern const CSR_BOX_TEXT_BLOCK mCsrBoxTexts;

// A text's one-byte offset in the block; CSR_NO_BOX_TEXT names none, and
// lies past every text's start.
#define CSR_BOX_NAME(Name) ((UINT8)offsetof(CSR_BOX_TEXT_BLOCK, Names.Name))
#define CSR_BOX_MESSAGE(Name) ((UINT8)offsetof(CSR_BOX_TEXT_BLOCK, Messages.Name))
#define CSR_FIRST_BOX_MESSAGE ((UINT8)offsetof(CSR_BOX_TEXT_BLOCK, Messages))
#define CSR_NO_BOX_TEXT 0xFFu
static_assert(sizeof(CSR_BOX_TEXT_BLOCK) <= CSR_NO_BOX_TEXT, "every text has a one-byte offset");

// What the bus and device lookups know of one box type.
//
// The device lookup refuses an instance above LastInstance, or any instance
// on an unknown CPU type, with the report InstanceReport names (see
// ReportBoxInstance) and the instance. A row without a report
// (CSR_NO_BOX_TEXT) must never reach it: its LastInstance is
// CSR_ANY_INSTANCE and its box type reports an unknown CPU type on its own
// first (both asserted in CsrTables.cpp).
typedef struct {
  UINT8 InstanceReport;  // offset of the report's text, or CSR_NO_BOX_TEXT
  UINT8 LastInstance;
  CSR_BUS_RULE Bus;
  UINT8 Device;
  CSR_DEVICE_RULE DeviceRule;
} CSR_BOX_RULE;
static_assert(sizeof(CSR_BOX_RULE) == 5, "five-byte rows");
extern const CSR_BOX_RULE mCsrBoxTable[CsrBoxTypeCount];

// Box types 7 to 12 report an unknown CPU type on its own, before any check
// of their instance.
constexpr bool CsrBoxChecksCpuFirst(UINT32 BoxType) {
  return BoxType >= CsrBox7 && BoxType <= CsrBox12;
}

// Instances 1 to 20 of the IIO PCIe boxes form five groups of four, one per
// bus entry 1 to 5; instance 0 sits alone on bus entry 0.
#define IIO_PCIE_LAST_INSTANCE 20u
#define IIO_VTD_LAST_INSTANCE 5u
static_assert((IIO_PCIE_LAST_INSTANCE - 1) / 4 + 1 < CSR_BUSES_PER_SOCKET &&
                  IIO_VTD_LAST_INSTANCE < CSR_BUSES_PER_SOCKET,
              "every instance that passes has a bus entry");

constexpr UINT8 IioPcieBusEntry(UINT8 BoxInstance) {
  return BoxInstance == 0 ? 0 : (UINT8)((BoxInstance - 1) / 4 + 1);
}

constexpr UINT8 IioPciePosition(UINT8 BoxInstance) {
  return BoxInstance == 0 ? 0 : (UINT8)((BoxInstance - 1) % 4);
}

// Applies a bus rule to an instance: Entry becomes the bus entry. Returns
// the text of the bus lookup's refusal, or CSR_NO_BOX_TEXT when the
// instance has an entry. Shared by the bus lookup and the compile-time
// check of the table.
constexpr UINT8 ApplyCsrBusRule(UINT8 BoxType, UINT8 BoxInstance, UINT8 *Entry) {
  UINT8 Refusal = CSR_NO_BOX_TEXT;
  if (*Entry == CsrBusByIioPcie) {
    if (BoxType == CsrBoxIioPcieNtb) {
      if (BoxInstance == 0 || BoxInstance > IIO_PCIE_LAST_INSTANCE) {
        Refusal = CSR_BOX_NAME(BusIioPcieNtb);
      }
    } else if (BoxInstance > IIO_PCIE_LAST_INSTANCE) {
      Refusal = CSR_BOX_NAME(BusIioPcie);
    }
    *Entry = IioPcieBusEntry(BoxInstance);
  } else if (*Entry == CsrBusByInstance) {
    if (BoxInstance > IIO_VTD_LAST_INSTANCE) {
      Refusal = CSR_BOX_NAME(BusIioVtd);
    }
    *Entry = BoxInstance;
  }
  return Refusal;
}

// The device number a row gives an instance that passed its checks
// (GroupSize 1 to 8 for CsrDeviceByGroup). Shared by the device lookup and
// the compile-time check of the table.
constexpr UINT32 CsrDeviceOf(CONST CSR_BOX_RULE *Rule, UINT8 BoxInstance, UINT8 GroupSize) {
  UINT32 Number = Rule->Device;
  switch (Rule->DeviceRule) {
    case CsrDeviceSame:
      break;
    case CsrDevicePerInstance:
      Number += BoxInstance;
      break;
    case CsrDevicePerEight:
      Number += BoxInstance / 8u;
      break;
    case CsrDeviceByGroup:
      Number += BoxInstance / GroupSize;
      break;
    case CsrDeviceByInstancePairs:
      Number = BoxInstance < CSR_PAIRED_INSTANCES ? mCsrPairedDeviceTable[BoxInstance] : 0;
      break;
    case CsrDeviceByTable:
      Number = mBox12DeviceTable[BoxInstance];
      break;
    case CsrDeviceByIioPcie:
      Number = IioPciePosition(BoxInstance);
      break;
  }
  return Number;
}

// A bad instance is reported in one of two forms, CSR_INVALID_PREFIX, the
// box's name and CSR_BOX_INSTANCE_FORM (device and function lookups) or
// CSR_BUS_INSTANCE_FORM (bus lookup); CSR_BOX_NAMES lists each whole
// message. ReportBoxInstance puts it together (JoinBoxMessage) and hands it
// whole to CsrFatalError with the instance. Text is an offset in
// mCsrBoxTexts: a name, or a message of the box's own (at or past
// CSR_FIRST_BOX_MESSAGE), which is handed on as it stands.
VOID ReportBoxInstance(UINT32 Context, UINT8 Text, CONST CHAR8 *Form, UINT8 BoxInstance);

// The message ReportBoxInstance writes for Name in Form, cut to Size - 1
// characters and terminated; returns its length.
constexpr UINTN JoinBoxMessage(CHAR8 *Message, UINTN Size, CONST CHAR8 *Name, CONST CHAR8 *Form) {
  CONST CHAR8 *Parts[] = {CSR_INVALID_PREFIX, Name, Form};
  CHAR8 *End = Message;
  for (CONST CHAR8 *Part : Parts) {
    while (*Part != '\0' && End < &Message[Size - 1]) {
      *End++ = *Part++;
    }
  }
  *End = '\0';
  return (UINTN)(End - Message);
}
