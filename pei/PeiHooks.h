// TarnelPeiDriver: entry, board hook PPI and its hooks.
#pragma once

#include "BoardHooks.h"
#include "UefiPei.h"

extern "C" EFI_STATUS EFIAPI TarnelPeiDriverEntry(VOID *FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

extern const BOARD_HOOKS_PPI mBoardHooks;

BOOLEAN EFIAPI ReturnFalse(VOID);
BOOLEAN EFIAPI ReturnTrue(VOID);
EFI_STATUS EFIAPI GetFixedBytes(VOID *Arg0, VOID *Arg1, UINT8 *Bytes, UINT8 *Flag);
EFI_STATUS EFIAPI GetFiveFlags(VOID *Arg0, VOID *Arg1, UINT8 *Flags);
EFI_STATUS EFIAPI SetPcieSlotDefaults(CONST EFI_PEI_SERVICES **PeiServices,
                                      PCIE_SLOT_CONFIG *Config);
