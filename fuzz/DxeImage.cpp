/*
 * Prepares the emulated DXE image for each input. The image is created once, and each call to
 * DxeImageBegin resets it. It then builds three stub tables in the image's memory for boot
 * services, register access and the configuration database, and points the module's three globals
 * at them. Unlisted slots lead to a stub that fails the run, and listed stubs forward to the
 * harness's own protocols, copying arguments in and out of image memory.
 */
#include "DxeImage.h"

#include <cstring>

#include "test/sim/SimPlatform.h"

namespace {
constexpr uint64_t kDxeLoadAddress = IMAGE_PRIVATE_BASE + 0x141000;
constexpr uint64_t kEfiNotFound = 0x800000000000000Eull;

uint64_t gBootServices = 0, gRegisterAccess = 0, gPcd = 0;

// Every unlisted table slot points here: the run is marked failed, and the image sees
// EFI_NOT_FOUND if Failed returns.
uint64_t Unexpected(FUZZ_IMAGE &Image) {
  Image.Failed("the image called a service the harness does not offer");
  return kEfiNotFound;
}

// A table of Slots pointers, every slot the unexpected stub except the
// listed ones.
uint64_t StubTable(FUZZ_IMAGE &Image, size_t Bytes, uint64_t Unlisted,
                   std::initializer_list<std::pair<size_t, uint64_t>> Slots) {
  uint64_t Table = Image.Allocate(Bytes, 16);
  // Only whole 8-byte slots are filled: a 20-byte table gets slots at 0 and 8, and its last 4
  // bytes stay as allocated.
  for (size_t Offset = 0; Offset + 8 <= Bytes; Offset += 8) {
    Image.WritePointer(Table + Offset, Unlisted);
  }
  // Listed slots overwrite the fill, so of two entries with the same offset the later one wins.
  for (const auto &Slot : Slots) {
    Image.WritePointer(Table + Slot.first, Slot.second);
  }
  return Table;
}
}  // namespace

FUZZ_IMAGE &DxeImage() {
  static FUZZ_IMAGE *Image =
      new FUZZ_IMAGE("TarnelDxeDriver", IMAGE_ARCH::X64, kDxeLoadAddress, false);
  return *Image;
}

void DxeImageBegin(FUZZ_IMAGE &Image) {
  Image.Reset();
  static uint64_t StubUnexpected = 0, StubCopyMem = 0, StubResolve = 0, StubGet32 = 0,
                  StubGet64 = 0;
  // Zero marks the first call: stubs are registered once and their addresses reused for later
  // inputs, while the tables are rebuilt after every Reset.
  if (StubUnexpected == 0) {
    StubUnexpected = Image.Stub("unlisted service", Unexpected);
    // CopyMem reads device memory through the platform, as the harness's
    // own does; into the image's memory.
    StubCopyMem = Image.Stub("CopyMem", [](FUZZ_IMAGE &I) -> uint64_t {
      uint64_t To = I.Argument(0), From = I.Argument(1), Length = I.Argument(2);
      for (uint64_t Index = 0; Index < Length; Index++) {
        // Sources inside the image's private memory are read from the image; any other goes to the
        // simulated platform, so an unmapped read faults as the host build's CopyMem does.
        uint8_t Byte = FUZZ_IMAGE::InPrivate(From + Index, 1)
                           ? [&] {
                               uint8_t Value;
                               I.Read(From + Index, &Value, 1);
                               return Value;
                             }()
                           : (uint8_t)SimPlatform::Current()->Read(From + Index, 1);
        I.Write(To + Index, &Byte, 1);
      }
      return 0;
    });
    StubResolve = Image.Stub("ResolveRegisterAddress", [](FUZZ_IMAGE &I) -> uint64_t {
      REGISTER_ADDRESS Record;
      uint64_t At = I.Argument(0);
      // The record is copied out, resolved, then written back so any change the resolver makes
      // reaches the image.
      I.Read(At, &Record, sizeof(Record));
      uint64_t Result = DxeFuzzRegisterAccess()->ResolveRegisterAddress(&Record);
      I.Write(At, &Record, sizeof(Record));
      return Result;
    });
    StubGet32 = Image.Stub(
        "PcdGet32", [](FUZZ_IMAGE &I) -> uint64_t { return DxeFuzzPcd()->Get32(I.Argument(0)); });
    StubGet64 = Image.Stub(
        "PcdGet64", [](FUZZ_IMAGE &I) -> uint64_t { return DxeFuzzPcd()->Get64(I.Argument(0)); });
  }
  gBootServices = StubTable(Image, sizeof(EFI_BOOT_SERVICES), StubUnexpected,
                            {{offsetof(EFI_BOOT_SERVICES, CopyMem), StubCopyMem}});
  gRegisterAccess =
      StubTable(Image, sizeof(REGISTER_ACCESS_PROTOCOL), StubUnexpected,
                {{offsetof(REGISTER_ACCESS_PROTOCOL, ResolveRegisterAddress), StubResolve}});
  gPcd = StubTable(
      Image, sizeof(PCD_PROTOCOL), StubUnexpected,
      {{offsetof(PCD_PROTOCOL, Get32), StubGet32}, {offsetof(PCD_PROTOCOL, Get64), StubGet64}});
  // Binds the image's module globals to this input's tables.
  Image.WritePointer(Image.Symbol("mBootServices"), gBootServices);
  Image.WritePointer(Image.Symbol("mRegisterAccess"), gRegisterAccess);
  Image.WritePointer(Image.Symbol("mPcdProtocol"), gPcd);
}

uint64_t DxeImageBootServices() { return gBootServices; }
uint64_t DxeImageRegisterAccess() { return gRegisterAccess; }
uint64_t DxeImagePcd() { return gPcd; }
