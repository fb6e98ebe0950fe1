// Where the board's strap pads sit in the sideband window, one row per pad,
// laid out from the board facts.
#pragma once

#include <cstdint>

#include "test/BoardFacts.h"

struct PAD_PLACE {
  uint32_t Pad;
  uint64_t OwnerRegister;
  unsigned OwnerShift;  // the pad's 4-bit owner field
  uint64_t ConfigWord;  // input state in bit 1
};

constexpr PAD_PLACE SetupPadPlace(unsigned Index) {
  return {SETUP_PAD_FIRST + Index, SETUP_PADS_OWNER_REGISTER,
          SETUP_PAD_FIRST_OWNER_SHIFT + Index * PAD_OWNER_FIELD_BITS,
          SETUP_PADS_CONFIG_WORD + Index * PAD_CONFIG_STRIDE};
}

inline constexpr PAD_PLACE kPadPlaces[] = {
    {STRAP_PAD, STRAP_OWNER_REGISTER, STRAP_OWNER_SHIFT, STRAP_CONFIG_WORD},
    SetupPadPlace(0),
    SetupPadPlace(1),
    SetupPadPlace(2),
    SetupPadPlace(3),
};
static_assert(sizeof(kPadPlaces) / sizeof(kPadPlaces[0]) == 1 + SETUP_PAD_COUNT, "every pad");
inline constexpr const PAD_PLACE &kStrapPlace = kPadPlaces[0];
inline constexpr const PAD_PLACE *kSetupPadPlaces = &kPadPlaces[1];
