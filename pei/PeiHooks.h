// TarnelPeiDriver: entry, board hook PPI and its hooks.
#pragma once

#include "BoardHooks.h"
#include "UefiPei.h"

// The entry as EDK II's AutoGen.h declares a PEIM's, for its entry point
// library to call.
extern "C" EFI_STATUS EFIAPI TarnelPeiDriverEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

extern const BOARD_HOOKS_PPI mBoardHooks;

BOOLEAN EFIAPI ReturnFalse(VOID);
BOOLEAN EFIAPI ReturnTrue(VOID);
EFI_STATUS EFIAPI GetFixedBytes(VOID *Arg0, VOID *Arg1, UINT8 *Bytes, UINT8 *Flag);
EFI_STATUS EFIAPI GetFiveFlags(VOID *Arg0, VOID *Arg1, UINT8 *Flags);
EFI_STATUS EFIAPI SetPcieSlotDefaults(CONST EFI_PEI_SERVICES **PeiServices,
                                      PCIE_SLOT_CONFIG *Config);
