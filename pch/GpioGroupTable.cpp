// GPIO groups of the server PCH: sideband port, pad count, offsets of the
// first owner and the first pad configuration register. The PCH's own
// description of each group carries eleven more words (further register
// offsets) that no pad read here uses; they are not kept.
#include "pch/GpioPad.h"

// One row per group, by group index: port, pad count, owner offset,
// configuration offset. Sized by its rows: a row more or less than
// PAD_GROUP_COUNT (pch/GpioPad.h) does not compile against its declaration.
// clang-format off
const PAD_GROUP_INFO mPadGroupTable[] = {
    {0xAF, 0x18, 0x20, 0x400},  // group 0
    {0xAF, 0x18, 0x2C, 0x4C0},  // group 1
    {0xAE, 0x18, 0x20, 0x400},  // group 2
    {0xAE, 0x18, 0x2C, 0x4C0},  // group 3
    {0xAE, 0x0D, 0x38, 0x580},  // group 4
    {0xAF, 0x18, 0x38, 0x580},  // group 5
    {0x11, 0x18, 0x20, 0x400},  // group 6
    {0x11, 0x18, 0x2C, 0x4C0},  // group 7
    {0xAC, 0x0B, 0x20, 0x400},  // group 8
    {0xAB, 0x18, 0x20, 0x400},  // group 9
    {0xAB, 0x0B, 0x2C, 0x4C0},  // group 10
    {0x11, 0x14, 0x38, 0x580},  // group 11
    {0xAD, 0x0C, 0x20, 0x400},  // group 12
};
// clang-format on
