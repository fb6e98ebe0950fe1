// The platform configuration database as both phases reach it, and the
// token numbers this board reads.
#pragma once

#include "Uefi/UefiBase.h"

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

typedef VOID(EFIAPI *PCD_SET_SKU)(UINTN SkuId);
typedef UINT8(EFIAPI *PCD_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_GET64)(UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_GET_PTR)(UINTN TokenNumber);

// PCD_PPI and PCD_PROTOCOL share the slot order; only the first six are used.
typedef struct {
  PCD_SET_SKU SetSku;
  PCD_GET8 Get8;
  PCD_GET16 Get16;
  PCD_GET32 Get32;
  PCD_GET64 Get64;
  PCD_GET_PTR GetPtr;
  VOID *Rest[30];
} PCD_SERVICES;

typedef PCD_SERVICES PCD_PPI;
typedef PCD_SERVICES PCD_PROTOCOL;

static_assert(offsetof(PCD_SERVICES, Get32) == 3 * sizeof(VOID *), "PCD slot order");
static_assert(offsetof(PCD_SERVICES, Get64) == 4 * sizeof(VOID *), "PCD slot order");
static_assert(offsetof(PCD_SERVICES, GetPtr) == 5 * sizeof(VOID *), "PCD slot order");

inline constexpr EFI_GUID gPcdPpiGuid = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
inline constexpr EFI_GUID gPcdProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
static_assert(GuidIs(gPcdPpiGuid, "06E81C58-4AD7-44BC-8390-F10265F72480"), "gPcdPpiGuid");
static_assert(GuidIs(gPcdProtocolGuid, "11B34006-D85B-4D0A-A290-D5A571310EF7"), "gPcdProtocolGuid");
