// DXE access to the configuration database: PCD_PROTOCOL, located once by
// the module's entry and kept here for the life of the driver.
#pragma once

#include "Pcd.h"

// Set by the entry before anything reads a token.
extern PCD_PROTOCOL *mPcdProtocol;

UINT32 DxePcdGet32(UINTN TokenNumber);
UINT64 DxePcdGet64(UINTN TokenNumber);
