// The PCIe segment table: an "MCFG" header followed by ACPI MCFG
// configuration space base address allocation entries.
#pragma once

#include "UefiTypes.h"

#pragma pack(push, 1)
typedef struct {
  UINT64 BaseAddress;
  UINT16 PciSegmentGroupNumber;
  UINT8 StartBusNumber;
  UINT8 EndBusNumber;
  UINT32 Reserved;
} SEGMENT_TABLE_ENTRY;

typedef struct {
  UINT32 Signature;
  UINT32 Length;  // 16 + 16 * entries; 0 while the platform has not filled it
  UINT8 HeaderTail[8];
} SEGMENT_TABLE_HEADER;
#pragma pack(pop)

static_assert(sizeof(SEGMENT_TABLE_HEADER) == 16, "SEGMENT_TABLE header is 16 bytes");
static_assert(sizeof(SEGMENT_TABLE_ENTRY) == 16, "SEGMENT_TABLE entry is 16 bytes");
static_assert(offsetof(SEGMENT_TABLE_HEADER, Length) == 4, "SEGMENT_TABLE layout");
static_assert(offsetof(SEGMENT_TABLE_ENTRY, PciSegmentGroupNumber) == 8, "entry layout");
static_assert(offsetof(SEGMENT_TABLE_ENTRY, StartBusNumber) == 10, "entry layout");
static_assert(offsetof(SEGMENT_TABLE_ENTRY, EndBusNumber) == 11, "entry layout");

#define SEGMENT_TABLE_SIGNATURE 0x4746434Du  // "MCFG"

// A table with N entries, as published and as built into the module.
template <UINTN N>
struct SEGMENT_TABLE {
  SEGMENT_TABLE_HEADER Header;
  SEGMENT_TABLE_ENTRY Entry[N];
};
