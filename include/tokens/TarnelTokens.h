// The configuration database's token numbers this board reads. Module code
// includes this header as <TarnelTokens.h>; the builds here find it in this
// folder. A platform built with EDK II's tools gives its own header of that
// name, which maps each TOKEN_ to the number its platform assigned.
#pragma once

#define TOKEN_PCIE_BASE 107u
#define TOKEN_SEGMENT_TABLE 86u
#define TOKEN_LAN_ROOT_PORT 96u
// Bus maps of socket selectors 1 to 4, in that order.
#define TOKEN_BUS_MAP_SOCKET1 0x6Fu
#define TOKEN_BUS_MAP_SOCKET2 0x5Bu
#define TOKEN_BUS_MAP_SOCKET3 0x07u
#define TOKEN_BUS_MAP_SOCKET4 0x30u

// Each token number once more in the other base the database lists it in.
static_assert(TOKEN_PCIE_BASE == 0x6B, "TOKEN_PCIE_BASE");
static_assert(TOKEN_SEGMENT_TABLE == 0x56, "TOKEN_SEGMENT_TABLE");
static_assert(TOKEN_LAN_ROOT_PORT == 0x60, "TOKEN_LAN_ROOT_PORT");
static_assert(TOKEN_BUS_MAP_SOCKET1 == 111 && TOKEN_BUS_MAP_SOCKET2 == 91 &&
                  TOKEN_BUS_MAP_SOCKET3 == 7 && TOKEN_BUS_MAP_SOCKET4 == 48,
              "TOKEN_BUS_MAP of socket selectors 1 to 4");
