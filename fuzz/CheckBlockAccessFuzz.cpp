// CheckBlockAccess against an arithmetic model of its rule: a null buffer
// or a width code past the table is an invalid parameter; a misaligned
// register, a run past 4 GiB or a buffer misaligned for the element is
// unsupported; FIFO codes count one element. It touches nothing.
#include "BlockModel.h"
#include "FuzzCommon.h"
#include "register_access/RegisterAccess.h"
#include "test/sim/SimPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  SimPlatform Sim;
  // Values near the edges matter most: let the input pick small or wide.
  UINTN Count = Input.Bool() ? (UINTN)Input.U64() : (UINTN)Input.U16();
  UINTN WidthCode = Input.Bool() ? (UINTN)Input.U64() : (UINTN)(Input.U8() % 16);
  uint64_t Address = Input.Bool() ? Input.U64() : 0x100000000ull - Input.U32();
  // The buffer is never dereferenced: only its value is checked.
  uintptr_t Buffer = Input.Bool() ? 0 : (uintptr_t)Input.U64();

  EFI_STATUS Status = CheckBlockAccess(Count, WidthCode, Address, (VOID *)Buffer);
  EFI_STATUS Expected = ModelBlockCheck(Count, WidthCode, Address, Buffer);
  FUZZ_CHECK(Status == Expected,
             "count %llu, code %llu, address 0x%llx, buffer 0x%llx: 0x%llx, expected 0x%llx",
             (unsigned long long)Count, (unsigned long long)WidthCode, (unsigned long long)Address,
             (unsigned long long)Buffer, (unsigned long long)Status, (unsigned long long)Expected);
  FUZZ_CHECK(Sim.Trace().empty(), "the check touched hardware");
  return 0;
}
