// The platform PPIs the PEI module reaches: the configuration database, the
// slot control service (recording every call) and the read-only variable
// service serving "Setup".
#pragma once

#include <TarnelTokens.h>

#include "OutsideInterfaces.h"
#include "SegmentTable.h"
#include "UefiPei.h"
#include "platform/PcdPei.h"
#include "test/BoardFacts.h"

// ---- PCD_PPI ----
typedef struct {
  UINTN PcieBaseReads;
  UINTN SegmentTableReads;
  UINTN UnknownReads;    // tokens this board does not define, or a wrong slot
  UINTN ForwardedReads;  // other tokens handed on to the firmware's own database
} PCD_LOG;
extern PCD_LOG mPcdLog;

// The segment-0 configuration window is published both as TOKEN_PCIE_BASE
// and as entry 0 of the platform's segment table. Without Firmware every
// other read is counted and answers 0; with it, the PPI wraps the firmware's
// own and hands every other token and service on to it.
VOID InstallPcdPpi(UINTN EcamBase, CONST PCD_PPI *Firmware = nullptr);

// The platform's segment table: segment 0 at the window, buses 0 to 0;
// segment 1 at base 0, which sends the module to TOKEN_PCIE_BASE. (A
// platform database built for these tests carries the same bytes.)
typedef SEGMENT_TABLE<2> PLATFORM_SEGMENT_TABLE;
VOID FillSegmentTable(PLATFORM_SEGMENT_TABLE *Table, UINTN EcamBase);

// ---- SLOT_CONTROL_PPI ----
typedef enum { SlotCallPrepare = 1, SlotCallConfigure, SlotCallComplete } SLOT_CALL_KIND;

typedef struct {
  SLOT_CALL_KIND Kind;
  // PrepareSlots and CompleteSlots
  CONST EFI_PEI_SERVICES **PeiServices;
  UINT32 Zero[3];
  SLOT_DESCRIPTOR Slots[BOARD_SLOT_DESCRIPTORS];  // copied at the call
  UINT32 Count;
  // ConfigureSlots
  PCIE_SLOT_CONFIG *Config;
  UINT8 Pair[3][2];        // copied at the call
  PCIE_SLOT_CONFIG Block;  // the block as the service saw it
} SLOT_CALL;

#define MAX_SLOT_CALLS 6
typedef struct {
  SLOT_CALL Calls[MAX_SLOT_CALLS];
  UINTN Count;
} SLOT_CONTROL_LOG;
extern SLOT_CONTROL_LOG mSlotControlLog;

VOID InstallSlotControlPpi(VOID);

// ---- EFI_PEI_READ_ONLY_VARIABLE2_PPI ----
#define SETUP_VARIABLE_SIZE 300u

typedef struct {
  UINTN Calls;
  UINTN SetupRequests;  // name "Setup" with its vendor GUID
  UINTN DataSizeGiven;  // the size the caller offered, last call
  bool AttributesWanted;
  bool ThisWasThePpi;
} VARIABLE_LOG;
extern VARIABLE_LOG mVariableLog;

// Installs the stand-in (again) and lets it serve.
VOID InstallVariablePpi(VOID);
// From now on the stand-in answers every request with EFI_NOT_FOUND: where
// the firmware has no variable PPI of its own to put back, the stand-in
// stays installed, but must not serve "Setup" to the rest of the boot.
VOID RetireVariablePpi(VOID);
bool IsVariableStandIn(CONST VOID *Ppi);
// Byte 223 of the "Setup" variable served from now on.
VOID SetSetupSlotOption(UINT8 Value);
