// ResolveRegister with any record over any segment sources: a PCIe record
// resolves to its segment's window plus its location, inside the first
// 4 GiB, or to 0; a record of no class resolves to 0. Resolving touches no
// hardware and, for the PCIe classes, leaves the record as it was.
#include <cstring>

#include "FuzzCommon.h"
#include "PeiPlatform.h"
#include "register_access/RegisterAccess.h"
#include "test/sim/SimPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  PEI_FUZZ_RUN Run;
  SimPlatform Sim;  // nothing mapped: resolving must not touch hardware
  PEI_FUZZ_PLATFORM Platform = ReadPeiPlatform(Input);
  ReadCsrContext(Input, Platform);

  REGISTER_ADDRESS Record = ReadRegisterAddress(Input, Platform);
  REGISTER_ADDRESS Before = Record;

  UINTN Result = ResolveRegister(&Record);
  FUZZ_CHECK(Sim.Trace().empty(), "resolving touched hardware");

  UINT32 Class = Before.AccessFlags & 0xFF;
  if (Class == REGISTER_CLASS_CSR) {
    // The CSR target checks the translation itself; here only that an
    // answer stays inside the module's 4 GiB.
    FUZZ_CHECK((uint64_t)Result <= 0xFFFFFFFFull, "CSR address 0x%llx", (unsigned long long)Result);
    return 0;
  }
  FUZZ_CHECK(std::memcmp(&Record, &Before, sizeof(Record)) == 0, "resolve changed the record");
  if (Class > REGISTER_CLASS_CSR) {
    FUZZ_CHECK(Result == 0, "class %u resolved to 0x%llx", Class, (unsigned long long)Result);
    return 0;
  }
  uint64_t Base;
  if (!ExpectedSegmentBase(Platform, Before.SegmentNumber, &Base)) {
    FUZZ_CHECK(Result == 0, "segment %u has no base, yet resolved to 0x%llx", Before.SegmentNumber,
               (unsigned long long)Result);
    return 0;
  }
  uint64_t Expected = Base + (Before.Location & 0x0FFFFFFFu);
  if (Expected > 0xFFFFFFFFull) {
    // The window runs past 4 GiB: any answer would be an address the
    // record does not name.
    FUZZ_CHECK(Result == 0, "base 0x%llx + location 0x%x resolved to 0x%llx",
               (unsigned long long)Base, Before.Location, (unsigned long long)Result);
    return 0;
  }
  FUZZ_CHECK(Result == Expected, "resolved to 0x%llx, expected 0x%llx", (unsigned long long)Result,
             (unsigned long long)Expected);
  return 0;
}
