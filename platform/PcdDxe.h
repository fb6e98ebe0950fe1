// DXE access to the configuration database: PCD_PROTOCOL, located once by
// the module's entry and kept here for the life of the driver. The token
// numbers come with it.
#pragma once

#include <TarnelTokens.h>

#include "GuidText.h"
#include "UefiDxe.h"

extern "C" {
#include <Protocol/Pcd.h>
}

// The slots this layer calls, where the protocol has them: PCD_PPI's order.
static_assert(offsetof(PCD_PROTOCOL, Get32) == 3 * sizeof(VOID *), "PCD slot order");
static_assert(offsetof(PCD_PROTOCOL, Get64) == 4 * sizeof(VOID *), "PCD slot order");
static_assert(offsetof(PCD_PROTOCOL, GetPtr) == 5 * sizeof(VOID *), "PCD slot order");
static_assert(GuidIs(PCD_PROTOCOL_GUID, "11B34006-D85B-4D0A-A290-D5A571310EF7"),
              "gPcdProtocolGuid");

// Set by the entry before anything reads a token.
extern PCD_PROTOCOL *mPcdProtocol;

UINT32 DxePcdGet32(UINTN TokenNumber);
UINT64 DxePcdGet64(UINTN TokenNumber);
