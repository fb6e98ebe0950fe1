// Board facts of the CSR translation for CPU type 0, and the proof that the
// compact box table says what the box rules say.
#include "register_access/CsrTables.h"

#define FF CSR_NO_FUNCTION

// Column: FunctionalBlock, except for box types 7, 8 and 11, where it is the
// box instance modulo InstanceGroupSize. Box types 0, 1, 2 (CHA) and 20
// (FPGA) compute their function without the table and have no row. One
// ROW per box type, in order, first its box type (checked below, not
// stored), then its eight functions.
// clang-format off
#define CSR_FUNCTION_TABLE(ROW)                 \
  ROW(CsrBoxChabc,      0, 1,  2,  3,  FF, FF, FF, FF) \
  ROW(CsrBoxPcu,        0, 1,  2,  3,  4,  5,  6,  7)  \
  ROW(CsrBoxVcu,        0, 1,  2,  3,  4,  5,  6,  7)  \
  ROW(CsrBoxM2Mem,      0, 1,  FF, FF, FF, FF, FF, FF) \
  ROW(CsrBox7,          0, 4,  0,  0,  4,  0,  FF, FF) \
  ROW(CsrBox8,          0, 2,  4,  0,  2,  4,  FF, FF) \
  ROW(CsrBoxKti,        0, 1,  2,  3,  FF, FF, FF, FF) \
  ROW(CsrBox10,         0, 1,  2,  3,  FF, FF, FF, FF) \
  ROW(CsrBox11,         2, 6,  2,  2,  6,  2,  FF, FF) \
  ROW(CsrBox12,         0, 1,  3,  FF, FF, FF, FF, FF) \
  ROW(CsrBoxIioPcieDmi, 0, FF, FF, FF, FF, FF, FF, FF) \
  ROW(CsrBoxIioPcie,    0, FF, FF, FF, FF, FF, FF, FF) \
  ROW(CsrBoxIioPcieNtb, 0, FF, FF, FF, FF, FF, FF, FF) \
  ROW(CsrBoxIioCb,      0, 1,  2,  3,  4,  5,  6,  7)  \
  ROW(CsrBoxIioVtd,     0, 1,  2,  4,  5,  6,  FF, FF) \
  ROW(CsrBoxIioDfx,     0, 0,  7,  7,  4,  4,  FF, FF) \
  ROW(CsrBoxUbox,       0, 1,  2,  FF, FF, FF, FF, FF)
// clang-format on
#define CSR_FUNCTION_ROW(BoxType, ...) __VA_ARGS__,
#define CSR_FUNCTION_ROW_BOX(BoxType, ...) BoxType,
constexpr UINT8 mCsrFunctionTable[CSR_CPU_TYPE_COUNT][CSR_FUNCTION_ROWS * CSR_FUNCTIONS_PER_BOX] = {
    {CSR_FUNCTION_TABLE(CSR_FUNCTION_ROW)}};

// The rows' box types, for the check only: from CSR_FUNCTION_FIRST_BOX on,
// one per box type, as many as the box type list asks for, so that
// FunctionEntry never reads past the table.
namespace {
constexpr UINT32 mFunctionRowBoxes[] = {CSR_FUNCTION_TABLE(CSR_FUNCTION_ROW_BOX)};
constexpr bool FunctionRowsFollowBoxTypes() {
  for (UINT32 Row = 0; Row < sizeof(mFunctionRowBoxes) / sizeof(mFunctionRowBoxes[0]); Row++) {
    if (mFunctionRowBoxes[Row] != CSR_FUNCTION_FIRST_BOX + Row) {
      return false;
    }
  }
  return true;
}
}  // namespace
static_assert(sizeof(mFunctionRowBoxes) / sizeof(mFunctionRowBoxes[0]) == CSR_FUNCTION_ROWS,
              "mCsrFunctionTable (register_access/CsrTables.cpp) needs one row for every box "
              "type from CsrBoxChabc to the last one in CsrTranslate.h that does not compute its "
              "function (CsrBoxComputesFunction, CsrTables.h): add the new box type's row, and "
              "a row of FF for each box type between that computes its function");
static_assert(FunctionRowsFollowBoxTypes(),
              "mCsrFunctionTable's rows must follow the box types in order, one each");

constexpr UINT8 mBox12DeviceTable[CSR_BOX12_INSTANCES] = {22, 21, 22, 23, 21};

constexpr UINT8 mCsrPairedDeviceTable[CSR_PAIRED_INSTANCES] = {10, 10, 11, 12, 12, 13};

#define CSR_DEFINE_BOX_NAME(Name, Text, Form, Whole) Text,
#define CSR_DEFINE_BOX_MESSAGE(Name, Text) Text,
constexpr CSR_BOX_TEXT_BLOCK mCsrBoxTexts = {{CSR_BOX_NAMES(CSR_DEFINE_BOX_NAME)},
                                             {CSR_BOX_OWN_MESSAGES(CSR_DEFINE_BOX_MESSAGE)}};

// Short names for the table only.
#define NAME CSR_BOX_NAME
#define OWN CSR_BOX_MESSAGE
#define NONE CSR_NO_BOX_TEXT
#define ANY CSR_ANY_INSTANCE
#define IIO CsrBusByIioPcie
#define INST CsrBusByInstance
#define SAME CsrDeviceSame
#define PLUS_I CsrDevicePerInstance
#define PER_8 CsrDevicePerEight
#define GROUP CsrDeviceByGroup
#define PAIRS CsrDeviceByInstancePairs
#define TABLE CsrDeviceByTable
#define IIO_POS CsrDeviceByIioPcie

// Columns: InstanceReport, LastInstance, Bus, Device, DeviceRule. Box types
// 7, 8 and 11 check their instance elsewhere (no report here). Box type 12
// has no name of its own and sits on the KTI's bus (entry 3, with box types
// 9 and 10): its refused instance is reported as a KTI instance, word for
// word, on purpose.
// clang-format off
constexpr CSR_BOX_RULE mCsrBoxTable[CsrBoxTypeCount] = {
    {NAME(Cha),        27,  CsrBusEntry1, 8,  PER_8  },  // 0 CHA
    {NAME(Cha),        27,  CsrBusEntry1, 14, PER_8  },  // 1 CHA
    {NAME(Cha),        27,  CsrBusEntry1, 20, PER_8  },  // 2 CHA
    {NAME(Chabc),      0,   CsrBusEntry1, 29, SAME   },  // 3 CHABC
    {NAME(Pcu),        0,   CsrBusEntry1, 30, SAME   },  // 4 PCU
    {NAME(Vcu),        0,   CsrBusEntry1, 31, SAME   },  // 5 VCU
    {NAME(M2Mem),      1,   CsrBusEntry2, 8,  PLUS_I },  // 6 M2MEM
    {NONE,             ANY, CsrBusEntry2, 0,  PAIRS  },  // 7
    {NONE,             ANY, CsrBusEntry2, 22, GROUP  },  // 8
    {NAME(Kti),        2,   CsrBusEntry3, 14, PLUS_I },  // 9 KTI
    {OWN(Box10),       1,   CsrBusEntry3, 18, SAME   },  // 10
    {NONE,             ANY, CsrBusEntry2, 0,  PAIRS  },  // 11
    {NAME(Kti),        4,   CsrBusEntry3, 0,  TABLE  },  // 12, reported as KTI
    {NAME(IioPcieDmi), 3,   CsrBusEntry0, 0,  SAME   },  // 13 IIO PCIE DMI
    {NAME(IioPcie),    20,  IIO,          0,  IIO_POS},  // 14 IIO PCIE
    {NAME(IioPcie),    ANY, IIO,          0,  SAME   },  // 15 IIO PCIE NTB
    {NAME(IioCb),      ANY, CsrBusEntry0, 4,  SAME   },  // 16 IIO CB
    {NAME(IioVtd),     ANY, INST,         5,  SAME   },  // 17 IIO VTD
    {NAME(IioDfx),     20,  IIO,          7,  SAME   },  // 18 IIO DFX
    {OWN(Ubox),        0,   CsrBusEntry0, 8,  SAME   },  // 19 Ubox
    {OWN(Fpga),        0,   CsrBusEntry0, 16, SAME   },  // 20 FPGA
};
// clang-format on

namespace {
// The same rules as they read, box type by box type, with i the instance
// and G the InstanceGroupSize: how the device lookup reports a refused
// instance (Named: by the word it calls the box by; OwnMessage: with that
// message of the box's own; NoReport: never), the last instance it lets
// pass, the bus entry of instance i (kRefused: the bus lookup refuses i) and
// the device of instance i.
enum CSR_REPORT_KIND : UINT8 { ReportNamed, ReportOwnMessage, ReportNone };
struct CSR_REPORT_REFERENCE {
  CSR_REPORT_KIND Kind;
  CONST CHAR8 *Name;
};
constexpr CSR_REPORT_REFERENCE Named(CONST CHAR8 *Name) { return {ReportNamed, Name}; }
constexpr CSR_REPORT_REFERENCE OwnMessage(CONST CHAR8 *Message) {
  return {ReportOwnMessage, Message};
}
constexpr CSR_REPORT_REFERENCE Box10Message = OwnMessage("\nInvalid Box instance.\n");
constexpr CSR_REPORT_REFERENCE UboxMessage = OwnMessage("\nInvalid Ubox Instance Number %d. \n");
constexpr CSR_REPORT_REFERENCE FpgaMessage = OwnMessage("\nInvalid FPGA Instance number %d. \n");
constexpr CSR_REPORT_REFERENCE NoReport = {ReportNone, nullptr};
constexpr UINT32 kRefused = 0xFFFFFFFF;
typedef UINT32 (*CSR_INSTANCE_RULE)(UINT32 i, UINT32 G);
struct CSR_BOX_REFERENCE {
  UINT8 BoxType;
  CSR_REPORT_REFERENCE Report;
  UINT32 LastInstance;
  CSR_INSTANCE_RULE BusEntry;
  CSR_INSTANCE_RULE Device;
};
#define RULE(Expression) [](UINT32 i, UINT32 G) -> UINT32 { return (Expression); }
// Box types 7 and 11: instances 0 and 1 on device 10, 2 on 11, 3 and 4 on
// 12, 5 on 13, the rest on 0.
constexpr UINT32 PairedDevice(UINT32 i) {
  return i <= 1 ? 10 : i == 2 ? 11 : i <= 4 ? 12 : i == 5 ? 13 : 0;
}
constexpr UINT32 Box12Device(UINT32 i) { return i == 0 || i == 2 ? 22 : i == 3 ? 23 : 21; }
// The IIO PCIe grouping: instance 0 alone on entry 0 (or refused, for a box
// whose instances start at 1), instances 1 to 20 in five groups of four.
constexpr UINT32 GroupOf(UINT32 i, UINT32 First) {
  return i < First || i > 20 ? kRefused : i == 0 ? 0 : (i - 1) / 4 + 1;
}
constexpr UINT32 PlaceInGroup(UINT32 i) { return i == 0 ? 0 : (i - 1) % 4; }
// clang-format off
constexpr CSR_BOX_REFERENCE mBoxRuleReference[] = {
    // Box type        report                  last  bus entry of i            device of i
    {CsrBoxCha0,       Named("CHA"),           27,   RULE(1),                  RULE(8 + i / 8)},
    {CsrBoxCha1,       Named("CHA"),           27,   RULE(1),                  RULE(14 + i / 8)},
    {CsrBoxCha2,       Named("CHA"),           27,   RULE(1),                  RULE(20 + i / 8)},
    {CsrBoxChabc,      Named("CHABC"),         0,    RULE(1),                  RULE(29)},
    {CsrBoxPcu,        Named("PCU"),           0,    RULE(1),                  RULE(30)},
    {CsrBoxVcu,        Named("VCU"),           0,    RULE(1),                  RULE(31)},
    {CsrBoxM2Mem,      Named("M2MEM"),         1,    RULE(2),                  RULE(8 + i)},
    {CsrBox7,          NoReport,               255,  RULE(2),                  RULE(PairedDevice(i))},
    {CsrBox8,          NoReport,               255,  RULE(2),                  RULE(22 + i / G)},
    {CsrBoxKti,        Named("KTI"),           2,    RULE(3),                  RULE(14 + i)},
    {CsrBox10,         Box10Message,           1,    RULE(3),                  RULE(18)},
    {CsrBox11,         NoReport,               255,  RULE(2),                  RULE(PairedDevice(i))},
    {CsrBox12,         Named("KTI"),           4,    RULE(3),                  RULE(Box12Device(i))},
    {CsrBoxIioPcieDmi, Named("IIO PCIE DMI"),  3,    RULE(0),                  RULE(0)},
    {CsrBoxIioPcie,    Named("IIO PCIE"),      20,   RULE(GroupOf(i, 0)),        RULE(PlaceInGroup(i))},
    {CsrBoxIioPcieNtb, Named("IIO PCIE"),      255,  RULE(GroupOf(i, 1)),        RULE(0)},
    {CsrBoxIioCb,      Named("IIO CB"),        255,  RULE(0),                  RULE(4)},
    {CsrBoxIioVtd,     Named("IIO VTD"),       255,  RULE(i <= 5 ? i : kRefused), RULE(5)},
    // Functional block 0; the bus of the other blocks is the bus lookup's
    // own code.
    {CsrBoxIioDfx,     Named("IIO DFX"),       20,   RULE(GroupOf(i, 0)),        RULE(7)},
    {CsrBoxUbox,       UboxMessage,            0,    RULE(0),                  RULE(8)},
    {CsrBoxFpga,       FpgaMessage,            0,    RULE(0),                  RULE(16)},
};
// clang-format on
#undef RULE

constexpr bool SameText(CONST CHAR8 *A, CONST CHAR8 *B) {
  while (*A != '\0' && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

// The text that starts at Offset in the block, or nullptr when none does.
#define CSR_NAME_AT(Name, Text, Form, Whole) \
  if (Offset == CSR_BOX_NAME(Name)) return mCsrBoxTexts.Names.Name;
#define CSR_MESSAGE_AT(Name, Text) \
  if (Offset == CSR_BOX_MESSAGE(Name)) return mCsrBoxTexts.Messages.Name;
constexpr CONST CHAR8 *BoxTextAt(UINT8 Offset) {
  CSR_BOX_NAMES(CSR_NAME_AT)
  CSR_BOX_OWN_MESSAGES(CSR_MESSAGE_AT)
  return nullptr;
}

// The report a row names, against the reference's word for the box.
constexpr bool ReportMatches(const CSR_BOX_RULE &Row, CSR_REPORT_REFERENCE Report) {
  if (Report.Kind == ReportNone) {
    return Row.InstanceReport == CSR_NO_BOX_TEXT;
  }
  // A text starts at the offset, of the kind the reference names, and is
  // the reference's word for the box or its message.
  CONST CHAR8 *Text = BoxTextAt(Row.InstanceReport);
  if (Text == nullptr) {
    return false;
  }
  bool IsOwnMessage = Row.InstanceReport >= CSR_FIRST_BOX_MESSAGE;
  return IsOwnMessage == (Report.Kind == ReportOwnMessage) && SameText(Text, Report.Name);
}

// Every row against its reference: the report, the last instance, and the
// bus entry and device of every instance that passes, for every usable
// group size (the bus and device as the lookups decode the row).
constexpr bool BoxRulesMatchReference(const CSR_BOX_RULE *Rows) {
  if (sizeof(mBoxRuleReference) / sizeof(mBoxRuleReference[0]) != CsrBoxTypeCount) {
    return false;
  }
  for (UINT8 BoxType = 0; BoxType < CsrBoxTypeCount; BoxType++) {
    const CSR_BOX_REFERENCE &Reference = mBoxRuleReference[BoxType];
    const CSR_BOX_RULE &Row = Rows[BoxType];
    if (Reference.BoxType != BoxType || !ReportMatches(Row, Reference.Report) ||
        Row.LastInstance != Reference.LastInstance) {
      return false;
    }
    for (UINT32 Instance = 0; Instance <= Row.LastInstance; Instance++) {
      UINT8 Entry = Row.Bus;
      UINT8 Refusal = ApplyCsrBusRule(BoxType, (UINT8)Instance, &Entry);
      UINT32 Bus = Refusal == CSR_NO_BOX_TEXT ? Entry : kRefused;
      if (Bus != Reference.BusEntry(Instance, 1)) {
        return false;
      }
      for (UINT8 GroupSize = 1; GroupSize <= 8; GroupSize++) {
        if (CsrDeviceOf(&Row, (UINT8)Instance, GroupSize) !=
            Reference.Device(Instance, GroupSize)) {
          return false;
        }
      }
    }
  }
  return true;
}

// The box 12 device table is read without a bounds check: every instance
// that passes a row that reads it must have its entry.
constexpr bool DeviceTableCoversInstances(const CSR_BOX_RULE *Rows) {
  for (UINT8 BoxType = 0; BoxType < CsrBoxTypeCount; BoxType++) {
    if (Rows[BoxType].DeviceRule == CsrDeviceByTable &&
        Rows[BoxType].LastInstance >= sizeof(mBox12DeviceTable) / sizeof(mBox12DeviceTable[0])) {
      return false;
    }
  }
  return true;
}

// A row without a report must never reach it: no instance is above its
// last one, and its box type has refused an unknown CPU type already.
constexpr bool UnreachedReportsAreNone(const CSR_BOX_RULE *Rows) {
  for (UINT8 BoxType = 0; BoxType < CsrBoxTypeCount; BoxType++) {
    if (Rows[BoxType].InstanceReport == CSR_NO_BOX_TEXT &&
        (Rows[BoxType].LastInstance != CSR_ANY_INSTANCE || !CsrBoxChecksCpuFirst(BoxType))) {
      return false;
    }
  }
  return true;
}

// The box table with one row changed: the checks' reject paths.
struct CSR_BOX_TABLE {
  CSR_BOX_RULE Rows[CsrBoxTypeCount];
};
constexpr CSR_BOX_TABLE WithRow(UINT8 BoxType, CSR_BOX_RULE Row) {
  CSR_BOX_TABLE Table = {};
  for (UINT8 Index = 0; Index < CsrBoxTypeCount; Index++) {
    Table.Rows[Index] = Index == BoxType ? Row : mCsrBoxTable[Index];
  }
  return Table;
}
}  // namespace

static_assert(BoxRulesMatchReference(mCsrBoxTable), "the box table says what the box rules say");
static_assert(UnreachedReportsAreNone(mCsrBoxTable), "rows 7, 8 and 11 never report");
static_assert(DeviceTableCoversInstances(mCsrBoxTable), "box 12's instances have their devices");

// Each check refuses a table that breaks it.
static_assert(BoxRulesMatchReference(WithRow(CsrBox7, mCsrBoxTable[CsrBox7]).Rows) &&
                  UnreachedReportsAreNone(WithRow(CsrBox7, mCsrBoxTable[CsrBox7]).Rows) &&
                  DeviceTableCoversInstances(WithRow(CsrBox7, mCsrBoxTable[CsrBox7]).Rows),
              "the copies below start from a table that passes");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBox12, {NAME(Kti), 4, CsrBusEntry3, 0, SAME}).Rows),
    "a wrong device rule");
static_assert(
    !DeviceTableCoversInstances(WithRow(CsrBox12, {NAME(Kti), 5, CsrBusEntry3, 0, TABLE}).Rows),
    "box 12 instances past its device table");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBox12, {NAME(Cha), 4, CsrBusEntry3, 0, TABLE}).Rows),
    "a wrong report");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBox10, {NAME(Kti), 1, CsrBusEntry3, 18, SAME}).Rows),
    "a name where the box has its own message");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBoxPcu, {NAME(Vcu), 0, CsrBusEntry1, 30, SAME}).Rows),
    "a name wrong in its first letter only");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBoxIioPcie, {NAME(IioCb), 20, IIO, 0, IIO_POS}).Rows) &&
        !BoxRulesMatchReference(
            WithRow(CsrBoxChabc, {NAME(Cha), 0, CsrBusEntry1, 29, SAME}).Rows) &&
        !BoxRulesMatchReference(
            WithRow(CsrBoxCha0, {NAME(Chabc), 27, CsrBusEntry1, 8, PER_8}).Rows),
    "a name that shares its first letters with the right one, or is cut from it, or longer");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBoxUbox, {OWN(Fpga), 0, CsrBusEntry0, 8, SAME}).Rows) &&
        !BoxRulesMatchReference(
            WithRow(CsrBoxUbox, {(UINT8)(OWN(Ubox) + 1), 0, CsrBusEntry0, 8, SAME}).Rows) &&
        !BoxRulesMatchReference(
            WithRow(CsrBoxUbox, {(UINT8)(OWN(Fpga) + 1), 0, CsrBusEntry0, 8, SAME}).Rows),
    "another box's own message, or an offset inside a message");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBoxPcu, {OWN(Ubox), 0, CsrBusEntry1, 30, SAME}).Rows),
    "a message of a box's own where the box is named");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBoxIioVtd, {NAME(IioVtd), ANY, IIO, 5, SAME}).Rows),
    "a wrong bus rule");
static_assert(
    !BoxRulesMatchReference(WithRow(CsrBoxPcu, {NAME(Pcu), 0, CsrBusEntry2, 30, SAME}).Rows),
    "a wrong bus entry");
static_assert(!BoxRulesMatchReference(WithRow(CsrBox8, {NONE, ANY, CsrBusEntry2, 22, PER_8}).Rows),
              "a fixed divisor for the group size");
static_assert(!UnreachedReportsAreNone(WithRow(CsrBox8, {NONE, 30, CsrBusEntry2, 22, GROUP}).Rows),
              "a row without report that limits its instances");
static_assert(
    !UnreachedReportsAreNone(WithRow(CsrBoxIioCb, {NONE, ANY, CsrBusEntry0, 4, SAME}).Rows),
    "a row without report whose CPU type check comes after the instance");
