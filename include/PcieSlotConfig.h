// The platform's PCIe port configuration block handed to the slot defaults
// hook, and the slot description handed to the slot control service.
#pragma once

#include "UefiTypes.h"

// Split codes of a port group.
#define PCIE_SPLIT_NOT_SET 0xFFu
#define PCIE_SPLIT_X8X8 3u
#define PCIE_SPLIT_X16 4u

#pragma pack(push, 1)
typedef struct {
  UINT8 SplitCode;
  UINT8 SecondCode;  // read into the code pair, never written
  UINT8 Reserved[2];
} PCIE_GROUP_CODE;

// Only the fields the hook reads or writes are named; ports count from 0 so
// that SlotFlag[port] is byte 0x0C + port and SlotNumber[port] is 0x60 + 2 * port.
typedef struct {
  UINT8 Reserved0[0x0C];
  UINT8 SlotFlag[0x54];
  UINT16 SlotNumber[0x222];
  PCIE_GROUP_CODE Group[3];  // groups 1..3 at 0x4A4, 0x4A8, 0x4AC
  UINT8 Reserved1[0x822 - 0x4B0];
  UINT8 FeatureByte;  // cleared by the "Setup" option
} PCIE_SLOT_CONFIG;

typedef struct {
  UINT8 Code;
  UINT8 Mask;
  UINT8 Reserved0[2];
  UINT32 Value;
  UINT8 Width;
  UINT8 Reserved1[3];
} SLOT_DESCRIPTOR;
#pragma pack(pop)

static_assert(offsetof(PCIE_SLOT_CONFIG, SlotFlag[1]) == 0x0D, "port 1 flag at 0x0D");
static_assert(offsetof(PCIE_SLOT_CONFIG, SlotFlag[11]) == 0x17, "port 11 flag at 0x17");
static_assert(offsetof(PCIE_SLOT_CONFIG, SlotNumber[1]) == 0x62, "port 1 slot at 0x62");
static_assert(offsetof(PCIE_SLOT_CONFIG, SlotNumber[11]) == 0x76, "port 11 slot at 0x76");
static_assert(offsetof(PCIE_SLOT_CONFIG, Group) == 0x4A4, "group 1 code at 0x4A4");
static_assert(offsetof(PCIE_SLOT_CONFIG, Group) + sizeof(PCIE_GROUP_CODE) == 0x4A8,
              "group 2 code at 0x4A8");
static_assert(offsetof(PCIE_SLOT_CONFIG, Group) + 2 * sizeof(PCIE_GROUP_CODE) == 0x4AC,
              "group 3 code at 0x4AC");
static_assert(offsetof(PCIE_SLOT_CONFIG, Group[0].SecondCode) == 0x4A5, "group 1 second code");
static_assert(offsetof(PCIE_SLOT_CONFIG, Group[1].SecondCode) == 0x4A9, "group 2 second code");
static_assert(offsetof(PCIE_SLOT_CONFIG, Group[2].SecondCode) == 0x4AD, "group 3 second code");
static_assert(offsetof(PCIE_SLOT_CONFIG, FeatureByte) == 0x822, "feature byte at 0x822");
static_assert(sizeof(PCIE_SLOT_CONFIG) == 0x823, "block is 0x823 bytes");

static_assert(sizeof(SLOT_DESCRIPTOR) == 12, "SLOT_DESCRIPTOR is 12 bytes");
static_assert(offsetof(SLOT_DESCRIPTOR, Value) == 4, "SLOT_DESCRIPTOR layout");
static_assert(offsetof(SLOT_DESCRIPTOR, Width) == 8, "SLOT_DESCRIPTOR layout");
