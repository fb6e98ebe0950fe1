// The board facts' compile-time checks, each shown refusing its fault. CTest
// compiles this file as it is, which must build, and once per BOARD_FACTS_PLANT,
// each of which must stop the build with the message that names its fault
// (cmake/HostTests.cmake): a module constant that is not its row's pad, and a
// row whose place is not where its group puts the pad.
#include "PadId.h"

#if BOARD_FACTS_PLANT == 1
// The module's strap constant moved without its row.
#undef BOARD_STRAP_PAD
#define BOARD_STRAP_PAD ((PAD_ID)0)
#endif

#include "test/BoardFacts.h"

namespace {
constexpr const PAD_PLACE &kRow = kStrapPadPlace;
// The strap's row, as a row is built, with one value changed by the plant.
[[maybe_unused]] constexpr PAD_PLACE kPlanted = {
    BOARD_FACTS_PLANT == 2   ? (kRow.Pad & 0xFF00FFFFu) | 0xFFu << 16
    : BOARD_FACTS_PLANT == 3 ? kRow.Pad | 0x7FFFu
                             : kRow.Pad,
    kRow.OwnerRegister + (BOARD_FACTS_PLANT == 4 ? 4u : 0u),
    kRow.OwnerShift ^ (BOARD_FACTS_PLANT == 5 ? 4u : 0u),
    kRow.ConfigWord + (BOARD_FACTS_PLANT == 6 ? PAD_CONFIG_STRIDE : 0u),
};
}  // namespace
