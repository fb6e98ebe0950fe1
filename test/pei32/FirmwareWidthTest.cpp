// The PEI code is tested at the width it runs at: 32-bit pointers and UINTN,
// and error codes with bit 31 set.
#include <gtest/gtest.h>

#include "UefiTypes.h"

TEST(FirmwareWidth, PeiCodeRunsAt32Bits) {
  EXPECT_EQ(sizeof(VOID *), 4u);
  EXPECT_EQ(sizeof(UINTN), 4u);
  EXPECT_EQ(EFI_INVALID_PARAMETER, (UINTN)0x80000002u);
  EXPECT_EQ(EFI_UNSUPPORTED, (UINTN)0x80000003u);
  EXPECT_TRUE(EFI_ERROR(EFI_UNSUPPORTED));
  EXPECT_FALSE(EFI_ERROR(EFI_WARN_BUFFER_TOO_SMALL));
}
