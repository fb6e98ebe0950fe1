// The PEI module's register access layer: a REGISTER_ADDRESS resolved into
// PCIe configuration space, and the read, write and modify operations, all
// reached through one constant dispatch table.
#pragma once

#include "RegisterAddress.h"
#include "UefiTypes.h"

typedef EFI_STATUS(EFIAPI *REGISTER_RESOLVE)(UINTN Reserved0, UINTN Reserved1,
                                             REGISTER_ADDRESS *Address, UINTN *Result);
typedef EFI_STATUS(EFIAPI *REGISTER_READ_WRITE)(REGISTER_ADDRESS *Address, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *REGISTER_MODIFY)(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask);

typedef union {
  REGISTER_RESOLVE Resolve;
  REGISTER_READ_WRITE ReadWrite;
  REGISTER_MODIFY Modify;
} REGISTER_OP;

// Entry 3 * operation + class; operations resolve 0, read 1, write 2, modify 3.
#define REGISTER_OP_RESOLVE 0u
#define REGISTER_OP_READ 1u
#define REGISTER_OP_WRITE 2u
#define REGISTER_OP_MODIFY 3u
#define REGISTER_CLASS_COUNT 3u
#define REGISTER_OP_COUNT 12u

extern const REGISTER_OP mRegisterOpTable[REGISTER_OP_COUNT];

// Register and buffer steps of a block access, by full width code.
extern const UINT8 mRegisterStep[EfiPciWidthMaximum];
extern const UINT8 mBufferStep[EfiPciWidthMaximum];

// The layer's one dispatcher: the address of the register, or 0 when the
// record cannot be resolved.
UINTN ResolveRegister(REGISTER_ADDRESS *Address);

EFI_STATUS EFIAPI ResolvePcieRegister(UINTN Reserved0, UINTN Reserved1, REGISTER_ADDRESS *Address,
                                      UINTN *Result);
EFI_STATUS EFIAPI ResolveCsrRegister(UINTN Reserved0, UINTN Reserved1, REGISTER_ADDRESS *Address,
                                     UINTN *Result);

EFI_STATUS EFIAPI ReadPcieRegister(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS EFIAPI ReadPcieRegisterBlock(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS EFIAPI ReadCsrRegister(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS EFIAPI WritePcieRegister(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS EFIAPI WritePcieRegisterBlock(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS EFIAPI WriteCsrRegister(REGISTER_ADDRESS *Address, VOID *Buffer);
EFI_STATUS EFIAPI ModifyPcieRegister(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask);
EFI_STATUS EFIAPI ModifyCsrRegister(REGISTER_ADDRESS *Address, VOID *AndMask, VOID *OrMask);

// One element between a register and a buffer. WidthSelector 0, 1, 2 make
// one 8, 16 or 32-bit access; any other value two 32-bit accesses, low first.
EFI_STATUS CopyRegisterToBuffer(VOID *Buffer, UINTN WidthSelector, UINTN Register);
EFI_STATUS CopyBufferToRegister(VOID *Buffer, UINTN WidthSelector, UINTN Register);

// Parameter check of a block access; touches nothing.
EFI_STATUS CheckBlockAccess(UINTN Count, UINTN WidthCode, UINT64 Address, VOID *Buffer);
