/*
 * Implements the three platform PPIs the PEI module looks up. Each is registered through
 * AddPlatformPpi and logs into its exported log. The configuration database answers the
 * window-base and segment-table tokens itself, and forwards or counts every other read. The slot
 * control service records up to MAX_SLOT_CALLS calls, with copies of their arguments. The variable
 * service serves a SETUP_VARIABLE_SIZE "Setup" buffer filled with 0x77 until RetireVariablePpi
 * stops it.
 */
#include "ia32/PlatformPpis.h"

#include "common/UefiApp.h"
#include "ia32/PeiServicesStandIn.h"

PCD_LOG mPcdLog;
SLOT_CONTROL_LOG mSlotControlLog;
VARIABLE_LOG mVariableLog;

namespace {
// ---- configuration database ----
UINTN mEcamBase;
PLATFORM_SEGMENT_TABLE mSegmentTable;
PCD_PPI mPcdPpi;
CONST PCD_PPI *mFirmwarePcd;  // other tokens go there, when set

// When no firmware database is wrapped, every PCD slot points here; any call counts as an unknown
// read and answers 0.
UINTN EFIAPI UnexpectedPcdCall(VOID) {
  mPcdLog.UnknownReads++;
  return 0;
}

UINT64 EFIAPI StandInGet64(UINTN TokenNumber) {
  if (TokenNumber == PLATFORM_TOKEN_PCIE_BASE) {
    mPcdLog.PcieBaseReads++;
    // The window base is the value of the PCIe base token.
    return mEcamBase;
  }
  if (mFirmwarePcd != nullptr) {
    mPcdLog.ForwardedReads++;
    // Other tokens go to the firmware's Get64 and are counted as forwarded rather than unknown.
    return mFirmwarePcd->Get64(TokenNumber);
  }
  mPcdLog.UnknownReads++;
  return 0;
}

VOID *EFIAPI StandInGetPtr(UINTN TokenNumber) {
  if (TokenNumber == PLATFORM_TOKEN_SEGMENT_TABLE) {
    mPcdLog.SegmentTableReads++;
    // This is the static table that FillSegmentTable filled at install time.
    return &mSegmentTable;
  }
  if (mFirmwarePcd != nullptr) {
    mPcdLog.ForwardedReads++;
    return mFirmwarePcd->GetPtr(TokenNumber);
  }
  mPcdLog.UnknownReads++;
  return nullptr;
}

// ---- slot control ----
SLOT_CONTROL_PPI mSlotControlPpi;

SLOT_CALL *NextSlotCall(SLOT_CALL_KIND Kind) {
  // Once the log holds MAX_SLOT_CALLS calls, later calls are dropped; callers see null and record
  // nothing.
  if (mSlotControlLog.Count == MAX_SLOT_CALLS) {
    return nullptr;
  }
  SLOT_CALL *Call = &mSlotControlLog.Calls[mSlotControlLog.Count++];
  // The entry is zeroed so fields belonging to the other call kind read as 0 or null.
  memset(Call, 0, sizeof(*Call));
  Call->Kind = Kind;
  return Call;
}

VOID RecordSlots(SLOT_CALL_KIND Kind, CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                 UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots, UINT32 Count) {
  SLOT_CALL *Call = NextSlotCall(Kind);
  if (Call == nullptr) {
    return;
  }
  Call->PeiServices = PeiServices;
  Call->Zero[0] = Zero0;
  Call->Zero[1] = Zero1;
  Call->Zero[2] = Zero2;
  Call->Count = Count;
  if (Slots != nullptr) {
    // All BOARD_SLOT_DESCRIPTORS entries are copied whatever Count says, so the log keeps the list
    // as it was at the call.
    memcpy(Call->Slots, Slots, sizeof(Call->Slots));
  }
}

EFI_STATUS EFIAPI StandInPrepareSlots(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                                      UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots,
                                      UINT32 Count) {
  RecordSlots(SlotCallPrepare, PeiServices, Zero0, Zero1, Zero2, Slots, Count);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StandInCompleteSlots(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                                       UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots,
                                       UINT32 Count) {
  RecordSlots(SlotCallComplete, PeiServices, Zero0, Zero1, Zero2, Slots, Count);
  // The hook ignores what the service answers; an error must not matter.
  return EFI_DEVICE_ERROR;
}

EFI_STATUS EFIAPI StandInConfigureSlots(PCIE_SLOT_CONFIG *Config, UINT8 *Pair1, UINT8 *Pair2,
                                        UINT8 *Pair3) {
  SLOT_CALL *Call = NextSlotCall(SlotCallConfigure);
  if (Call != nullptr) {
    Call->Config = Config;
    UINT8 *Pairs[3] = {Pair1, Pair2, Pair3};
    for (UINTN Index = 0; Index < 3; Index++) {
      if (Pairs[Index] != nullptr) {
        // A null pair pointer leaves that pair at zero from NextSlotCall.
        memcpy(Call->Pair[Index], Pairs[Index], 2);
      }
    }
    if (Config != nullptr) {
      // The copy captures the block at the moment of the call, before the hook goes on writing to
      // it.
      memcpy(&Call->Block, Config, sizeof(Call->Block));
    }
  }
  return EFI_SUCCESS;
}

// ---- variables ----
EFI_PEI_READ_ONLY_VARIABLE2_PPI mVariablePpi;
UINT8 mSetupVariable[SETUP_VARIABLE_SIZE];
bool mVariableServing;

bool IsSetupName(CONST CHAR16 *Name) {
  // The name is compared element by element over the whole constant, returning false at the first
  // difference.
  for (UINTN Index = 0; Index < ARRAY_SIZE(kSetupVariableName); Index++) {
    if (Name[Index] != kSetupVariableName[Index]) {
      return false;
    }
  }
  return true;
}

EFI_STATUS EFIAPI StandInGetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                     CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                     UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  // A retired service answers without logging anything.
  if (!mVariableServing) {
    return EFI_NOT_FOUND;
  }
  mVariableLog.Calls++;
  // These fields are logged before the request is validated, so every call updates them.
  mVariableLog.ThisWasThePpi = This == &mVariablePpi;
  mVariableLog.AttributesWanted = Attributes != nullptr;
  mVariableLog.DataSizeGiven = DataSize == nullptr ? 0 : *DataSize;
  if (VariableName == nullptr || VariableGuid == nullptr || DataSize == nullptr ||
      !IsSetupName(VariableName) || !CompareGuid(VariableGuid, &gSetupVariableGuid)) {
    return EFI_NOT_FOUND;
  }
  mVariableLog.SetupRequests++;
  // When the offered size is too small, the needed size is reported and nothing is copied.
  if (*DataSize < SETUP_VARIABLE_SIZE) {
    *DataSize = SETUP_VARIABLE_SIZE;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(Data, mSetupVariable, SETUP_VARIABLE_SIZE);
  *DataSize = SETUP_VARIABLE_SIZE;
  if (Attributes != nullptr) {
    *Attributes = 0x7;  // non-volatile, boot service and runtime access
  }
  return EFI_SUCCESS;
}
}  // namespace

VOID InstallPcdPpi(UINTN EcamBase, CONST PCD_PPI *Firmware) {
  mEcamBase = EcamBase;
  mFirmwarePcd = Firmware;
  if (Firmware != nullptr) {
    // Every service the wrap does not answer is the firmware's own.
    memcpy(&mPcdPpi, Firmware, sizeof(mPcdPpi));
  } else {
    TrapAllSlots(&mPcdPpi, sizeof(mPcdPpi), (VOID *)UnexpectedPcdCall);
  }
  // These overrides apply on both paths, after the copy or the trap fill.
  mPcdPpi.Get64 = StandInGet64;
  mPcdPpi.GetPtr = StandInGetPtr;

  // The table is filled before the PPI is published.
  FillSegmentTable(&mSegmentTable, EcamBase);
  AddPlatformPpi(&gPcdPpiGuid, &mPcdPpi);
}

VOID FillSegmentTable(PLATFORM_SEGMENT_TABLE *Table, UINTN EcamBase) {
  // Zero-filling leaves every field not set below at 0, including segment 1's base.
  memset(Table, 0, sizeof(*Table));
  Table->Header.Signature = SEGMENT_TABLE_SIGNATURE;
  Table->Header.Length = sizeof(*Table);
  Table->Entry[0].BaseAddress = EcamBase;
  // End bus 0 limits segment 0 to bus 0.
  Table->Entry[0].EndBusNumber = 0;
  Table->Entry[1].PciSegmentGroupNumber = 1;
}

VOID InstallSlotControlPpi(VOID) {
  mSlotControlPpi.PrepareSlots = StandInPrepareSlots;
  mSlotControlPpi.ConfigureSlots = StandInConfigureSlots;
  mSlotControlPpi.CompleteSlots = StandInCompleteSlots;
  AddPlatformPpi(&gSlotControlPpiGuid, &mSlotControlPpi);
}

VOID InstallVariablePpi(VOID) {
  mVariablePpi.GetVariable = StandInGetVariable;
  // Only GetVariable is provided.
  mVariablePpi.NextVariableName = nullptr;
  memset(mSetupVariable, 0x77, sizeof(mSetupVariable));
  // This clears an earlier retire, so the service serves again.
  mVariableServing = true;
  AddPlatformPpi(&gEfiPeiReadOnlyVariable2PpiGuid, &mVariablePpi);
}

VOID RetireVariablePpi(VOID) { mVariableServing = false; }

bool IsVariableStandIn(CONST VOID *Ppi) { return Ppi == &mVariablePpi; }

// Only this one byte changes; the rest keep the 0x77 fill.
VOID SetSetupSlotOption(UINT8 Value) { mSetupVariable[SETUP_VARIABLE_SLOT_OPTION_BYTE] = Value; }
