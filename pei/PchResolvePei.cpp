// In PEI the LPC bridge is reached through the module's own register access
// layer.
#include "pch/PchInfo.h"
#include "register_access/RegisterAccess.h"

UINTN PchResolveRegister(REGISTER_ADDRESS *Address) { return ResolveRegister(Address); }
