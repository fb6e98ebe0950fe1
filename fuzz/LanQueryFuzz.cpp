// The LAN query with any root port token, bus maps, bridge registers, LAN
// functions and BARs. Configuration space is one mapped ECAM window and each
// present LAN function's BAR names a 2 MiB memory window; any other access
// is a fault. The query always succeeds, writes only its two records, finds
// the bus and presence a plain model of the walk finds, and copies the
// station address from the function's own BAR window. The platform may be
// unable to place some of the functions (address 0, where nothing is
// mapped): they read as absent and take no write.
#include <cstdlib>
#include <cstring>

#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "LanQueryWorld.h"
#include "dxe/TarnelDxeDriver.h"
#include "test/sim/SimPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  SimPlatform Sim;
  DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
  LAN_QUERY_WORLD World = SetUpLanQueryWorld(Input, Sim, Platform);
  unsigned LanBus = World.LanBus;
  const bool *Present = World.Present;
  const uint64_t *Base = World.Base;
  const uint8_t *Command = World.Command;

  // Caller buffers of exactly the promised sizes.
  uint8_t *First = (uint8_t *)std::malloc(10);
  uint8_t *Second = (uint8_t *)std::malloc(7);
  std::memset(First, 0xC1, 10);
  std::memset(Second, 0xC2, 7);
  EFI_STATUS Status = GetLanStationAddresses(First, Second);
  FUZZ_CHECK(Status == EFI_SUCCESS, "the query returned 0x%llx", (unsigned long long)Status);
  FUZZ_CHECK(First[0] == 0xC1 && First[1] == 0xC1 && First[2] == 0xC1,
             "the caller's first three bytes were written");

  const uint8_t *Records[2] = {First + 3, Second};
  for (unsigned Function = 0; Function < 2; Function++) {
    const uint8_t *R = Records[Function];
    FUZZ_CHECK(R[0] == (Present[Function] ? 1 : 0), "bus 0x%x function %u: Present %u", LanBus,
               Function, R[0]);
    if (!Present[Function]) {
      FUZZ_CHECK(R[1] == 0 && R[2] == 0 && R[3] == 0 && R[4] == 0 && R[5] == 0,
                 "absent function %u has station bytes", Function);
      FUZZ_CHECK(Sim.Peek8(LanConfig(LanBus, 0, Function, 0x04)) == Command[Function],
                 "absent function %u: command register written", Function);
      FUZZ_CHECK(R[6] == (Function == 0 ? 0xC1 : 0xC2), "absent function %u: byte 6 written",
                 Function);
      continue;
    }
    FUZZ_CHECK((Sim.Peek8(LanConfig(LanBus, 0, Function, 4)) & 6) == 6,
               "function %u: memory space and bus master not enabled", Function);
    if (Base[Function] > ~0ull - (kLanStationHigh + 2)) {
      // No register block fits above such a BAR: no station address.
      FUZZ_CHECK(R[1] == 0 && R[2] == 0 && R[3] == 0 && R[4] == 0 && R[5] == 0 &&
                     R[6] == (Function == 0 ? 0xC1 : 0xC2),
                 "function %u: station bytes from a BAR at 0x%llx", Function,
                 (unsigned long long)Base[Function]);
      continue;
    }
    for (unsigned Index = 0; Index < 6; Index++) {
      uint64_t From =
          Base[Function] + (Index < 4 ? kLanStationLow + Index : kLanStationHigh + Index - 4);
      FUZZ_CHECK(R[1 + Index] == Sim.Peek8(From), "function %u station byte %u", Function, Index);
    }
  }
  std::free(First);
  std::free(Second);
  DxeFuzzEnd();
  return 0;
}
