// The DXE code is tested at the width it runs at: 64-bit pointers and UINTN,
// and error codes with bit 63 set.
#include <gtest/gtest.h>

#include "UefiTypes.h"

TEST(FirmwareWidth, DxeCodeRunsAt64Bits) {
  EXPECT_EQ(sizeof(VOID *), 8u);
  EXPECT_EQ(sizeof(UINTN), 8u);
  EXPECT_EQ(EFI_INVALID_PARAMETER, (UINTN)0x8000000000000002ull);
  EXPECT_EQ(EFI_UNSUPPORTED, (UINTN)0x8000000000000003ull);
  EXPECT_TRUE(EFI_ERROR(EFI_UNSUPPORTED));
  EXPECT_FALSE(EFI_ERROR(EFI_WARN_BUFFER_TOO_SMALL));
}
