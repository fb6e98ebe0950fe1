/*
 * Runs the IA32 PEI image in the emulator against a copy of the platform the host build has just
 * used. PeiImage loads the image once and allows its stores only into the context fields and two
 * classification caches. PeiImageBegin then resets it for each input, writes back the context
 * fields saved before the host run, and builds the services table, the IDT slot that leads to it,
 * the PCD PPI and a copy of the segment table in image memory. The stubs are captureless lambdas
 * made on the first call, so they reach this input's values through the globals PeiImageBegin
 * sets.
 */
#include "PeiImage.h"

#include <TarnelTokens.h>

#include <cstring>

#include "SiliconContext.h"
#include "UefiPei.h"
#include "platform/PcdPei.h"
#include "test/BoardFacts.h"

namespace {
// Somewhere past the context arena, off the link base of 0, page aligned.
constexpr uint64_t kPeiLoadAddress = IMAGE_PRIVATE_BASE + 0x123000;
// IA32 layouts: the services table's header and pointer slots, the PCD PPI.
constexpr uint64_t kServicesSlots = 29;
// Each table is an array of 4-byte IA32 pointers. The services slots follow a 24-byte header, so
// LocatePpi sits at byte 32. The PPI has no header, so Get64 sits at byte 16 and GetPtr at byte
// 20.
constexpr uint64_t kLocatePpiSlot = 2;
constexpr uint64_t kPcdSlots = 36;
constexpr uint64_t kPcdGet64Slot = 4;
constexpr uint64_t kPcdGetPtrSlot = 5;
// EFI_NOT_FOUND in the 32-bit status width of an IA32 image.
constexpr uint32_t kEfiNotFound = 0x8000000Eu;

// The context fields, as (offset, size).
const std::pair<uint32_t, uint32_t> kFields[] = {
    {CONTEXT_SEGMENT_BASE_HIGH_OFFSET, 4 * CONTEXT_SEGMENT_COUNT},
    {CONTEXT_SEGMENT_BASE_LOW_OFFSET, 4 * CONTEXT_SEGMENT_COUNT},
    {CONTEXT_CSR_TOPOLOGY_OFFSET, sizeof(CSR_TOPOLOGY)},
    {CONTEXT_CSR_CACHE_LOCATION_OFFSET,
     CONTEXT_CSR_CACHE_ENABLE_OFFSET + 1 - CONTEXT_CSR_CACHE_LOCATION_OFFSET},
};

unsigned gImageTokenReads = 0;
uint64_t gPcdPpi = 0;
uint64_t gServices = 0, gServicesPointer = 0;
uint64_t gTable = 0;
uint64_t gPcieBase = 0;

// Marks the run failed but still hands the image an error status, so it can return.
uint64_t Unexpected(FUZZ_IMAGE &Image, const char *What) {
  Image.Failed(std::string("the image called ") + What);
  return kEfiNotFound;
}
}  // namespace

FUZZ_IMAGE &PeiImage() {
  static FUZZ_IMAGE *Image = [] {
    auto *Machine = new FUZZ_IMAGE("TarnelPeiDriver", IMAGE_ARCH::Ia32, kPeiLoadAddress, true);
    Machine->MapArena();
    uint8_t *Context = PeiContextBytes();
    for (const auto &Field : kFields) {
      // Stores are allowed into the same field ranges that PeiPlatform unpoisons on the host side.
      Machine->AllowArenaStores((uint64_t)(uintptr_t)Context + Field.first, Field.second);
    }
    // The two PCH classification caches: stored into by design, lost in
    // flash; the module classifies again when it finds them unset.
    Machine->AllowLostStore(Machine->Symbol("mPchFamily"), 4);
    Machine->AllowLostStore(Machine->Symbol("mPchClass"), 4);
    return Machine;
  }();
  return *Image;
}

std::vector<uint8_t> PeiContextFields(const uint8_t *Context) {
  std::vector<uint8_t> Bytes;
  for (const auto &Field : kFields) {
    Bytes.insert(Bytes.end(), Context + Field.first, Context + Field.first + Field.second);
  }
  return Bytes;
}

// The host's context address serves as the image address too, since both builds keep the context
// at one fixed place. The result has PeiContextFields' layout, so the two line up byte for byte.
std::vector<uint8_t> PeiImageContextFields(FUZZ_IMAGE &Image) {
  std::vector<uint8_t> Bytes;
  uint64_t Context = (uint64_t)(uintptr_t)PeiContextBytes();
  for (const auto &Field : kFields) {
    std::vector<uint8_t> Part(Field.second);
    Image.Read(Context + Field.first, Part.data(), Part.size());
    Bytes.insert(Bytes.end(), Part.begin(), Part.end());
  }
  return Bytes;
}

void PeiImageBegin(FUZZ_IMAGE &Image, const PEI_FUZZ_PLATFORM &Platform,
                   const std::vector<uint8_t> &Saved) {
  Image.Reset();
  gPcieBase = Platform.PcieBase;
  gImageTokenReads = 0;
  uint64_t Context = (uint64_t)(uintptr_t)PeiContextBytes();
  size_t At = 0;
  for (const auto &Field : kFields) {
    // Saved must hold the fields in kFields order, as PeiContextFields returns them. This puts
    // back the context as it was before the host run.
    Image.Write(Context + Field.first, &Saved[At], Field.second);
    At += Field.second;
  }

  // The services table, the pointer to it below the IDT base.
  static uint64_t StubUnexpected = 0, StubLocatePpi = 0, StubGet64 = 0, StubGetPtr = 0;
  // Zero means the stubs are not made yet. They are made on the first input and reused by every
  // later one.
  if (StubUnexpected == 0) {
    StubUnexpected = Image.Stub("unlisted service", [](FUZZ_IMAGE &I) {
      return Unexpected(I, "a service the platform does not offer");
    });
    StubLocatePpi = Image.Stub("LocatePpi", [](FUZZ_IMAGE &I) -> uint64_t {
      EFI_GUID Guid;
      I.Read(I.Argument(1), &Guid, sizeof(Guid));
      // The arguments follow LocatePpi's order (services, GUID, instance, descriptor, PPI). As on
      // the host, only instance 0 of the PCD PPI is found.
      if (!CompareGuid(&Guid, &gPcdPpiGuid) || I.Argument(2) != 0) {
        return kEfiNotFound;
      }
      I.WritePointer(I.Argument(4), gPcdPpi);
      return 0;
    });
    StubGet64 = Image.Stub("PcdGet64", [](FUZZ_IMAGE &I) -> uint64_t {
      uint64_t Token = I.Argument(0);
      FUZZ_CHECK(Token == PLATFORM_TOKEN_PCIE_BASE, "image: 64-bit token %llu read",
                 (unsigned long long)Token);
      gImageTokenReads++;
      return gPcieBase;
    });
    StubGetPtr = Image.Stub("PcdGetPtr", [](FUZZ_IMAGE &I) -> uint64_t {
      uint64_t Token = I.Argument(0);
      FUZZ_CHECK(Token == PLATFORM_TOKEN_SEGMENT_TABLE, "image: pointer token %llu read",
                 (unsigned long long)Token);
      gImageTokenReads++;
      return gTable;
    });
  }
  uint64_t Services = Image.Allocate(24 + 4 * kServicesSlots);
  for (uint64_t Slot = 0; Slot < kServicesSlots; Slot++) {
    Image.WritePointer(Services + 24 + 4 * Slot,
                       Slot == kLocatePpiSlot ? StubLocatePpi : StubUnexpected);
  }
  uint64_t ServicesPointer = Image.Allocate(4);
  Image.WritePointer(ServicesPointer, Services);
  gServices = Services;
  gServicesPointer = ServicesPointer;
  // The block holds 8 bytes before the IDT and 0x800 bytes for its 256 eight-byte gates. The
  // services pointer's address goes in the 4 bytes just below the IDT base, where IA32 PEI reads
  // it.
  uint64_t Idt = Image.Allocate(0x808, 8) + 8;
  Image.WritePointer(Idt - 4, ServicesPointer);
  Image.SetIdtBase(Idt);
  gPcdPpi = Image.Allocate(4 * kPcdSlots);
  for (uint64_t Slot = 0; Slot < kPcdSlots; Slot++) {
    uint64_t Stub = Slot == kPcdGet64Slot    ? StubGet64
                    : Slot == kPcdGetPtrSlot ? StubGetPtr
                                             : StubUnexpected;
    Image.WritePointer(gPcdPpi + 4 * Slot, Stub);
  }
  size_t TableSize = 0;
  const uint8_t *Table = PeiSegmentTable(&TableSize);
  // With no table, gTable stays 0 and GetPtr hands the image null, as the host's PcdGetPtr does.
  gTable = 0;
  if (Table != nullptr) {
    gTable = Image.Allocate(TableSize);
    Image.Write(gTable, Table, TableSize);
  }
}

unsigned PeiImageTokenReads() { return gImageTokenReads; }
uint64_t PeiImageServices() { return gServices; }
uint64_t PeiImageServicesPointer() { return gServicesPointer; }
uint64_t PeiImagePcdPpi() { return gPcdPpi; }
