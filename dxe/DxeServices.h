// The services this module binds at its entry and keeps for its lifetime.
// Both are set before the board hooks are published, so every hook and
// notify function may rely on them.
#pragma once

#include "OutsideInterfaces.h"
#include "Uefi/BootServices.h"

extern EFI_BOOT_SERVICES *mBootServices;
extern REGISTER_ACCESS_PROTOCOL *mRegisterAccess;
