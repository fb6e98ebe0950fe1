// The services this module binds at its entry and keeps for its lifetime.
// Both are set before the board hooks are published, so every hook and
// notify function may rely on them.
#pragma once

#include "OutsideInterfaces.h"
#include "UefiDxe.h"

extern EFI_BOOT_SERVICES *mBootServices;
extern REGISTER_ACCESS_PROTOCOL *mRegisterAccess;

// LocateProtocol with no registration key. A success that hands back no
// interface found nothing to call: EFI_NOT_FOUND, *Interface null.
EFI_STATUS LocateService(CONST EFI_GUID *Protocol, VOID **Interface);
