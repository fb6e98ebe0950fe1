// The token numbers of the board's settings in a platform built with EDK
// II's tools: the numbers that platform's build gives them, from the
// module's AutoGen.h (which the build includes first into every source).
// The board's own build takes the board's fixed numbers from the
// TarnelTokens.h of include/; this one is found first here.
#pragma once

#define TOKEN_PCIE_BASE _PCD_TOKEN_PcdTarnelPcieBase
#define TOKEN_SEGMENT_TABLE _PCD_TOKEN_PcdTarnelSegmentTable
#define TOKEN_LAN_ROOT_PORT _PCD_TOKEN_PcdTarnelLanRootPort
// Bus maps of socket selectors 1 to 4, in that order.
#define TOKEN_BUS_MAP_SOCKET1 _PCD_TOKEN_PcdTarnelBusMapSocket1
#define TOKEN_BUS_MAP_SOCKET2 _PCD_TOKEN_PcdTarnelBusMapSocket2
#define TOKEN_BUS_MAP_SOCKET3 _PCD_TOKEN_PcdTarnelBusMapSocket3
#define TOKEN_BUS_MAP_SOCKET4 _PCD_TOKEN_PcdTarnelBusMapSocket4
