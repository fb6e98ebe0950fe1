// A shipped image in a CPU emulator (Unicorn), for the targets that run the
// same inputs through the host build and through the bytes `make firmware`
// wrote. The image is loaded from build/firmware/<Name>.efi, relocated to a
// load address of the target's choosing, and its functions are found
// through build/firmware/<Name>.map. Every memory access outside the
// machine's own memory goes to the current SimPlatform, exactly as the
// instruction made it (address and width), so the host build's trace and
// the image's compare one to one. Services the image calls are stubs: a
// `ret` whose address runs a host function first.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "test/sim/SimPlatform.h"

struct uc_struct;

enum class IMAGE_ARCH { Ia32, X64 };

// All memory the machine owns lies in this block; the rest of the address
// space is hardware, served by the simulated platform. The PEI harness
// places its silicon context at the block's start, so the context has one
// address for both builds.
#define IMAGE_PRIVATE_BASE 0x5A000000ull
#define IMAGE_PRIVATE_SIZE 0x00400000ull
#define IMAGE_CONTEXT_ARENA IMAGE_PRIVATE_BASE
#define IMAGE_CONTEXT_ARENA_SIZE 0x00100000ull

class FUZZ_IMAGE {
 public:
  using STUB = std::function<uint64_t(FUZZ_IMAGE &)>;

  // Loads and relocates the image at LoadAddress (inside the private block,
  // past the context arena). Flash: the image's pages are read-only, as a
  // module that runs in place sees them; a store into them is a fault
  // unless AllowLostStore names it, and then it is lost, as on the board.
  FUZZ_IMAGE(const char *Name, IMAGE_ARCH Arch, uint64_t LoadAddress, bool Flash);
  ~FUZZ_IMAGE();
  FUZZ_IMAGE(const FUZZ_IMAGE &) = delete;
  FUZZ_IMAGE &operator=(const FUZZ_IMAGE &) = delete;

  IMAGE_ARCH Arch() const { return mArch; }
  bool Is64() const { return mArch == IMAGE_ARCH::X64; }
  uint64_t LoadAddress() const { return mLoad; }
  uint64_t ImageSize() const { return mImageSize; }
  // Load address + RVA of a map symbol, by its plain name (the C++ name
  // without decoration or the C name without its underscore); the run
  // stops if the map has none or more than one.
  uint64_t Symbol(const std::string &PlainName) const;
  bool HasSymbol(const std::string &PlainName) const;
  // The plain name of the map symbol at Address, or "".
  std::string SymbolAt(uint64_t Address) const;

  // Per input: the image's bytes as loaded, the scratch memory empty, the
  // debug text and the faults cleared.
  void Reset();

  // Scratch memory for what a target hands the image (zeroed by Reset).
  uint64_t Allocate(uint64_t Size, uint64_t Align = 16);
  void Write(uint64_t Address, const void *Data, size_t Size);
  void Read(uint64_t Address, void *Data, size_t Size);
  uint32_t Read32(uint64_t Address);
  uint64_t ReadPointer(uint64_t Address);
  void WritePointer(uint64_t Address, uint64_t Value);
  // Maps a region of the context arena and lets the image store into the
  // listed ranges of it; any other store there is a fault.
  void MapArena();
  void AllowArenaStores(uint64_t Address, uint64_t Size);
  // The store a module makes by design into its own data (see the targets).
  void AllowLostStore(uint64_t Address, uint64_t Size);
  // How many such stores the last call made.
  unsigned LostStores() const { return mLostStores; }
  // Kept: those stores land, as in an image that runs from memory (the
  // comparison with the host build, whose caches are memory); lost, as in
  // flash. Reset puts the bytes back.
  void KeepAllowedStores(bool Keep) { mKeepAllowed = Keep; }

  // A service the image can call: its address. The handler reads the
  // arguments with Argument() and returns the value the call returns.
  uint64_t Stub(const char *Name, STUB Handler);
  // Argument Index (0-based) of the service call being handled: cdecl on
  // IA32, ms_abi on x64.
  uint64_t Argument(unsigned Index);

  // IA32: the IDT base the services pointer sits below.
  void SetIdtBase(uint64_t Base);

  // Calls Function with integer arguments by the image's calling convention.
  // False when the image faulted (Fault() says how).
  bool Call(uint64_t Function, std::initializer_list<uint64_t> Arguments, uint64_t *Return);
  const std::string &Fault() const { return mFault; }
  // The characters written to the debug console port.
  const std::string &DebugText() const { return mDebugText; }

  // True when [Address, Address + Size) touches the machine's own block:
  // hardware there is out of the image's reach.
  static bool InPrivate(uint64_t Address, uint64_t Size);

  // For the machine's hooks.
  void Failed(const std::string &What);
  bool HandleStub(uint64_t Address);
  bool HandleImageStore(uint64_t Address, int Size, int64_t Value);
  void HandleArenaStore(uint64_t Address, int Size);
  void HandleLoadedImageStore(uint64_t Address, int Size);
  void HandleHardware(bool Write, uint64_t Address, int Size, int64_t Value);
  uint64_t HardwareRead(uint64_t Address, unsigned Size);
  void Out(uint16_t Port, unsigned Size, uint32_t Value);

 private:
  void Load(const char *Name);
  void ReadMap(const std::string &Path);
  void MapHardware(uint64_t Base, uint64_t End);

  IMAGE_ARCH mArch;
  uint64_t mLoad;
  uint64_t mImageSize = 0;
  bool mFlash;
  uc_struct *mUc = nullptr;
  std::vector<uint8_t> mLoaded;  // the relocated image
  std::vector<std::pair<std::string, uint64_t>> mSymbols;
  std::vector<std::pair<uint64_t, uint64_t>>
      mWritableImage;  // RVA ranges a loaded image may store to
  std::vector<std::pair<uint64_t, uint64_t>> mLostStoreRanges;
  std::vector<std::pair<uint64_t, uint64_t>> mArenaStores;
  bool mArenaMapped = false;
  bool mImageWritten = false;
  bool mKeepAllowed = false;
  uint64_t mScratchUsed = 0;
  std::vector<std::pair<std::string, STUB>> mStubs;
  std::string mFault;
  std::string mDebugText;
  unsigned mLostStores = 0;
  // The access being served: QEMU splits a misaligned one into aligned
  // pieces, which read their bytes from it.
  uint64_t mPendingAddress = 0;
  unsigned mPendingSize = 0;
  uint64_t mPendingValue = 0;
  unsigned mPendingPieces = 0;
};

// An EFI_STATUS as the host build writes it: the image's error bit (bit 31
// on IA32) moved to bit 63.
uint64_t ImageStatusOnHost(const FUZZ_IMAGE &Image, uint64_t Status);

// The image's own file name beside the map: build/firmware of the source
// tree, or the directory TARNEL_FIRMWARE_DIR names.
std::string ImageFirmwareDirectory();

// The first difference between two runs' observations, or "" when none.
struct IMAGE_OBSERVATION {
  uint64_t Status = 0;
  std::vector<uint8_t> Memory;  // every byte of caller memory, after the call
  std::vector<SimAccess> Trace;
  std::string DebugText;
  unsigned ServiceCalls = 0;
};
std::string FirstDifference(const IMAGE_OBSERVATION &Host, const IMAGE_OBSERVATION &Image);

// The host's debug console text, every write joined.
std::string HostDebugText();

// True when the host's accesses reach the emulator's own memory block,
// where the image cannot see hardware: such an input is not compared.
bool TouchesPrivateBlock(const std::vector<SimAccess> &Trace);

// True when an access of the 64-bit host build lies past 4 GiB: there the
// 32-bit image's address arithmetic wraps (as the host tests at 32 bits
// show), so the PEI image targets do not compare such an input.
bool PastFourGiB(const std::vector<SimAccess> &Trace);
