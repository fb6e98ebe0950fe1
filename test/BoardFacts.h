// The board and its platform as every test world sees them: the host tests
// (test/), the fuzz models (fuzz/), the firmware tests (firmware-test/) and
// the Python runner and seed writer (tools/, which read the #defines here).
// Written out from the board's wiring, the PCH's register manual and the
// platform's configuration database listing, not taken from the modules'
// own tables, so that the tests check those tables rather than repeat them.
// Freestanding: the firmware-test programs include it too.
#pragma once

#include "PadId.h"
#include "RegisterAddress.h"
#include "UefiTypes.h"

// ---- The PCH's GPIO groups and the board's pads in its sideband window ----
#define PAD_SIDEBAND_BASE 0xFD000000u
// Each pad's owner is a 4-bit field of a 32-bit owner register, eight pads a
// register (owner bits 1..0, 0 the host); its configuration word, 8 bytes per
// pad, holds the input in bit 1.
#define PAD_OWNER_FIELD_BITS 4u
#define PAD_CONFIG_STRIDE 8u

// The server PCH's GPIO groups by group index: the community's sideband port,
// the offsets of the group's first owner register and first configuration
// word, and its pad count.
typedef struct {
  UINT32 Port;
  UINT32 OwnerOffset;
  UINT32 ConfigOffset;
  UINT32 PadCount;
} PCH_PAD_GROUP;

inline constexpr PCH_PAD_GROUP kPchPadGroups[] = {
    {0xAF, 0x20, 0x400, 24},  // group 0
    {0xAF, 0x2C, 0x4C0, 24},  // group 1
    {0xAE, 0x20, 0x400, 24},  // group 2
    {0xAE, 0x2C, 0x4C0, 24},  // group 3
    {0xAE, 0x38, 0x580, 13},  // group 4
    {0xAF, 0x38, 0x580, 24},  // group 5
    {0x11, 0x20, 0x400, 24},  // group 6
    {0x11, 0x2C, 0x4C0, 24},  // group 7
    {0xAC, 0x20, 0x400, 11},  // group 8
    {0xAB, 0x20, 0x400, 24},  // group 9
    {0xAB, 0x2C, 0x4C0, 11},  // group 10
    {0x11, 0x38, 0x580, 20},  // group 11
    {0xAD, 0x20, 0x400, 12},  // group 12
};
#define PCH_PAD_GROUP_COUNT (sizeof(kPchPadGroups) / sizeof(kPchPadGroups[0]))

// Where the group's port and offsets put pad Number of a group (Number
// below the group's pad count): its owner register and its first
// configuration word in the sideband window.
constexpr UINT32 PadOwnerRegister(CONST PCH_PAD_GROUP &Row, UINT32 Number) {
  return PAD_SIDEBAND_BASE | Row.Port << 16 | (Row.OwnerOffset + Number / 8 * 4);
}
constexpr UINT32 PadConfigWord(CONST PCH_PAD_GROUP &Row, UINT32 Number) {
  return PAD_SIDEBAND_BASE | Row.Port << 16 | (Row.ConfigOffset + Number * PAD_CONFIG_STRIDE);
}

// A row of kBoardPadPlaces that is not where kPchPadGroups puts its group
// and pad stops the build at the row itself: the compiler names the row's
// line in this file ("in call to 'PAD_PLACE(...)'", the row's values in
// decimal) and, as the function that cannot be called, which of its values
// is wrong. Write the value from the PCH's register description (or
// PadOwnerRegister, PadConfigWord above); a wrong group table row is wrong
// for every pad of its group.
void BoardFactsRowGroupIsNoGroupOfKPchPadGroups();          // the group byte (bits 23..16)
void BoardFactsRowPadNumberIsPastItsGroupsPadCount();       // the pad number (bits 15..0)
void BoardFactsRowOwnerRegisterIsNotWhereItsGroupPutsIt();  // PadOwnerRegister(group, pad)
void BoardFactsRowOwnerShiftIsNotItsPadsOwnerField();       // pad % 8 * PAD_OWNER_FIELD_BITS
void BoardFactsRowConfigWordIsNotWhereItsGroupPutsIt();     // PadConfigWord(group, pad)

// Where one pad of the board sits in the sideband window. Built only from
// constants, and checked as it is built (above).
struct PAD_PLACE {
  UINT32 Pad;            // PAD_ID
  UINT32 OwnerRegister;  // the register holding its owner field
  UINT32 OwnerShift;     // the field's first bit
  UINT32 ConfigWord;     // its first configuration word, input in bit 1

  consteval PAD_PLACE(UINT32 Pad_, UINT32 OwnerRegister_, UINT32 OwnerShift_, UINT32 ConfigWord_)
      : Pad(Pad_), OwnerRegister(OwnerRegister_), OwnerShift(OwnerShift_), ConfigWord(ConfigWord_) {
    UINT32 Group = (Pad >> 16) & 0xFF, Number = Pad & 0xFFFF;
    if (Group >= PCH_PAD_GROUP_COUNT) {
      BoardFactsRowGroupIsNoGroupOfKPchPadGroups();
    } else if (Number >= kPchPadGroups[Group].PadCount) {
      BoardFactsRowPadNumberIsPastItsGroupsPadCount();
    } else if (OwnerRegister != PadOwnerRegister(kPchPadGroups[Group], Number)) {
      BoardFactsRowOwnerRegisterIsNotWhereItsGroupPutsIt();
    } else if (OwnerShift != Number % 8 * PAD_OWNER_FIELD_BITS) {
      BoardFactsRowOwnerShiftIsNotItsPadsOwnerField();
    } else if (ConfigWord != PadConfigWord(kPchPadGroups[Group], Number)) {
      BoardFactsRowConfigWordIsNotWhereItsGroupPutsIt();
    }
  }
};

// Every pad the modules read, one row each, written out from the board's
// wiring and the PCH's register description: the board strap first, then
// the setup straps in the order of the setup strap value's bits. A pad may
// sit in any group and owner register; every test world takes its pads
// from here (tools/board_facts.py reads the rows for the Python side).
// clang-format off
inline constexpr PAD_PLACE kBoardPadPlaces[] = {
    // The board strap: pad 23 of group 3. High, the CPU's third port group
    // is one x16 link (slot 4); low, two x8 links (slots 4, 3).
    {0x01030017u, 0xFDAE0034u, 28u, 0xFDAE0578u},
    // The setup straps: pads 4 to 7 of group 6; all high, the DXE module
    // sends the setup notice.
    {0x01060004u, 0xFD110020u, 16u, 0xFD110420u},
    {0x01060005u, 0xFD110020u, 20u, 0xFD110428u},
    {0x01060006u, 0xFD110020u, 24u, 0xFD110430u},
    {0x01060007u, 0xFD110020u, 28u, 0xFD110438u},
};
// clang-format on
#define BOARD_PAD_COUNT (sizeof(kBoardPadPlaces) / sizeof(kBoardPadPlaces[0]))
inline constexpr const PAD_PLACE &kStrapPadPlace = kBoardPadPlaces[0];
inline constexpr const PAD_PLACE *kSetupPadPlaces = &kBoardPadPlaces[1];
#define SETUP_PAD_COUNT (BOARD_PAD_COUNT - 1)

// The modules' names of the pads they read are these rows: the board strap
// here (both modules read it); the DXE module's setup straps
// (mSetupStrapPads, dxe/TarnelDxeDriver.h) in test/dxe64/SetupNoticeTest.cpp,
// the one test world that has the DXE module's headers. A pad moves in its
// module constant and its row; either alone stops the build here.
static_assert(BOARD_STRAP_PAD == kStrapPadPlace.Pad,
              "BOARD_STRAP_PAD (include/PadId.h) is not the pad of the board strap's row, the "
              "first of kBoardPadPlaces (test/BoardFacts.h): a pad moves in the module's constant "
              "and in its row of the board facts, with the row's owner register, owner shift and "
              "configuration word (docs/howto.md, Move a pad)");
static_assert(SETUP_PAD_COUNT >= 1 && SETUP_PAD_COUNT <= 32,
              "the setup strap value holds one bit per setup pad");

// ---- The platform's "Setup" variable ----
// Its name in UCS-2 with the terminating zero, as the variable services take
// it. MdePkg's CHAR16 is unsigned short, which no string literal initializes
// in every build.
inline constexpr CHAR16 kSetupVariableName[] = {'S', 'e', 't', 'u', 'p', 0};

// ---- The PCH, by its LPC bridge's device ID ----
// The IDs the PCH's documents give its server and its low-power parts; any
// other is a PCH this board does not know.
inline bool IsServerPchLpcId(UINT16 Id) {
  return (Id >= 0xA1C0 && Id <= 0xA1CF) || (Id >= 0xA240 && Id <= 0xA24F);
}
inline bool IsLowPowerPchLpcId(UINT16 Id) {
  return Id == 0x9D40 || Id == 0x9D41 || Id == 0x9D42 || Id == 0x9D43 || Id == 0x9D46 ||
         Id == 0x9D48;
}
// One part of each kind, as the tests' PCH.
#define SERVER_PCH_LPC_ID 0xA1C3u
#define LOW_POWER_PCH_LPC_ID 0x9D41u

// ---- The platform's configuration database ----
// Token numbers as the database lists them (the modules name their own).
#define PLATFORM_TOKEN_PCIE_BASE 0x6Bu
#define PLATFORM_TOKEN_SEGMENT_TABLE 0x56u
#define PLATFORM_TOKEN_LAN_ROOT_PORT 0x60u
// The bus maps of socket selectors 1 to 4.
inline constexpr UINTN kPlatformBusMapTokens[4] = {0x6F, 0x5B, 0x07, 0x30};

// ---- The platform's REGISTER_ACCESS_PROTOCOL ----
// What the DXE side's resolver gives for the one kind of record the DXE
// module builds (class 0, segment 0): the segment's configuration window
// plus the low 28 bits of Location. The bits above are not an offset.
#define PLATFORM_CONFIG_OFFSET_MASK 0x0FFFFFFFu

inline bool PlatformResolvesRecord(CONST REGISTER_ADDRESS *Address) {
  return (Address->AccessFlags & REGISTER_CLASS_MASK) == REGISTER_CLASS_PCIE &&
         Address->SegmentNumber == 0;
}

inline UINT64 PlatformResolvedAddress(UINT64 Segment0Window, CONST REGISTER_ADDRESS *Address) {
  return Segment0Window + (Address->Location & PLATFORM_CONFIG_OFFSET_MASK);
}

// ---- The board's PCIe slot defaults ----
// What the slot defaults hook writes into the platform's block for a port
// group whose link-split code is unset (0xFF): the group's code and, per
// slot, the port's slot-present flag (set to 1) and its 16-bit slot number.
// Block offsets.
typedef struct {
  UINT16 FlagOffset;
  UINT16 NumberOffset;
  UINT16 Number;
} SLOT_DEFAULT;

typedef struct {
  UINT16 CodeOffset;
  UINT8 Code;
  UINT8 SlotCount;
  SLOT_DEFAULT Slot[2];
} GROUP_DEFAULT;

// Group 1: slots 1 and 2 on two x8 links; group 2: slot 6 on one x16 link.
inline constexpr GROUP_DEFAULT kGroup1Default = {0x4A4, 3, 2, {{0x0D, 0x62, 1}, {0x0F, 0x66, 2}}};
inline constexpr GROUP_DEFAULT kGroup2Default = {0x4A8, 4, 1, {{0x11, 0x6A, 6}, {}}};
// Group 3 by the strap: slot 4 on one x16 link, or slots 4 and 3 at x8.
inline constexpr GROUP_DEFAULT kGroup3StrapHighDefault = {0x4AC, 4, 1, {{0x15, 0x72, 4}, {}}};
inline constexpr GROUP_DEFAULT kGroup3StrapLowDefault = {
    0x4AC, 3, 2, {{0x15, 0x72, 4}, {0x17, 0x76, 3}}};

inline constexpr CONST GROUP_DEFAULT *GroupDefault(UINTN Group, bool StrapHigh) {
  return Group == 0   ? &kGroup1Default
         : Group == 1 ? &kGroup2Default
         : StrapHigh  ? &kGroup3StrapHighDefault
                      : &kGroup3StrapLowDefault;
}

// The four slot descriptions the hook hands to the slot control service:
// mask and value per slot, the width by the strap.
#define BOARD_SLOT_DESCRIPTORS 4u
#define BOARD_SLOT_DESCRIPTOR_CODE 0xE0u
inline constexpr UINT8 kSlotDescriptorMask[BOARD_SLOT_DESCRIPTORS] = {0x02, 0x04, 0x08, 0x10};
inline constexpr UINT32 kSlotDescriptorValue[BOARD_SLOT_DESCRIPTORS] = {0x110000, 0x130010,
                                                                        0x130000, 0x120000};
inline constexpr UINT8 kSlotWidthStrapHigh[BOARD_SLOT_DESCRIPTORS] = {8, 0, 16, 16};
inline constexpr UINT8 kSlotWidthStrapLow[BOARD_SLOT_DESCRIPTORS] = {8, 8, 8, 16};
