// Translation of a CPU configuration register (CSR) record into a PCIe
// location: the socket is the segment, the bus comes from the context's
// per-socket bus numbers, device and function from per-box rules and
// constant tables (their encoding is the CSR files' own, CsrTables.h).
#pragma once

#include "RegisterAddress.h"
#include "SiliconContext.h"
#include "UefiTypes.h"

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

// The translation's one diagnostic path: formats Message with its "%d"
// values and writes it to the debug console. It does not stop the boot; the
// caller refuses the request.
VOID CsrFatalError(UINT32 Context, CONST CHAR8 *Message, ...);
