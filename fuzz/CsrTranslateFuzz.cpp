// The CSR resolve with any record, topology, cache and segment sources.
// Every outcome is an address inside the socket's configuration window at
// the bus, device and function the box rules give (or the platform's cached
// page), or a refusal with exactly one of the system's messages and no
// address. The topology is never written; the cache only by a translation.
#include <cstdio>
#include <cstring>
#include <string>

#include "CsrModel.h"
#include "FuzzCommon.h"
#include "PeiPlatform.h"
#include "Unaligned.h"
#include "register_access/RegisterAccess.h"
#include "test/sim/DebugConsoleSim.h"
#include "test/sim/SimPlatform.h"

namespace {
// Holds the four fields of the context's one-entry translation cache, so snapshots taken before
// and after a resolve can be compared.
struct CACHE {
  uint32_t Location, Instance, Page;
  uint8_t Enable;
};

// Read with ReadUnaligned32, so the cache offsets inside the context need not be 4-byte aligned.
CACHE ReadCache(const uint8_t *Ctx) {
  return {ReadUnaligned32(Ctx + CONTEXT_CSR_CACHE_LOCATION_OFFSET),
          ReadUnaligned32(Ctx + CONTEXT_CSR_CACHE_INSTANCE_OFFSET),
          ReadUnaligned32(Ctx + CONTEXT_CSR_CACHE_PAGE_OFFSET),
          Ctx[CONTEXT_CSR_CACHE_ENABLE_OFFSET]};
}

bool SameCache(const CACHE &A, const CACHE &B) {
  return A.Location == B.Location && A.Instance == B.Instance && A.Page == B.Page &&
         A.Enable == B.Enable;
}

// One console write, and it is one of the system's messages.
void CheckOneSystemMessage(const char *What) {
  // Exactly one console write is expected for a refusal, and it must match some format in
  // gCsrMessages, walked up to its null entry.
  const std::vector<std::string> &Writes = SimDebugConsoleWrites();
  FUZZ_CHECK(Writes.size() == 1, "refusal of %s wrote %zu messages", What, Writes.size());
  for (const char *const *Message = gCsrMessages; *Message != nullptr; Message++) {
    if (FuzzMatchesFormat(Writes[0], *Message)) {
      return;
    }
  }
  FuzzFail("refusal with a message the system does not have: \"%s\"", Writes[0].c_str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  PEI_FUZZ_RUN Run;
  SimPlatform Sim;  // resolving touches no hardware
  PEI_FUZZ_PLATFORM Platform = ReadPeiPlatform(Input);
  ReadCsrContext(Input, Platform);

  REGISTER_ADDRESS Record = ReadRegisterAddress(Input, Platform);
  // The low byte is forced to the CSR class, so every input reaches the CSR resolve whatever flags
  // it chose.
  Record.AccessFlags = (Record.AccessFlags & ~0xFFu) | REGISTER_CLASS_CSR;
  // Keeps the record as handed in; the resolve rewrites Record in place, and later checks compare
  // against this copy.
  const REGISTER_ADDRESS Before = Record;

  const uint8_t *Ctx = (const uint8_t *)(uintptr_t)Platform.Context;
  // Zeroed so the no-context path has defined values; they are compared only when Ctx is set.
  CSR_TOPOLOGY Topology = {};
  CACHE CacheBefore = {};
  if (Ctx != nullptr) {
    std::memcpy(&Topology, Ctx + CONTEXT_CSR_TOPOLOGY_OFFSET, sizeof(Topology));
    CacheBefore = ReadCache(Ctx);
  }

  // A sentinel: every refusal must leave Result at this value, so any write to it on failure is
  // caught.
  UINTN Result = 0x5A5A5A5A;
  EFI_STATUS Status = ResolveCsrRegister(0, 0, &Record, &Result);
  FUZZ_CHECK(Sim.Trace().empty(), "the CSR resolve touched hardware");

  // The record: remapped only with a context, width code from the CSR width.
  uint32_t Location = Before.Location;
  // The remap applies only with a context; without one the record must keep bit 15 and its low
  // half.
  if (Ctx != nullptr && (Location & CSR_REMAP_FLAG) != 0) {
    Location &= 0xFFFF0000u;
  }
  // Flag bits 8..11 are replaced by location bits 13..14. For example, a location ending in 0x6000
  // gives (0x6000 >> 13) & 3 = 3. A remapped location always gives 0.
  uint32_t Flags = (Before.AccessFlags & ~0xF00u) | (((Location >> 13) & 3) << 8);
  FUZZ_CHECK(Record.Location == Location && Record.AccessFlags == Flags &&
                 Record.SegmentNumber == Before.SegmentNumber &&
                 Record.ElementCount == Before.ElementCount && Record.Context == Before.Context,
             "record rewritten wrongly: location 0x%x flags 0x%x", Record.Location,
             Record.AccessFlags);

  if (Ctx == nullptr) {
    // No topology to translate with: refused with a status, no address.
    FUZZ_CHECK(EFI_ERROR(Status) && Result == 0x5A5A5A5A, "a record without context resolved");
    return 0;
  }
  FUZZ_CHECK(std::memcmp(&Topology, Ctx + CONTEXT_CSR_TOPOLOGY_OFFSET, sizeof(Topology)) == 0,
             "the topology was written");

  uint32_t Offset = Location & 0xFFF;
  uint32_t PageKey = Location & 0xFFFFF000u;
  uint32_t InstanceKey = (uint32_t)Before.SegmentNumber | (uint32_t)Before.ElementCount << 16;
  CACHE CacheAfter = ReadCache(Ctx);
  // The hit is judged from the snapshot taken before the call, so a resolve that refilled the
  // cache itself cannot pass as a hit.
  if (CacheBefore.Enable != 0 && CacheBefore.Location == PageKey &&
      CacheBefore.Instance == InstanceKey) {
    FUZZ_CHECK(Status == EFI_SUCCESS && Result == ((CacheBefore.Page & 0xFFFFF000u) | Offset),
               "cache hit answered 0x%llx", (unsigned long long)Result);
    FUZZ_CHECK(SameCache(CacheBefore, CacheAfter), "a cache hit changed the cache");
    FUZZ_CHECK(SimDebugConsoleWrites().empty(), "a cache hit wrote a message");
    return 0;
  }

  unsigned Socket = Before.SegmentNumber >> 8;
  CSR_MODEL_RESULT Model = ModelCsrLocation(Topology, Socket, Location >> 24,
                                            Before.SegmentNumber & 0xFF, (Location >> 16) & 0xFF);
  uint64_t Base = 0;
  uint64_t Expected = 0;
  // A record is addressable only if the model accepts it, the socket has a segment base, and the
  // sum fits in 32 bits, the same three tests ExpectCsrAddress makes.
  bool Addressable = Model.Valid && ExpectedSegmentBase(Platform, Socket, &Base);
  if (Addressable) {
    Expected =
        Base + ((uint64_t)Model.Bus << 20 | Model.Device << 15 | Model.Function << 12 | Offset);
    Addressable = Expected <= 0xFFFFFFFFull;
  }
  if (!Addressable) {
    FUZZ_CHECK(EFI_ERROR(Status) && Result == 0x5A5A5A5A,
               "a record that names no register resolved to 0x%llx", (unsigned long long)Result);
    FUZZ_CHECK(SameCache(CacheBefore, CacheAfter), "a refusal changed the cache");
    char What[96];
    // The note in parentheses says which test failed; it is used only in the failure message.
    std::snprintf(What, sizeof(What), "box %u instance %u block %u socket %u (%s)", Location >> 24,
                  Before.SegmentNumber & 0xFF, (Location >> 16) & 0xFF, Socket,
                  Model.Valid ? "no usable segment base" : "no such register");
    CheckOneSystemMessage(What);
    return 0;
  }
  FUZZ_CHECK(Status == EFI_SUCCESS && Result == Expected,
             "box %u instance %u block %u socket %u: status 0x%llx address 0x%llx, expected 0x%llx",
             Location >> 24, Before.SegmentNumber & 0xFF, (Location >> 16) & 0xFF, Socket,
             (unsigned long long)Status, (unsigned long long)Result, (unsigned long long)Expected);
  FUZZ_CHECK(SimDebugConsoleWrites().empty(), "a translation wrote a message");
  // After a translation, the cache must hold this record's page key, its instance key and the
  // translated page, with Enable unchanged, whether the cache was enabled or not.
  FUZZ_CHECK(CacheAfter.Location == PageKey && CacheAfter.Instance == InstanceKey &&
                 CacheAfter.Page == (uint32_t)(Expected & 0xFFFFF000u) &&
                 CacheAfter.Enable == CacheBefore.Enable,
             "cache not refilled with the translated page");
  return 0;
}
