// Placeholder dispatch until the register access layer lands.
#include "register_access/RegisterAccess.h"

UINTN ResolveRegister(REGISTER_ADDRESS *) { return 0; }
