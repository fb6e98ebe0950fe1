// The dispatch table, the PCIe resolve, element copies and the block check.
#include "register_access/RegisterAccess.h"

#include "Unaligned.h"
#include "hw/Mmio.h"
#include "register_access/SegmentBase.h"

// The layer's whole interface: kept in the image, with every operation it
// names, whatever the module itself calls through it today. GCC's ELF link
// drops an unreferenced section even of an object marked used, unless it is
// also retained; clang's COFF link keeps what is marked used.
#if defined(__GNUC__) && !defined(__clang__)
#define REGISTER_OP_TABLE_KEPT __attribute__((used, retain))
#else
#define REGISTER_OP_TABLE_KEPT __attribute__((used))
#endif
REGISTER_OP_TABLE_KEPT const REGISTER_OP mRegisterOpTable[REGISTER_OP_COUNT] = {
    {.Resolve = ResolvePcieRegister},     {.Resolve = ResolvePcieRegister},
    {.Resolve = ResolveCsrRegister},      {.ReadWrite = ReadPcieRegister},
    {.ReadWrite = ReadPcieRegisterBlock}, {.ReadWrite = ReadCsrRegister},
    {.ReadWrite = WritePcieRegister},     {.ReadWrite = WritePcieRegisterBlock},
    {.ReadWrite = WriteCsrRegister},      {.Modify = ModifyPcieRegister},
    {.Modify = ModifyPcieRegister},       {.Modify = ModifyCsrRegister},
};

// FIFO codes keep the register in place, FILL codes keep the buffer in place.
constexpr UINT8 mRegisterStep[EfiPciWidthMaximum] = {1, 2, 4, 8, 0, 0, 0, 0, 1, 2, 4, 8};
constexpr UINT8 mBufferStep[EfiPciWidthMaximum] = {1, 2, 4, 8, 1, 2, 4, 8, 0, 0, 0, 0};

namespace {
// The width-code table row by row, as the PCI Root Bridge I/O width
// enumeration defines it: code, element bytes, register step, buffer step.
struct WIDTH_ROW {
  UINT8 Code, Element, RegisterStep, BufferStep;
};
constexpr WIDTH_ROW mWidthRows[] = {
    {EfiPciWidthUint8, 1, 1, 1},      {EfiPciWidthUint16, 2, 2, 2},
    {EfiPciWidthUint32, 4, 4, 4},     {EfiPciWidthUint64, 8, 8, 8},
    {EfiPciWidthFifoUint8, 1, 0, 1},  {EfiPciWidthFifoUint16, 2, 0, 2},
    {EfiPciWidthFifoUint32, 4, 0, 4}, {EfiPciWidthFifoUint64, 8, 0, 8},
    {EfiPciWidthFillUint8, 1, 1, 0},  {EfiPciWidthFillUint16, 2, 2, 0},
    {EfiPciWidthFillUint32, 4, 4, 0}, {EfiPciWidthFillUint64, 8, 8, 0},
};
constexpr UINTN mWidthRowCount = sizeof(mWidthRows) / sizeof(mWidthRows[0]);

constexpr bool StepTablesMatchWidthRows(const WIDTH_ROW *Rows, UINTN RowCount,
                                        const UINT8 *RegisterStep, const UINT8 *BufferStep) {
  if (RowCount != EfiPciWidthMaximum) {
    return false;
  }
  for (UINT8 Row = 0; Row < EfiPciWidthMaximum; Row++) {
    if (Rows[Row].Code != Row || Rows[Row].Element != 1u << (Row & PCI_WIDTH_ELEMENT_MASK) ||
        RegisterStep[Row] != Rows[Row].RegisterStep || BufferStep[Row] != Rows[Row].BufferStep) {
      return false;
    }
  }
  return true;
}
static_assert(StepTablesMatchWidthRows(mWidthRows, mWidthRowCount, mRegisterStep, mBufferStep),
              "width codes 0 to 11 and their steps");

// The check can fail: copies of the tables with one entry changed.
struct WIDTH_TABLES {
  WIDTH_ROW Rows[EfiPciWidthMaximum];
  UINT8 RegisterStep[EfiPciWidthMaximum];
  UINT8 BufferStep[EfiPciWidthMaximum];
};
enum WIDTH_TABLE_FIELD {
  ChangeRowCode,
  ChangeRowElement,
  ChangeRowRegisterStep,
  ChangeRowBufferStep,
  ChangeRegisterStep,
  ChangeBufferStep
};
constexpr bool StepTablesMatchWithOneChange(UINTN Code, WIDTH_TABLE_FIELD Field, UINT8 Value) {
  WIDTH_TABLES Tables = {};
  for (UINTN Row = 0; Row < EfiPciWidthMaximum; Row++) {
    Tables.Rows[Row] = mWidthRows[Row];
    Tables.RegisterStep[Row] = mRegisterStep[Row];
    Tables.BufferStep[Row] = mBufferStep[Row];
  }
  UINT8 *Changed[] = {&Tables.Rows[Code].Code,         &Tables.Rows[Code].Element,
                      &Tables.Rows[Code].RegisterStep, &Tables.Rows[Code].BufferStep,
                      &Tables.RegisterStep[Code],      &Tables.BufferStep[Code]};
  *Changed[Field] = Value;
  return StepTablesMatchWidthRows(Tables.Rows, EfiPciWidthMaximum, Tables.RegisterStep,
                                  Tables.BufferStep);
}
static_assert(StepTablesMatchWithOneChange(5, ChangeRegisterStep, 0) &&
                  !StepTablesMatchWithOneChange(5, ChangeRegisterStep, 2) &&
                  !StepTablesMatchWithOneChange(9, ChangeBufferStep, 2) &&
                  !StepTablesMatchWithOneChange(3, ChangeRowElement, 4) &&
                  !StepTablesMatchWithOneChange(6, ChangeRowRegisterStep, 4) &&
                  !StepTablesMatchWithOneChange(11, ChangeRowBufferStep, 8) &&
                  !StepTablesMatchWithOneChange(7, ChangeRowCode, 6) &&
                  !StepTablesMatchWidthRows(mWidthRows, mWidthRowCount - 1, mRegisterStep,
                                            mBufferStep),
              "StepTablesMatchWidthRows rejects any entry changed and a row missing");
}  // namespace

// Bits 31..28 of a PCIe Location are not part of the ECAM offset.
#define PCIE_LOCATION_MASK 0x0FFFFFFFu

UINTN ResolveRegister(REGISTER_ADDRESS *Address) {
  UINT32 Class = RegisterClassCode(Address);
  if (Class >= REGISTER_CLASS_COUNT) {
    // No row of the table serves it.
    return 0;
  }
  UINTN Result = 0;
  mRegisterOpTable[REGISTER_OP_RESOLVE * REGISTER_CLASS_COUNT + Class].Resolve(0, 0, Address,
                                                                               &Result);
  return Result;
}

EFI_STATUS EFIAPI ResolvePcieRegister(UINTN, UINTN, REGISTER_ADDRESS *Address, UINTN *Result) {
  UINTN Base;
  EFI_STATUS Status = GetSegmentBase(Address, &Base);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The module addresses only the first 4 GiB: a window that runs past it
  // is refused rather than wrapped to an address the record does not name.
  UINT64 Register = (UINT64)Base + (Address->Location & PCIE_LOCATION_MASK);
  if (Register > MODULE_ADDRESS_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  *Result = (UINTN)Register;
  return EFI_SUCCESS;
}

EFI_STATUS CopyRegisterToBuffer(VOID *Buffer, UINTN WidthSelector, UINTN Register) {
  switch (WidthSelector) {
    case EfiPciWidthUint8:
      *(UINT8 *)Buffer = MmioRead8(Register);
      break;
    case EfiPciWidthUint16:
      WriteUnaligned16(Buffer, MmioRead16(Register));
      break;
    case EfiPciWidthUint32:
      WriteUnaligned32(Buffer, MmioRead32(Register));
      break;
    default:
      WriteUnaligned32(Buffer, MmioRead32(Register));
      WriteUnaligned32((UINT8 *)Buffer + sizeof(UINT32), MmioRead32(Register + sizeof(UINT32)));
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CopyBufferToRegister(VOID *Buffer, UINTN WidthSelector, UINTN Register) {
  switch (WidthSelector) {
    case EfiPciWidthUint8:
      MmioWrite8(Register, *(UINT8 *)Buffer);
      break;
    case EfiPciWidthUint16:
      MmioWrite16(Register, ReadUnaligned16(Buffer));
      break;
    case EfiPciWidthUint32:
      MmioWrite32(Register, ReadUnaligned32(Buffer));
      break;
    default:
      MmioWrite32(Register, ReadUnaligned32(Buffer));
      MmioWrite32(Register + sizeof(UINT32), ReadUnaligned32((UINT8 *)Buffer + sizeof(UINT32)));
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS CheckBlockAccess(UINTN Count, UINTN WidthCode, UINT64 Address, VOID *Buffer) {
  if (Buffer == nullptr || WidthCode >= EfiPciWidthMaximum) {
    return EFI_INVALID_PARAMETER;
  }
  if (WidthCode >= EfiPciWidthFifoUint8 && WidthCode <= EfiPciWidthFifoUint64) {
    Count = 1;  // a FIFO stays on one register
  }
  UINTN ElementShift = WidthCode & PCI_WIDTH_ELEMENT_MASK;
  UINT64 Size = (UINT64)1 << ElementShift;
  if ((Address & (Size - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  // The elements must end at or below the 4 GiB boundary.
  if (Count == 0) {
    if (Address > MODULE_ADDRESS_LIMIT) {
      return EFI_UNSUPPORTED;
    }
  } else {
    UINT64 Limit = MODULE_ADDRESS_LIMIT >> ElementShift;
    if ((UINT64)Count - 1 > Limit || Address > ((Limit + 1 - Count) << ElementShift)) {
      return EFI_UNSUPPORTED;
    }
  }
  // An 8-byte element needs only 4-byte buffer alignment.
  UINTN BufferAlign = Size < 4 ? (UINTN)Size : 4;
  if (((UINTN)Buffer & (BufferAlign - 1)) != 0) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}
