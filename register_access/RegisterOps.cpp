// Read, write and modify of the three access classes: entries 3 to 11 of
// mRegisterOpTable. Nothing touches a register unless the record resolved
// and the access passed its checks.
#include "register_access/RegisterOps.h"

#include "register_access/RegisterAccess.h"
#include "register_access/SegmentBase.h"

const UINT8 mSingleElementSize[SINGLE_WIDTH_CODES] = {1, 2, 4, 8};

namespace {
typedef EFI_STATUS (*ELEMENT_COPY)(VOID *Buffer, UINTN WidthSelector, UINTN Register);

// Single forms know only plain widths; FIFO and FILL codes are block codes.
// (A class 2 resolve sets the width itself, always a plain one, where the
// record keeps the store.)
EFI_STATUS EFIAPI ResolveSinglePcie(UINTN, UINTN, REGISTER_ADDRESS *Address, UINTN *Register) {
  if (RegisterWidthCode(Address) >= SINGLE_WIDTH_CODES) {
    return EFI_INVALID_PARAMETER;
  }
  return ResolvePcieRegister(0, 0, Address, Register);
}

// The one element of a single access. An element that would run past 4 GiB
// wraps to low memory on this module: refused as the block check refuses
// such a range. A class 2 record whose rewrite did not hold (one in flash)
// still carries the caller's width code: past the element table, refused.
EFI_STATUS ResolveSingle(REGISTER_RESOLVE Resolve, REGISTER_ADDRESS *Address, UINTN *Register) {
  UINTN Found;
  EFI_STATUS Status = Resolve(0, 0, Address, &Found);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINT32 WidthCode = RegisterWidthCode(Address);
  if (WidthCode >= SINGLE_WIDTH_CODES) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 End = (UINT64)Found + mSingleElementSize[WidthCode];
  if (End > MODULE_ADDRESS_LIMIT + 1) {
    return EFI_UNSUPPORTED;
  }
  *Register = Found;
  return EFI_SUCCESS;
}

EFI_STATUS AccessSingle(REGISTER_RESOLVE Resolve, REGISTER_ADDRESS *Address, VOID *Buffer,
                        ELEMENT_COPY Copy) {
  // The resolve comes first: a CSR record is rewritten on every call.
  UINTN Register;
  EFI_STATUS Status = ResolveSingle(Resolve, Address, &Register);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Without a buffer the element would go to or come from address 0.
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // For class 2 this is the width the resolve left in the record.
  return Copy(Buffer, RegisterWidthCode(Address), Register);
}

EFI_STATUS AccessPcieRegisterBlock(REGISTER_ADDRESS *Address, VOID *Buffer, ELEMENT_COPY Copy) {
  UINTN Count = Address->ElementCount;
  UINTN WidthCode = RegisterWidthCode(Address);
  UINTN Register;
  EFI_STATUS Status = ResolvePcieRegister(0, 0, Address, &Register);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CheckBlockAccess(Count, WidthCode, Register, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // FIFO codes hold the register, FILL codes hold the buffer; the loop runs
  // the record's count in both.
  UINT8 *Element = (UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Count; Index++) {
    Copy(Element, WidthCode & PCI_WIDTH_ELEMENT_MASK, Register);
    Register += mRegisterStep[WidthCode];
    Element += mBufferStep[WidthCode];
  }
  return EFI_SUCCESS;
}
}  // namespace

VOID MergeMaskBytes(CONST VOID *AndMask, CONST VOID *OrMask, UINTN Count, VOID *Value) {
  CONST UINT8 *And = (CONST UINT8 *)AndMask;
  CONST UINT8 *Or = (CONST UINT8 *)OrMask;
  UINT8 *Byte = (UINT8 *)Value;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 Keep = And == nullptr ? 0xFF : And[Index];
    UINT8 Set = Or == nullptr ? 0x00 : Or[Index];
    Byte[Index] = (UINT8)((Byte[Index] & Keep) | Set);
  }
}

EFI_STATUS EFIAPI ReadPcieRegister(REGISTER_ADDRESS *Address, VOID *Buffer) {
  return AccessSingle(ResolveSinglePcie, Address, Buffer, CopyRegisterToBuffer);
}

EFI_STATUS EFIAPI WritePcieRegister(REGISTER_ADDRESS *Address, VOID *Buffer) {
  return AccessSingle(ResolveSinglePcie, Address, Buffer, CopyBufferToRegister);
}

EFI_STATUS EFIAPI ReadPcieRegisterBlock(REGISTER_ADDRESS *Address, VOID *Buffer) {
  return AccessPcieRegisterBlock(Address, Buffer, CopyRegisterToBuffer);
}

EFI_STATUS EFIAPI WritePcieRegisterBlock(REGISTER_ADDRESS *Address, VOID *Buffer) {
  return AccessPcieRegisterBlock(Address, Buffer, CopyBufferToRegister);
}

EFI_STATUS EFIAPI ReadCsrRegister(REGISTER_ADDRESS *Address, VOID *Buffer) {
  return AccessSingle(ResolveCsrRegister, Address, Buffer, CopyRegisterToBuffer);
}

EFI_STATUS EFIAPI WriteCsrRegister(REGISTER_ADDRESS *Address, VOID *Buffer) {
  return AccessSingle(ResolveCsrRegister, Address, Buffer, CopyBufferToRegister);
}

// Classes 0 and 1 alike: one element, read then written back at the same
// width, even when the masks change nothing.
EFI_STATUS EFIAPI ModifyPcieRegister(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask) {
  UINT8 Value[sizeof(UINT64)] = {0};
  EFI_STATUS Status = ReadPcieRegister(Address, Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  MergeMaskBytes(AndMask, OrMask, mSingleElementSize[RegisterWidthCode(Address)], Value);
  return WritePcieRegister(Address, Value);
}

// Resolved once: the read and the write use the same address and width.
EFI_STATUS EFIAPI ModifyCsrRegister(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask) {
  UINTN Register;
  EFI_STATUS Status = ResolveSingle(ResolveCsrRegister, Address, &Register);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  UINTN WidthCode = RegisterWidthCode(Address);
  UINT8 Value[sizeof(UINT64)] = {0};
  CopyRegisterToBuffer(Value, WidthCode, Register);
  MergeMaskBytes(AndMask, OrMask, mSingleElementSize[WidthCode], Value);
  return CopyBufferToRegister(Value, WidthCode, Register);
}
