/*
 * Builds the host side of the PEI platform from the input and answers the module's service calls
 * from it. ReadPeiPlatform installs a services table whose only entry is LocatePpi, fills the
 * context's segment bases and builds the heap segment table. It records all of this in gPlatform,
 * which the PCD callbacks and PeiSegmentTable read; ReadCsrContext then fills the CSR fields. The
 * context arena is mapped once at a fixed address below 4 GiB and stays for the whole process,
 * while the table is freed when each PEI_FUZZ_RUN ends. ExpectedSegmentBase models which base a
 * segment should resolve to.
 */
#include "PeiPlatform.h"

#include <TarnelTokens.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "ImageMachine.h"
#include "SegmentTable.h"
#include "UefiPei.h"
#include "platform/PcdPei.h"
#include "test/BoardFacts.h"
#include "test/sim/DebugConsoleSim.h"
#include "test/sim/HwSim.h"

namespace {
// The context lives in memory the 32-bit Context field can name, at one
// fixed address: the image targets give the emulated image its copy at the
// same place, so a record names the same context in both builds.
#define CONTEXT_ARENA_SIZE IMAGE_CONTEXT_ARENA_SIZE
// The context starts one page into the arena. The whole arena is poisoned and then only the four
// field ranges are unpoisoned, so any other context byte trips AddressSanitizer.
#define CONTEXT_ARENA_OFFSET 0x1000u
#define CSR_TOPOLOGY_BYTES sizeof(CSR_TOPOLOGY)
#define CSR_CACHE_BYTES (CONTEXT_CSR_CACHE_ENABLE_OFFSET + 1u - CONTEXT_CSR_CACHE_LOCATION_OFFSET)
#define MAX_TABLE_ENTRIES 32u

uint8_t *gContext = nullptr;
PEI_FUZZ_PLATFORM gPlatform;
uint8_t *gTable = nullptr;
unsigned gTokenReads = 0;

uint8_t *Context() {
  if (gContext == nullptr) {
    void *Arena = mmap((void *)IMAGE_CONTEXT_ARENA, CONTEXT_ARENA_SIZE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    FUZZ_CHECK(Arena == (void *)IMAGE_CONTEXT_ARENA, "no memory at 0x%llx for the silicon context",
               (unsigned long long)IMAGE_CONTEXT_ARENA);
    // The arena must end at or below 4 GiB so that the 32-bit Context field can hold its address.
    FUZZ_CHECK((uintptr_t)Arena + CONTEXT_ARENA_SIZE <= 0x100000000ull, "arena above 4 GiB");
    FuzzPoison(Arena, CONTEXT_ARENA_SIZE);
    gContext = (uint8_t *)Arena + CONTEXT_ARENA_OFFSET;
    // Only these fields are the code's to touch.
    FuzzUnpoison(gContext + CONTEXT_SEGMENT_BASE_HIGH_OFFSET, 4 * CONTEXT_SEGMENT_COUNT);
    FuzzUnpoison(gContext + CONTEXT_SEGMENT_BASE_LOW_OFFSET, 4 * CONTEXT_SEGMENT_COUNT);
    FuzzUnpoison(gContext + CONTEXT_CSR_TOPOLOGY_OFFSET, CSR_TOPOLOGY_BYTES);
    FuzzUnpoison(gContext + CONTEXT_CSR_CACHE_LOCATION_OFFSET, CSR_CACHE_BYTES);
  }
  return gContext;
}

void Put32(uint8_t *At, uint32_t Value) { std::memcpy(At, &Value, 4); }

UINT64 EFIAPI PcdGet64(UINTN Token) {
  FUZZ_CHECK(Token == PLATFORM_TOKEN_PCIE_BASE, "64-bit token %lu read", (unsigned long)Token);
  gTokenReads++;
  return gPlatform.PcieBase;
}

VOID *EFIAPI PcdGetPtr(UINTN Token) {
  FUZZ_CHECK(Token == PLATFORM_TOKEN_SEGMENT_TABLE, "pointer token %lu read", (unsigned long)Token);
  gTokenReads++;
  return gPlatform.TablePresent ? gTable : nullptr;
}

// Only the two slots the module reads; every other one stays null.
PCD_PPI MakePcdPpi() {
  PCD_PPI Ppi = {};
  Ppi.Get64 = PcdGet64;
  Ppi.GetPtr = PcdGetPtr;
  return Ppi;
}
PCD_PPI gPcdPpi = MakePcdPpi();

EFI_STATUS EFIAPI LocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR **, VOID **Ppi) {
  if (!CompareGuid(Guid, &gPcdPpiGuid) || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  *Ppi = &gPcdPpi;
  return EFI_SUCCESS;
}

EFI_PEI_SERVICES gServices;
CONST EFI_PEI_SERVICES *gServicesPointer = &gServices;
}  // namespace

PEI_FUZZ_RUN::PEI_FUZZ_RUN() { SimDebugConsoleClear(); }

PEI_FUZZ_RUN::~PEI_FUZZ_RUN() {
  std::free(gTable);
  gTable = nullptr;
  SimDebugConsoleClear();
}

// The input is read in this order: a flags byte (bit 0 asks for a context, bit 1 drops the table),
// a low and a high U32 per segment, the entry count, the length mode, an optional length, the
// entry bases, then TOKEN_PCIE_BASE.
PEI_FUZZ_PLATFORM ReadPeiPlatform(FuzzInput &Input) {
  gServices.LocatePpi = LocatePpi;
  SimSetPeiServicesTablePointer(&gServicesPointer);
  gTokenReads = 0;

  PEI_FUZZ_PLATFORM P = {};
  uint8_t Flags = Input.U8();
  P.HasContext = (Flags & 1) != 0;
  P.TablePresent = (Flags & 2) == 0;
  uint8_t *Ctx = Context();
  P.Context = P.HasContext ? (uint32_t)(uintptr_t)Ctx : 0;
  for (unsigned Segment = 0; Segment < CONTEXT_SEGMENT_COUNT; Segment++) {
    uint32_t Low = Input.U32();
    uint32_t High = Input.U32();
    P.ContextBase[Segment] = (uint64_t)High << 32 | Low;
    // The bases are written whether or not HasContext is set; without it, Context is 0.
    Put32(Ctx + CONTEXT_SEGMENT_BASE_LOW_OFFSET + 4 * Segment, Low);
    Put32(Ctx + CONTEXT_SEGMENT_BASE_HIGH_OFFSET + 4 * Segment, High);
  }

  // The table holds 16 + 16 * entries bytes; its Length claims no more.
  P.TableEntries = Input.U8() % (MAX_TABLE_ENTRIES + 1);
  uint32_t Size = (uint32_t)(sizeof(SEGMENT_TABLE_HEADER) + P.TableEntries * 16);
  uint8_t LengthMode = Input.U8() % 4;
  // Mode 0 gives 0 and mode 1 the full Size. Modes 2 and 3 reduce the input modulo Size + 1: with
  // Size 64 and an input of 100, 100 % 65 = 35.
  uint32_t Length = LengthMode == 0 ? 0 : LengthMode == 1 ? Size : Input.U32() % (Size + 1);
  P.TableLength = Length;
  std::free(gTable);
  // calloc leaves every byte the loop does not set at zero.
  gTable = (uint8_t *)std::calloc(1, Size);
  Put32(gTable, SEGMENT_TABLE_SIGNATURE);
  Put32(gTable + 4, Length);
  for (unsigned Entry = 0; Entry < P.TableEntries; Entry++) {
    P.TableBase[Entry] = Input.U64();
    std::memcpy(gTable + 16 + 16 * Entry, &P.TableBase[Entry], 8);
    gTable[16 + 16 * Entry + 8] = (uint8_t)Entry;
    gTable[16 + 16 * Entry + 11] = 0xFF;
  }
  P.PcieBase = Input.U64();
  gPlatform = P;
  return P;
}

void ReadCsrContext(FuzzInput &Input, const PEI_FUZZ_PLATFORM &Platform) {
  uint8_t *Ctx = Context();
  std::vector<uint8_t> Topology = Input.Bytes(CSR_TOPOLOGY_BYTES);
  std::memcpy(Ctx + CONTEXT_CSR_TOPOLOGY_OFFSET, Topology.data(), CSR_TOPOLOGY_BYTES);
  std::vector<uint8_t> Cache = Input.Bytes(CSR_CACHE_BYTES);
  std::memcpy(Ctx + CONTEXT_CSR_CACHE_LOCATION_OFFSET, Cache.data(), CSR_CACHE_BYTES);
  (void)Platform;
}

bool ExpectedSegmentBase(const PEI_FUZZ_PLATFORM &P, uint32_t Segment, uint64_t *Base) {
  uint64_t Value;
  if (P.HasContext) {
    if (Segment >= CONTEXT_SEGMENT_COUNT) {
      return false;
    }
    Value = P.ContextBase[Segment];
  } else if (P.TablePresent && P.TableLength != 0) {
    // Entries are counted from the claimed Length, not from TableEntries. A Length of 40 gives (40
    // - 16) / 16 = 1, and anything under 16 gives none.
    uint32_t Entries = P.TableLength < 16 ? 0 : (P.TableLength - 16) / 16;
    if (Segment >= Entries) {
      return false;
    }
    Value = P.TableBase[Segment];
  } else {
    if (Segment >= 8) {
      return false;
    }
    // In the built-in default there are eight segments, and only segment 0 has a base of its own.
    Value = Segment == 0 ? 0x80000000ull : 0;
  }
  if (Value == 0) {
    // For example, a zero base with a PcieBase of 0x1C0000000 becomes 0xC0000000.
    Value = (uint32_t)P.PcieBase;
  }
  // A base above 4 GiB can only come from the context or the table, since the PcieBase fallback is
  // cut to 32 bits.
  if (Value == 0 || Value > 0xFFFFFFFFull) {
    return false;
  }
  *Base = Value;
  return true;
}

REGISTER_ADDRESS ReadRegisterAddress(FuzzInput &Input, const PEI_FUZZ_PLATFORM &Platform) {
  REGISTER_ADDRESS Record;
  Record.Location = Input.U32();
  Record.SegmentNumber = Input.U16();
  Record.ElementCount = Input.U16();
  Record.AccessFlags = Input.U32();
  Record.Context = Platform.Context;
  return Record;
}

unsigned PeiTokenReads() { return gTokenReads; }

const uint8_t *PeiSegmentTable(size_t *Size) {
  *Size = sizeof(SEGMENT_TABLE_HEADER) + gPlatform.TableEntries * 16;
  return gPlatform.TablePresent ? gTable : nullptr;
}

uint8_t *PeiContextBytes() { return Context(); }
