// The board hook table as a consumer sees it: eleven pointer-sized slots.
#include <gtest/gtest.h>

#include "dxe/TarnelDxeDriver.h"

namespace {
// The four things a slot may hold: the shared FALSE answer, the shared EFI_SUCCESS answer,
// GetLanStationAddresses, or null.
enum class Slot { False, Success, Lan, Null };

// One entry per slot in table order, eleven in all: the LAN query sits at index 4, and slots 3, 8,
// 9 and 10 stay null.
constexpr Slot kExpectedSlots[] = {Slot::False, Slot::Success, Slot::False,   Slot::Null,
                                   Slot::Lan,   Slot::False,   Slot::Success, Slot::Success,
                                   Slot::Null,  Slot::Null,    Slot::Null};

// Consumers pass arguments of their own; the fixed answers read none.
typedef UINT8(EFIAPI *ANSWER_WITH_ARGUMENTS)(UINTN, UINTN, UINTN, UINTN);
typedef EFI_STATUS(EFIAPI *STATUS_WITH_ARGUMENTS)(UINTN, UINTN, UINTN, UINTN);

TEST(BoardHooks, SlotsHoldTheFixedAnswersTheLanQueryAndNulls) {
  static_assert(sizeof(mBoardHooks) == 11 * sizeof(VOID *));
  // The static_assert above keeps all eleven indexes inside the table when it is read as a flat
  // array of pointers.
  VOID *const *Slots = (VOID *const *)&mBoardHooks;
  for (unsigned Index = 0; Index < 11; Index++) {
    SCOPED_TRACE(testing::Message() << "slot " << Index);
    switch (kExpectedSlots[Index]) {
      case Slot::False:
        EXPECT_EQ(Slots[Index], (VOID *)BoardHookReturnFalse);
        // Ends the case before calling through a null slot.
        ASSERT_NE(Slots[Index], nullptr);
        // Arbitrary arguments, including all ones, must not change the fixed answer.
        EXPECT_EQ(((ANSWER_WITH_ARGUMENTS)Slots[Index])(1, ~(UINTN)0, 0x55, 7), FALSE);
        break;
      case Slot::Success:
        EXPECT_EQ(Slots[Index], (VOID *)BoardHookReturnSuccess);
        ASSERT_NE(Slots[Index], nullptr);
        EXPECT_EQ(((STATUS_WITH_ARGUMENTS)Slots[Index])(1, ~(UINTN)0, 0x55, 7), EFI_SUCCESS);
        break;
      case Slot::Lan:
        EXPECT_EQ(Slots[Index], (VOID *)GetLanStationAddresses);
        break;
      case Slot::Null:
        EXPECT_EQ(Slots[Index], nullptr);
        break;
    }
  }
}
}  // namespace
