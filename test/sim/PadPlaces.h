// Where the board's strap pads sit in the sideband window, as the PCH's
// register manual places them (written out here, not taken from the module's
// group table, so tests check that table rather than repeat it).
#pragma once

#include <cstdint>

struct PAD_PLACE {
  uint32_t Pad;
  uint64_t OwnerRegister;
  unsigned OwnerShift;  // the pad's 4-bit owner field
  uint64_t ConfigWord;  // input state in bit 1
};

inline constexpr PAD_PLACE kPadPlaces[] = {
    {0x01030017, 0xFDAE0034, 28, 0xFDAE0578},  // board strap: one x16 or two x8
    {0x01060004, 0xFD110020, 16, 0xFD110420}, {0x01060005, 0xFD110020, 20, 0xFD110428},
    {0x01060006, 0xFD110020, 24, 0xFD110430}, {0x01060007, 0xFD110020, 28, 0xFD110438},
};
inline constexpr const PAD_PLACE &kStrapPlace = kPadPlaces[0];
