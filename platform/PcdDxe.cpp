#include "platform/PcdDxe.h"

PCD_PROTOCOL *mPcdProtocol = nullptr;

// The entry refuses to start without the database, so the zero answers below
// only keep a call through a missing table from ever happening.
UINT32 DxePcdGet32(UINTN TokenNumber) {
  return mPcdProtocol == nullptr ? 0 : mPcdProtocol->Get32(TokenNumber);
}

UINT64 DxePcdGet64(UINTN TokenNumber) {
  return mPcdProtocol == nullptr ? 0 : mPcdProtocol->Get64(TokenNumber);
}
