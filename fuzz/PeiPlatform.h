// The PEI side of the fuzzing harness: a services table whose only PPI is
// the configuration database, a segment table of the input's making, and a
// silicon context below 4 GiB whose untouchable bytes AddressSanitizer
// guards.
#pragma once

#include <cstdint>

#include "FuzzCommon.h"
#include "RegisterAddress.h"
#include "SiliconContext.h"

struct PEI_FUZZ_PLATFORM {
  bool HasContext;
  uint32_t Context;  // 32-bit address, or 0
  uint64_t ContextBase[CONTEXT_SEGMENT_COUNT];
  bool TablePresent;     // TOKEN_SEGMENT_TABLE gives a table (else null)
  uint32_t TableLength;  // never more than the bytes the table has
  uint32_t TableEntries;
  uint64_t TableBase[32];
  uint64_t PcieBase;
};

// One run's lifetime: everything a run allocates is released when it ends,
// so libFuzzer's leak check sees balanced runs.
class PEI_FUZZ_RUN {
 public:
  PEI_FUZZ_RUN();
  ~PEI_FUZZ_RUN();
};

// Reads the platform's sources from the input and installs them: the
// context (when the input asks for one; fields the code may read are
// taken from the input, the rest is poisoned), the segment table and
// TOKEN_PCIE_BASE.
PEI_FUZZ_PLATFORM ReadPeiPlatform(FuzzInput &Input);

// Fills the context's CSR topology and cache fields from the input.
void ReadCsrContext(FuzzInput &Input, const PEI_FUZZ_PLATFORM &Platform);

// The base a segment's configuration window starts at, as the platform
// describes it: the context's arrays, the published table, the built-in
// default (segment 0 at 0x80000000 of eight), then the low 32 bits of
// TOKEN_PCIE_BASE for a zero base. False when no source has the segment or
// its base lies at or above 4 GiB.
bool ExpectedSegmentBase(const PEI_FUZZ_PLATFORM &Platform, uint32_t Segment, uint64_t *Base);

// A register address record from the input, naming the platform's context.
REGISTER_ADDRESS ReadRegisterAddress(FuzzInput &Input, const PEI_FUZZ_PLATFORM &Platform);

// Every configuration read the harness permits is logged by token here.
unsigned PeiTokenReads();

// What TOKEN_SEGMENT_TABLE hands out (null when absent) and its size.
const uint8_t *PeiSegmentTable(size_t *Size);
// The silicon context's first byte (whether or not a record names it).
uint8_t *PeiContextBytes();
