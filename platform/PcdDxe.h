// DXE access to the configuration database: PCD_PROTOCOL is located on first
// use and kept for the life of the driver.
#pragma once

#include "Pcd.h"

extern PCD_PROTOCOL *mPcdProtocol;

// Locates the protocol unless it is already kept; EFI_SUCCESS once it is.
EFI_STATUS DxePcdLocate(VOID);
UINT32 DxePcdGet32(UINTN TokenNumber);
UINT64 DxePcdGet64(UINTN TokenNumber);
