/*
 * Loads a PE/COFF firmware image into a Unicorn x86 emulator, relocates it to its load address,
 * takes symbol RVAs from its map file, and runs its functions with a hand-built x64 or IA32 call
 * frame. Everything outside the private block is mapped as MMIO. The memory hook hands each access
 * whole to the current SimPlatform, and the MMIO read callback replays the value that access
 * returned. Stub slots run host handlers when the image calls them. Hooks record the first fault
 * in mFault, which Call reports. The free functions compare a host run with an image run.
 */
#include "ImageMachine.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "FuzzCommon.h"
#include "test/sim/DebugConsoleSim.h"
#include "test/sim/SimPlatform.h"

namespace {
// The private block: context arena, image, stack, stubs, IDT, scratch.
constexpr uint64_t kImageRegion = IMAGE_PRIVATE_BASE + 0x100000;
// Load fails the run if the image would end past this.
constexpr uint64_t kImageRegionEnd = IMAGE_PRIVATE_BASE + 0x200000;
// The stack begins right after the image region; Call builds each frame 0x100 bytes below its top.
constexpr uint64_t kStackBase = IMAGE_PRIVATE_BASE + 0x200000;
constexpr uint64_t kStackSize = 0x40000;
// One page of 16-byte stub slots. Slots below the return address at 0xFF0 give 0xFF0 / 16 = 255
// stubs, the limit checked in Stub.
constexpr uint64_t kStubPage = IMAGE_PRIVATE_BASE + 0x240000;
constexpr uint64_t kStubSpacing = 16;
// Where a call returns to: the emulation stops there.
constexpr uint64_t kReturnAddress = kStubPage + 0xFF0;
// SetIdtBase sets a limit of 0x7FF with the base it is given.
constexpr uint64_t kIdtPage = IMAGE_PRIVATE_BASE + 0x250000;
constexpr uint64_t kScratchBase = IMAGE_PRIVATE_BASE + 0x260000;
// Scratch runs to the end of the private block, so its size follows IMAGE_PRIVATE_SIZE; Allocate
// hands it out.
constexpr uint64_t kScratchSize = IMAGE_PRIVATE_BASE + IMAGE_PRIVATE_SIZE - kScratchBase;
constexpr uint64_t kPrivateEnd = IMAGE_PRIVATE_BASE + IMAGE_PRIVATE_SIZE;

// Every hook is registered with this as its user pointer, and this turns that pointer back into
// the machine.
FUZZ_IMAGE &Machine(void *User) { return *static_cast<FUZZ_IMAGE *>(User); }

// Any emulator error fails the run at once, naming the step.
void Check(uc_err Error, const char *What) {
  FUZZ_CHECK(Error == UC_ERR_OK, "emulator: %s: %s", What, uc_strerror(Error));
}

// Bounds-checked, so a truncated file or a bad offset fails the run instead of reading past the
// vector.
uint32_t Get32(const std::vector<uint8_t> &Bytes, size_t At) {
  FUZZ_CHECK(At + 4 <= Bytes.size(), "image truncated at 0x%zx", At);
  uint32_t Value;
  std::memcpy(&Value, &Bytes[At], 4);
  return Value;
}
uint16_t Get16(const std::vector<uint8_t> &Bytes, size_t At) {
  FUZZ_CHECK(At + 2 <= Bytes.size(), "image truncated at 0x%zx", At);
  uint16_t Value;
  std::memcpy(&Value, &Bytes[At], 2);
  return Value;
}

// ---- Hooks ----
void OnHardware(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t Value,
                void *User) {
  // For addresses outside the private block this runs before the MMIO callbacks. It does the
  // platform access once for the whole access.
  Machine(User).HandleHardware(Type == UC_MEM_WRITE, Address, Size, Value);
}

// Unicorn passes offsets from the start of the mapping, so the base carried in the pair restores
// the absolute address.
uint64_t OnMmioRead(uc_engine *, uint64_t Offset, unsigned Size, void *User) {
  auto *Region = static_cast<std::pair<FUZZ_IMAGE *, uint64_t> *>(User);
  return Region->first->HardwareRead(Region->second + Offset, Size);
}

void OnMmioWrite(uc_engine *, uint64_t, unsigned, uint64_t, void *) {
  // The write was handed to the platform whole, by the memory hook.
}

// A code hook over the whole stub page, so it fires before the ret in a stub slot and at the
// return address.
void OnStub(uc_engine *, uint64_t Address, uint32_t, void *User) {
  Machine(User).HandleStub(Address);
}

// Registered only over the image's pages. It fires on a store to a page mapped without write
// permission, which means a flash image.
bool OnImageStore(uc_engine *, uc_mem_type, uint64_t Address, int Size, int64_t Value, void *User) {
  return Machine(User).HandleImageStore(Address, Size, Value);
}

// Registered only for loaded (non-flash) images, whose pages are mapped writable.
void OnLoadedImageStore(uc_engine *, uc_mem_type, uint64_t Address, int Size, int64_t, void *User) {
  Machine(User).HandleLoadedImageStore(Address, Size);
}

void OnArenaStore(uc_engine *, uc_mem_type, uint64_t Address, int Size, int64_t, void *User) {
  Machine(User).HandleArenaStore(Address, Size);
}

// The text is recorded before returning false, so Call reports it rather than the emulator's
// generic error.
bool OnInvalid(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
  char Text[128];
  std::snprintf(Text, sizeof(Text), "invalid memory access (type %d) at 0x%llx, %d bytes",
                (int)Type, (unsigned long long)Address, Size);
  Machine(User).Failed(Text);
  return false;
}

// Any interrupt or exception ends the run, reporting the vector and the PC.
void OnInterrupt(uc_engine *Uc, uint32_t Number, void *User) {
  uint64_t Pc = 0;
  uc_reg_read(Uc, Machine(User).Is64() ? UC_X86_REG_RIP : UC_X86_REG_EIP, &Pc);
  char Text[96];
  std::snprintf(Text, sizeof(Text), "interrupt %u at 0x%llx", Number, (unsigned long long)Pc);
  Machine(User).Failed(Text);
  uc_emu_stop(Uc);
}

// Out accepts only byte writes to port 0xE9; every other OUT fails the run.
void OnOut(uc_engine *, uint32_t Port, int Size, uint32_t Value, void *User) {
  Machine(User).Out((uint16_t)Port, (unsigned)Size, Value);
}

// Any IN fails the run; the all-ones value is returned as the emulation stops.
uint32_t OnIn(uc_engine *Uc, uint32_t Port, int, void *User) {
  char Text[64];
  std::snprintf(Text, sizeof(Text), "I/O port read 0x%x", Port);
  Machine(User).Failed(Text);
  uc_emu_stop(Uc);
  return 0xFFFFFFFF;
}

// The plain name of a map symbol: ?Name@... or _Name (IA32 C) or Name.
std::string PlainName(const std::string &Decorated, bool Ia32) {
  // For example "?Foo@@YAXXZ" gives "Foo", and on IA32 "_Foo" gives "Foo". A '?' name with no '@'
  // keeps everything after the '?', and x64 names without '?' come back unchanged.
  if (!Decorated.empty() && Decorated[0] == '?') {
    size_t End = Decorated.find('@');
    return Decorated.substr(1, End == std::string::npos ? std::string::npos : End - 1);
  }
  if (Ia32 && !Decorated.empty() && Decorated[0] == '_') {
    return Decorated.substr(1);
  }
  return Decorated;
}
}  // namespace

// The environment variable overrides the default build directory.
std::string ImageFirmwareDirectory() {
  const char *Directory = std::getenv("TARNEL_FIRMWARE_DIR");
  return Directory != nullptr ? Directory : TARNEL_SOURCE_DIR "/build/firmware";
}

// Maps a 32-bit status onto 64-bit encoding by moving bit 31 to bit 63. For example 0x80000003
// becomes 0x8000000000000003, while 0x2 stays 0x2. 64-bit images pass through unchanged.
uint64_t ImageStatusOnHost(const FUZZ_IMAGE &Image, uint64_t Status) {
  if (Image.Is64()) {
    return Status;
  }
  Status &= 0xFFFFFFFFull;
  return (Status & 0x80000000ull) != 0 ? (Status & 0x7FFFFFFFull) | (1ull << 63) : Status;
}

// A zero size counts as one byte, so an empty access at the block's base still counts. The test is
// an overlap of [Address, End) with the block.
bool FUZZ_IMAGE::InPrivate(uint64_t Address, uint64_t Size) {
  uint64_t End = Address + (Size == 0 ? 1 : Size);
  return End > IMAGE_PRIVATE_BASE && Address < kPrivateEnd;
}

// The order matters: Load maps the image and sets mImageSize, which the store hooks' ranges need.
// Reset at the end writes the image bytes for the first time.
FUZZ_IMAGE::FUZZ_IMAGE(const char *Name, IMAGE_ARCH Arch, uint64_t LoadAddress, bool Flash)
    : mArch(Arch), mLoad(LoadAddress), mFlash(Flash) {
  FUZZ_CHECK(LoadAddress % 0x1000 == 0 && LoadAddress >= kImageRegion,
             "load address 0x%llx outside the image region", (unsigned long long)LoadAddress);
  Check(uc_open(UC_ARCH_X86, Is64() ? UC_MODE_64 : UC_MODE_32, &mUc), "open");
  Load(Name);

  // The machine's own memory.
  Check(uc_mem_map(mUc, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE), "stack");
  Check(uc_mem_map(mUc, kStubPage, 0x1000, UC_PROT_READ | UC_PROT_EXEC), "stubs");
  // Each stub address holds a ret, so after the code hook puts the handler's result in RAX,
  // execution returns to the image's caller.
  std::vector<uint8_t> Returns(0x1000, 0xC3);  // every stub is a ret
  Returns[kReturnAddress - kStubPage] = 0xF4;  // never run: the emulation stops here
  Check(uc_mem_write(mUc, kStubPage, Returns.data(), Returns.size()), "stubs");
  Check(uc_mem_map(mUc, kIdtPage, 0x1000, UC_PROT_READ | UC_PROT_WRITE), "IDT");
  Check(uc_mem_map(mUc, kScratchBase, kScratchSize, UC_PROT_READ | UC_PROT_WRITE), "scratch");

  // Everything else is hardware: below the block, above it (to 4 GiB, and
  // on x64 up to the top of the canonical lower half).
  MapHardware(0, IMAGE_PRIVATE_BASE);
  // Everything outside the private block is MMIO, so a stray pointer reaches the platform instead
  // of faulting. IA32 images stop at 4 GiB.
  MapHardware(kPrivateEnd, 0x100000000ull);
  if (Is64()) {
    MapHardware(0x100000000ull, 0x800000000000ull);
  }
  uc_hook Hook;
  // Hook ranges are inclusive, so these two cover everything below and above the private block.
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void *)OnHardware, this, 0,
                    IMAGE_PRIVATE_BASE - 1),
        "hardware hook");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, (void *)OnHardware, this,
                    kPrivateEnd, ~0ull),
        "hardware hook");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_CODE, (void *)OnStub, this, kStubPage, kStubPage + 0xFFF),
        "stub hook");
  // The flash case. Loaded images are mapped UC_PROT_ALL and are checked by the plain write hook
  // below instead.
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_WRITE_PROT, (void *)OnImageStore, this, mLoad,
                    mLoad + mImageSize - 1),
        "image store hook");
  if (!mFlash) {
    Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_WRITE, (void *)OnLoadedImageStore, this, mLoad,
                      mLoad + mImageSize - 1),
          "image store hook");
  }
  // Stores into the arena pass only inside ranges given to AllowArenaStores. The arena itself is
  // mapped only by MapArena.
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_MEM_WRITE, (void *)OnArenaStore, this, IMAGE_CONTEXT_ARENA,
                    IMAGE_CONTEXT_ARENA + IMAGE_CONTEXT_ARENA_SIZE - 1),
        "arena hook");
  // A begin of 1 with an end of 0 makes Unicorn apply the hook to the whole address space; the
  // hooks below use the same range.
  Check(
      uc_hook_add(mUc, &Hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_FETCH_PROT | UC_HOOK_MEM_READ_PROT,
                  (void *)OnInvalid, this, 1, 0),
      "invalid hook");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INTR, (void *)OnInterrupt, this, 1, 0), "interrupt hook");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, (void *)OnOut, this, 1, 0, UC_X86_INS_OUT),
        "out hook");
  Check(uc_hook_add(mUc, &Hook, UC_HOOK_INSN, (void *)OnIn, this, 1, 0, UC_X86_INS_IN), "in hook");
  Reset();
}

FUZZ_IMAGE::~FUZZ_IMAGE() { uc_close(mUc); }

// The pair is allocated once per mapping and never freed.
void FUZZ_IMAGE::MapHardware(uint64_t Base, uint64_t End) {
  // The region's base rides along for the callbacks; the machine lives as
  // long as the process.
  auto *Region = new std::pair<FUZZ_IMAGE *, uint64_t>(this, Base);
  Check(uc_mmio_map(mUc, Base, End - Base, OnMmioRead, Region, OnMmioWrite, Region), "hardware");
}

void FUZZ_IMAGE::Load(const char *Name) {
  std::string Path = ImageFirmwareDirectory() + "/" + Name + ".efi";
  std::ifstream File(Path, std::ios::binary);
  FUZZ_CHECK(File.good(), "cannot read %s (run make firmware first)", Path.c_str());
  std::vector<uint8_t> Bytes((std::istreambuf_iterator<char>(File)),
                             std::istreambuf_iterator<char>());

  // PE/COFF: the headers, the sections at their RVAs, the base relocations.
  FUZZ_CHECK(Get16(Bytes, 0) == 0x5A4D, "%s: no MZ header", Path.c_str());
  // The PE header's offset is stored at 0x3C.
  uint32_t Pe = Get32(Bytes, 0x3C);
  FUZZ_CHECK(Get32(Bytes, Pe) == 0x00004550, "%s: no PE signature", Path.c_str());
  // 0x8664 is x64 and 0x014C is IA32; the image must match the machine's mode.
  uint16_t Machine = Get16(Bytes, Pe + 4);
  FUZZ_CHECK(Machine == (Is64() ? 0x8664 : 0x014C), "%s: machine 0x%x", Path.c_str(), Machine);
  uint16_t Sections = Get16(Bytes, Pe + 6);
  uint16_t OptionalSize = Get16(Bytes, Pe + 20);
  size_t Optional = Pe + 24;
  uint16_t Magic = Get16(Bytes, Optional);
  FUZZ_CHECK(Magic == (Is64() ? 0x20B : 0x10B), "%s: optional header 0x%x", Path.c_str(), Magic);
  // PE32+ stores an 8-byte ImageBase at optional header offset 24. PE32 stores BaseOfData there
  // and a 4-byte ImageBase at 28.
  uint64_t LinkBase =
      Is64() ? ((uint64_t)Get32(Bytes, Optional + 28) << 32 | Get32(Bytes, Optional + 24))
             : Get32(Bytes, Optional + 28);
  mImageSize = Get32(Bytes, Optional + 56);
  uint32_t HeaderSize = Get32(Bytes, Optional + 60);
  // Data directories start at 112 (PE32+) or 96 (PE32). Entry 5, at 8 bytes per entry, is the base
  // relocation table.
  size_t Directories = Optional + (Is64() ? 112 : 96);
  uint32_t RelocRva = Get32(Bytes, Directories + 5 * 8);
  uint32_t RelocSize = Get32(Bytes, Directories + 5 * 8 + 4);
  FUZZ_CHECK(mLoad + mImageSize <= kImageRegionEnd, "%s does not fit its region", Path.c_str());

  // Zero-filled first, so any part of a section past its raw data reads as zero.
  mLoaded.assign(mImageSize, 0);
  FUZZ_CHECK(HeaderSize <= Bytes.size() && HeaderSize <= mImageSize, "%s: headers", Path.c_str());
  std::memcpy(mLoaded.data(), Bytes.data(), HeaderSize);
  size_t Table = Optional + OptionalSize;
  for (unsigned Index = 0; Index < Sections; Index++) {
    // Section headers are 40 bytes. Only the smaller of the raw size and the virtual size is
    // copied.
    size_t Header = Table + 40 * Index;
    uint32_t VirtualSize = Get32(Bytes, Header + 8), Rva = Get32(Bytes, Header + 12);
    uint32_t RawSize = Get32(Bytes, Header + 16), RawAt = Get32(Bytes, Header + 20);
    uint32_t Flags = Get32(Bytes, Header + 36);
    uint32_t Copy = RawSize < VirtualSize ? RawSize : VirtualSize;
    FUZZ_CHECK((uint64_t)Rva + VirtualSize <= mImageSize && (uint64_t)RawAt + Copy <= Bytes.size(),
               "%s: section %u outside the image", Path.c_str(), Index);
    std::memcpy(&mLoaded[Rva], &Bytes[RawAt], Copy);
    if ((Flags & 0x80000000u) != 0) {  // IMAGE_SCN_MEM_WRITE
      mWritableImage.emplace_back(Rva, Rva + VirtualSize);
    }
  }
  // Unsigned wraparound handles a load below the link base. For example, a link base of 0x2000 and
  // a load at 0x1000 give 2^64 - 0x1000, and adding that subtracts 0x1000.
  uint64_t Delta = mLoad - LinkBase;
  // Each block is a page RVA and a block size followed by 2-byte entries. In each entry the top 4
  // bits are the type and the low 12 bits are the offset within the page.
  for (uint32_t Block = RelocRva; Block < RelocRva + RelocSize;) {
    uint32_t Page = Get32(mLoaded, Block), BlockSize = Get32(mLoaded, Block + 4);
    FUZZ_CHECK(BlockSize >= 8 && Block + BlockSize <= RelocRva + RelocSize, "%s: relocation block",
               Path.c_str());
    for (uint32_t Entry = Block + 8; Entry < Block + BlockSize; Entry += 2) {
      uint16_t Value = Get16(mLoaded, Entry);
      uint32_t At = Page + (Value & 0xFFF);
      unsigned Type = Value >> 12;
      if (Type == 0) {
        continue;  // padding
      }
      // Type 3 (32-bit) is accepted only on IA32 and type 10 (64-bit) only on x64; any other
      // nonzero type fails the run.
      if (Type == 3 && !Is64()) {
        uint32_t Word = Get32(mLoaded, At) + (uint32_t)Delta;
        std::memcpy(&mLoaded[At], &Word, 4);
      } else if (Type == 10 && Is64()) {
        uint64_t Word;
        FUZZ_CHECK(At + 8 <= mImageSize, "%s: relocation outside the image", Path.c_str());
        std::memcpy(&Word, &mLoaded[At], 8);
        Word += Delta;
        std::memcpy(&mLoaded[At], &Word, 8);
      } else {
        FuzzFail("%s: relocation type %u at RVA 0x%x", Path.c_str(), Type, At);
      }
    }
    Block += BlockSize;
  }

  // Rounded up to whole pages, for example 0x2345 becomes 0x3000. The padding stays zero.
  uint64_t Mapped = (mImageSize + 0xFFF) & ~0xFFFull;
  mLoaded.resize(Mapped, 0);
  // In place from flash every page is read-only; loaded into memory (DXE)
  // the stores go to the writable sections, checked by the store hook's
  // ranges below.
  Check(uc_mem_map(mUc, mLoad, Mapped, mFlash ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL),
        "image");
  // The map file sits next to the .efi under the same name.
  ReadMap(ImageFirmwareDirectory() + "/" + Name + ".map");
}

void FUZZ_IMAGE::ReadMap(const std::string &Path) {
  std::ifstream File(Path);
  FUZZ_CHECK(File.good(), "cannot read %s", Path.c_str());
  std::string Line;
  while (std::getline(File, Line)) {
    // " 0001:000002cd       _Name      00000000000004cd     Object"
    std::istringstream Fields(Line);
    std::string Place, Name, Rva;
    // Only symbol lines pass: a 13-character section:offset field with ':' at index 4, then a
    // name, then 16 hex digits. Headers and other lines are skipped.
    if (!(Fields >> Place >> Name >> Rva) || Place.size() != 13 || Place[4] != ':' ||
        Rva.size() != 16) {
      continue;
    }
    // The third field is kept as an offset from the load address; Symbol adds mLoad to it.
    mSymbols.emplace_back(PlainName(Name, !Is64()), std::stoull(Rva, nullptr, 16));
  }
  FUZZ_CHECK(!mSymbols.empty(), "%s: no symbols", Path.c_str());
}

bool FUZZ_IMAGE::HasSymbol(const std::string &Name) const {
  for (const auto &Entry : mSymbols) {
    if (Entry.first == Name) {
      return true;
    }
  }
  return false;
}

// The name must appear exactly once, so a missing or duplicated name fails the run. The result is
// the absolute address in the emulator.
uint64_t FUZZ_IMAGE::Symbol(const std::string &Name) const {
  uint64_t Found = 0;
  unsigned Count = 0;
  for (const auto &Entry : mSymbols) {
    if (Entry.first == Name) {
      Found = Entry.second;
      Count++;
    }
  }
  FUZZ_CHECK(Count == 1, "the map names %s %u times", Name.c_str(), Count);
  return mLoad + Found;
}

// Restores the machine between runs. The first call writes the whole image. Later calls rewrite
// only what a run could change: the writable sections of a loaded image, or the lost-store ranges
// of a flash image if any store was counted or kept.
void FUZZ_IMAGE::Reset() {
  // In flash nothing can change; loaded, only the writable sections may
  // (rewriting code would throw away the emulator's translations).
  if (!mImageWritten) {
    Check(uc_mem_write(mUc, mLoad, mLoaded.data(), mLoaded.size()), "image");
    mImageWritten = true;
  } else if (!mFlash) {
    for (const auto &Range : mWritableImage) {
      Write(mLoad + Range.first, &mLoaded[Range.first], Range.second - Range.first);
    }
  } else if (mLostStores != 0 || mKeepAllowed) {
    for (const auto &Range : mLostStoreRanges) {
      Write(Range.first, &mLoaded[Range.first - mLoad], Range.second - Range.first);
    }
  }
  // Only the scratch handed out since the last reset is zeroed, so the next allocations start from
  // zero bytes.
  if (mScratchUsed != 0) {
    std::vector<uint8_t> Zero(mScratchUsed, 0);
    Check(uc_mem_write(mUc, kScratchBase, Zero.data(), Zero.size()), "scratch");
  }
  mScratchUsed = 0;
  mFault.clear();
  mDebugText.clear();
  mLostStores = 0;
  mPendingPieces = 0;
}

// Align must be a power of two for the mask. For example, with 10 bytes used and Align 8, At is 16
// and mScratchUsed becomes 16 + Size.
uint64_t FUZZ_IMAGE::Allocate(uint64_t Size, uint64_t Align) {
  uint64_t At = (mScratchUsed + Align - 1) & ~(Align - 1);
  FUZZ_CHECK(At + Size <= kScratchSize, "scratch memory exhausted");
  mScratchUsed = At + Size;
  return kScratchBase + At;
}

void FUZZ_IMAGE::Write(uint64_t Address, const void *Data, size_t Size) {
  // Zero-length copies make no emulator call.
  if (Size != 0) {
    Check(uc_mem_write(mUc, Address, Data, Size), "write");
  }
}

void FUZZ_IMAGE::Read(uint64_t Address, void *Data, size_t Size) {
  if (Size != 0) {
    Check(uc_mem_read(mUc, Address, Data, Size), "read");
  }
}

uint32_t FUZZ_IMAGE::Read32(uint64_t Address) {
  uint32_t Value;
  Read(Address, &Value, 4);
  return Value;
}

// Reads 4 bytes on IA32; the upper half stays zero.
uint64_t FUZZ_IMAGE::ReadPointer(uint64_t Address) {
  uint64_t Value = 0;
  Read(Address, &Value, Is64() ? 8 : 4);
  return Value;
}

void FUZZ_IMAGE::WritePointer(uint64_t Address, uint64_t Value) {
  Write(Address, &Value, Is64() ? 8 : 4);
}

// Repeated calls do nothing once the arena is mapped.
void FUZZ_IMAGE::MapArena() {
  if (!mArenaMapped) {
    Check(uc_mem_map(mUc, IMAGE_CONTEXT_ARENA, IMAGE_CONTEXT_ARENA_SIZE,
                     UC_PROT_READ | UC_PROT_WRITE),
          "arena");
    mArenaMapped = true;
  }
}

void FUZZ_IMAGE::AllowArenaStores(uint64_t Address, uint64_t Size) {
  mArenaStores.emplace_back(Address, Address + Size);
}

// Inside these ranges a store into a read-only flash page is counted rather than failing the run.
void FUZZ_IMAGE::AllowLostStore(uint64_t Address, uint64_t Size) {
  mLostStoreRanges.emplace_back(Address, Address + Size);
}

// Slot N is at kStubPage + 16 * N. The returned address is what the image should call to reach
// Handler.
uint64_t FUZZ_IMAGE::Stub(const char *Name, STUB Handler) {
  FUZZ_CHECK(mStubs.size() < kReturnAddress / kStubSpacing, "too many stubs");
  mStubs.emplace_back(Name, std::move(Handler));
  return kStubPage + (mStubs.size() - 1) * kStubSpacing;
}

// Meant for stub handlers, where the return address is on top of the stack. On x64 the home slot
// for argument i is at RSP + 8 + 8i, so the fifth argument is at RSP + 40. On IA32 argument i is
// at ESP + 4 + 4i.
uint64_t FUZZ_IMAGE::Argument(unsigned Index) {
  uint64_t Sp = 0;
  if (Is64()) {
    static const int kRegisters[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    if (Index < 4) {
      uint64_t Value = 0;
      uc_reg_read(mUc, kRegisters[Index], &Value);
      return Value;
    }
    uc_reg_read(mUc, UC_X86_REG_RSP, &Sp);
    return ReadPointer(Sp + 8 + 8 * Index);  // past the return address and the home area
  }
  uc_reg_read(mUc, UC_X86_REG_ESP, &Sp);
  return ReadPointer((Sp & 0xFFFFFFFFull) + 4 + 4 * Index);
}

void FUZZ_IMAGE::SetIdtBase(uint64_t Base) {
  uc_x86_mmr Idtr = {};
  Idtr.base = Base;
  Idtr.limit = 0x7FF;
  Check(uc_reg_write(mUc, UC_X86_REG_IDTR, &Idtr), "IDTR");
}

bool FUZZ_IMAGE::Call(uint64_t Function, std::initializer_list<uint64_t> Arguments,
                      uint64_t *Return) {
  mFault.clear();
  mLostStores = 0;
  mPendingPieces = 0;
  uint64_t Sp = kStackBase + kStackSize - 0x100;
  if (Is64()) {
    // Entry: return address on top, 16-byte aligned below it, home area.
    size_t Slots = Arguments.size() < 4 ? 4 : Arguments.size();
    Sp = (Sp - 8 * Slots) & ~0xFull;
    Sp -= 8;
    WritePointer(Sp, kReturnAddress);
    static const int kRegisters[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
    unsigned Index = 0;
    for (uint64_t Value : Arguments) {
      if (Index < 4) {
        uc_reg_write(mUc, kRegisters[Index], &Value);
      }
      WritePointer(Sp + 8 + 8 * Index, Value);
      Index++;
    }
    uc_reg_write(mUc, UC_X86_REG_RSP, &Sp);
  } else {
    // IA32 arguments go in ascending order from a 16-aligned Sp, and the return address sits just
    // below them.
    Sp = (Sp - 4 * Arguments.size()) & ~0xFull;
    unsigned Index = 0;
    for (uint64_t Value : Arguments) {
      FUZZ_CHECK(Value <= 0xFFFFFFFFull, "a 32-bit argument of 0x%llx", (unsigned long long)Value);
      WritePointer(Sp + 4 * Index++, Value);
    }
    Sp -= 4;
    WritePointer(Sp, kReturnAddress);
    uc_reg_write(mUc, UC_X86_REG_ESP, &Sp);
  }
  // Emulation stops on reaching kReturnAddress without running its hlt; a timeout and count of
  // zero mean no limit.
  uc_err Error = uc_emu_start(mUc, Function, kReturnAddress, 0, 0);
  // A fault recorded by a hook takes precedence. Otherwise the emulator's error is reported with
  // the PC and its RVA.
  if (Error != UC_ERR_OK && mFault.empty()) {
    uint64_t Pc = 0;
    uc_reg_read(mUc, Is64() ? UC_X86_REG_RIP : UC_X86_REG_EIP, &Pc);
    char Text[128];
    std::snprintf(Text, sizeof(Text), "%s at 0x%llx (RVA 0x%llx)", uc_strerror(Error),
                  (unsigned long long)Pc, (unsigned long long)(Pc - mLoad));
    mFault = Text;
  }
  uint64_t Pc = 0;
  uc_reg_read(mUc, Is64() ? UC_X86_REG_RIP : UC_X86_REG_EIP, &Pc);
  // A stop requested by a hook without a recorded fault lands here too.
  if (mFault.empty() && Pc != kReturnAddress) {
    mFault = "stopped before returning";
  }
  uint64_t Value = 0;
  // On IA32 only EAX is returned, masked to 32 bits.
  uc_reg_read(mUc, Is64() ? UC_X86_REG_RAX : UC_X86_REG_EAX, &Value);
  *Return = Is64() ? Value : Value & 0xFFFFFFFFull;
  return mFault.empty();
}

// The first fault wins; later failures in the same call are ignored.
void FUZZ_IMAGE::Failed(const std::string &What) {
  if (mFault.empty()) {
    mFault = What;
  }
}

// The return address passes silently. Any other address must be the start of a registered slot, or
// the run stops with a fault.
bool FUZZ_IMAGE::HandleStub(uint64_t Address) {
  if (Address == kReturnAddress) {
    return true;
  }
  size_t Index = (Address - kStubPage) / kStubSpacing;
  if ((Address - kStubPage) % kStubSpacing != 0 || Index >= mStubs.size()) {
    Failed("a jump into the stub page outside any stub");
    uc_emu_stop(mUc);
    return false;
  }
  uint64_t Value = mStubs[Index].second(*this);
  uc_reg_write(mUc, Is64() ? UC_X86_REG_RAX : UC_X86_REG_EAX, &Value);
  // Sets EDX to the upper 32 bits of a 64-bit result.
  if (!Is64()) {
    // A 64-bit result comes back in EDX:EAX.
    uint64_t High = Value >> 32;
    uc_reg_write(mUc, UC_X86_REG_EDX, &High);
  }
  return true;
}

// The store must lie wholly inside one lost-store range. With mKeepAllowed it is copied through
// uc_mem_write, which writes despite the page protection. Returning false stops the emulation with
// an error.
bool FUZZ_IMAGE::HandleImageStore(uint64_t Address, int Size, int64_t Value) {
  for (const auto &Range : mLostStoreRanges) {
    if (Address >= Range.first && Address + Size <= Range.second) {
      mLostStores++;
      if (mKeepAllowed) {
        Write(Address, &Value, (size_t)Size);
      }
      return true;  // the emulator drops the store itself, as flash does
    }
  }
  char Text[128];
  std::snprintf(Text, sizeof(Text), "store of %d bytes into the image's own pages at RVA 0x%llx",
                Size, (unsigned long long)(Address - mLoad));
  Failed(Text);
  return false;
}

// A store into a loaded image must lie wholly inside one writable section.
void FUZZ_IMAGE::HandleLoadedImageStore(uint64_t Address, int Size) {
  uint64_t Rva = Address - mLoad;
  for (const auto &Range : mWritableImage) {
    if (Rva >= Range.first && Rva + Size <= Range.second) {
      return;
    }
  }
  char Text[128];
  std::snprintf(Text, sizeof(Text),
                "store of %d bytes into the image outside its data at RVA 0x%llx", Size,
                (unsigned long long)Rva);
  Failed(Text);
  uc_emu_stop(mUc);
}

// Exact address match only. The first matching symbol is returned, or an empty string if none
// matches.
std::string FUZZ_IMAGE::SymbolAt(uint64_t Address) const {
  for (const auto &Entry : mSymbols) {
    if (mLoad + Entry.second == Address) {
      return Entry.first;
    }
  }
  return "";
}

// The reported offset is measured from 0x1000 past the arena base.
void FUZZ_IMAGE::HandleArenaStore(uint64_t Address, int Size) {
  for (const auto &Range : mArenaStores) {
    if (Address >= Range.first && Address + Size <= Range.second) {
      return;
    }
  }
  char Text[128];
  std::snprintf(Text, sizeof(Text), "store of %d bytes into the silicon context at offset 0x%llx",
                Size, (unsigned long long)(Address - IMAGE_CONTEXT_ARENA - 0x1000));
  Failed(Text);
  uc_emu_stop(mUc);
}

// A misaligned access sets mPendingPieces to 2. Each later callback that overlaps the pending
// range uses up one piece and does not reach the platform again. For example, a 4-byte read at an
// address ending in 2 is served once, and its two pieces are replayed from mPendingValue.
void FUZZ_IMAGE::HandleHardware(bool Write, uint64_t Address, int Size, int64_t Value) {
  // The aligned pieces of a misaligned access come back through this hook
  // after the access itself; they are served from it.
  if (mPendingPieces != 0 && Address + Size > mPendingAddress &&
      Address < mPendingAddress + mPendingSize) {
    mPendingPieces--;
    return;
  }
  mPendingPieces = 0;
  SimPlatform *Sim = SimPlatform::Current();
  FUZZ_CHECK(Sim != nullptr, "image hardware access with no simulated platform");
  mPendingAddress = Address;
  mPendingSize = (unsigned)Size;
  // Accesses wider than 4 bytes fail the run without reaching the platform.
  if (Size > 4) {
    Failed(Write ? "an 8-byte hardware write" : "an 8-byte hardware read");
    uc_emu_stop(mUc);
    return;
  }
  if (Write) {
    // The value is masked to the access width; for example a 2-byte store of -1 becomes 0xFFFF.
    Sim->Write(Address, (unsigned)Size, (uint64_t)Value & ((1ull << (8 * Size)) - 1));
  } else {
    mPendingValue = Sim->Read(Address, (unsigned)Size);
  }
  if (Address % (uint64_t)Size != 0) {
    mPendingPieces = 2;
  }
}

// Rebuilds a piece's bytes from the last platform read, leaving zero for bytes outside it. For
// example, a pending 4-byte value 0xAABBCCDD at P+2 read back as 4 bytes at P gives 0xCCDD0000.
uint64_t FUZZ_IMAGE::HardwareRead(uint64_t Address, unsigned Size) {
  uint64_t Value = 0;
  for (unsigned Byte = 0; Byte < Size; Byte++) {
    uint64_t At = Address + Byte;
    if (At >= mPendingAddress && At < mPendingAddress + mPendingSize) {
      Value |= ((mPendingValue >> (8 * (At - mPendingAddress))) & 0xFF) << (8 * Byte);
    }
  }
  return Value;
}

// Byte writes to port 0xE9 make up the image's debug text, which is compared with the host's.
void FUZZ_IMAGE::Out(uint16_t Port, unsigned Size, uint32_t Value) {
  if (Port == 0xE9 && Size == 1) {
    mDebugText.push_back((char)Value);
    return;
  }
  char Text[64];
  std::snprintf(Text, sizeof(Text), "I/O port write of %u bytes to 0x%x", Size, Port);
  Failed(Text);
  uc_emu_stop(mUc);
}

// Joins the simulated debug console's writes in order.
std::string HostDebugText() {
  std::string Text;
  for (const std::string &Write : SimDebugConsoleWrites()) {
    Text += Write;
  }
  return Text;
}

// Those addresses are the machine's own memory in the image run, so such accesses would never
// reach the platform there.
bool TouchesPrivateBlock(const std::vector<SimAccess> &Trace) {
  for (const SimAccess &Access : Trace) {
    if (FUZZ_IMAGE::InPrivate(Access.Address, Access.Width)) {
      return true;
    }
  }
  return false;
}

// Checks in a fixed order: status, caller memory size and bytes, hardware accesses in order, trace
// length, debug text, then service call counts. It reports only the first mismatch; an empty
// string means the two runs agree.
std::string FirstDifference(const IMAGE_OBSERVATION &Host, const IMAGE_OBSERVATION &Image) {
  char Text[256];
  if (Host.Status != Image.Status) {
    std::snprintf(Text, sizeof(Text), "status 0x%llx, the host build's 0x%llx",
                  (unsigned long long)Image.Status, (unsigned long long)Host.Status);
    return Text;
  }
  if (Host.Memory.size() != Image.Memory.size()) {
    return "caller memory of another size";
  }
  for (size_t Index = 0; Index < Host.Memory.size(); Index++) {
    if (Host.Memory[Index] != Image.Memory[Index]) {
      std::snprintf(Text, sizeof(Text), "caller memory byte %zu is 0x%02x, the host build's 0x%02x",
                    Index, Image.Memory[Index], Host.Memory[Index]);
      return Text;
    }
  }
  size_t Common = Host.Trace.size() < Image.Trace.size() ? Host.Trace.size() : Image.Trace.size();
  for (size_t Index = 0; Index < Common; Index++) {
    if (!(Host.Trace[Index] == Image.Trace[Index])) {
      std::snprintf(Text, sizeof(Text), "hardware access %zu is %s, the host build's %s", Index,
                    Image.Trace[Index].ToString().c_str(), Host.Trace[Index].ToString().c_str());
      return Text;
    }
  }
  if (Host.Trace.size() != Image.Trace.size()) {
    // The first access past the common prefix is named from whichever trace is longer.
    std::snprintf(
        Text, sizeof(Text), "%zu hardware accesses, the host build's %zu (next: %s)",
        Image.Trace.size(), Host.Trace.size(),
        (Host.Trace.size() > Common ? Host.Trace[Common] : Image.Trace[Common]).ToString().c_str());
    return Text;
  }
  if (Host.DebugText != Image.DebugText) {
    return "debug port text \"" + Image.DebugText + "\", the host build's \"" + Host.DebugText +
           "\"";
  }
  if (Host.ServiceCalls != Image.ServiceCalls) {
    std::snprintf(Text, sizeof(Text), "%u service calls, the host build's %u", Image.ServiceCalls,
                  Host.ServiceCalls);
    return Text;
  }
  return "";
}

// Counts an access whose end passes 4 GiB; for example, 4 bytes at 0xFFFFFFFE end at 0x100000002.
bool PastFourGiB(const std::vector<SimAccess> &Trace) {
  for (const SimAccess &Access : Trace) {
    if (Access.Address + Access.Width > 0x100000000ull) {
      return true;
    }
  }
  return false;
}
