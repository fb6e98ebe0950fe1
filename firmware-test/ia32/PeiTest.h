// The IA32 run: TarnelPeiDriver loaded by 32-bit OVMF, entered the way the
// PEI core enters a module, its hooks called through the installed PPI.
#pragma once

#include "BoardHooks.h"
#include "common/ModuleImage.h"
#include "common/SimEcam.h"

typedef EFI_STATUS(EFIAPI *PEIM_ENTRY_POINT)(VOID *FileHandle,
                                             CONST EFI_PEI_SERVICES **PeiServices);

// The entry point as the image's own header names it, at the loaded base.
PEIM_ENTRY_POINT FindPeimEntry(CONST MODULE_IMAGE *Image);

// Runs the entry and checks what it published and programmed. Returns the
// hook table the module installed, or null.
CONST BOARD_HOOKS_PPI *CheckPeimEntry(CONST MODULE_IMAGE *Image, PEIM_ENTRY_POINT Entry,
                                      CONST SIM_ECAM *Ecam, bool DecodeOn);

// The constant hooks: slots 0 to 6, 8 and 9.
VOID CheckFixedHooks(CONST MODULE_IMAGE *Image, CONST BOARD_HOOKS_PPI *Hooks);

// Slot 7 on a block with unset split codes; with AllCases also on one with
// set codes and without the slot control service (cases a full boot does not
// reach, since the service cannot be taken away there).
VOID CheckSlotDefaults(CONST BOARD_HOOKS_PPI *Hooks, bool StrapHigh, bool SetupOptionClear,
                       bool AllCases);
