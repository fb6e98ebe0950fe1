// In DXE the LPC bridge is reached through the platform's register access
// protocol, the instance the entry located.
#include "dxe/DxeServices.h"
#include "pch/PchInfo.h"

UINTN PchResolveRegister(REGISTER_ADDRESS *Address) {
  return mRegisterAccess->ResolveRegisterAddress(Address);
}
