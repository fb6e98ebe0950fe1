#include "FuzzCommon.h"

#include <sanitizer/asan_interface.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test/sim/SimPlatform.h"

std::vector<uint8_t> FuzzInput::Bytes(size_t Count) {
  std::vector<uint8_t> Result(Count, 0);
  Bytes(Result.data(), Count);
  return Result;
}

// Byte loops: the fields are a few bytes long, where the sanitizer's memcpy
// and memset cost more than the copy.
void FuzzInput::Bytes(uint8_t *Out, size_t Count) {
  size_t Taken = Count < Remaining() ? Count : Remaining();
  for (size_t Index = 0; Index < Taken; Index++) {
    Out[Index] = mData[mUsed + Index];
  }
  for (size_t Index = Taken; Index < Count; Index++) {
    Out[Index] = 0;
  }
  mUsed += Taken;
}

uint64_t FuzzInput::Take(unsigned Width) {
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Width && mUsed < mSize; Index++) {
    Value |= (uint64_t)mData[mUsed++] << (8 * Index);
  }
  return Value;
}

void FuzzFail(const char *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  std::fprintf(stderr, "fuzz invariant broken: ");
  std::vfprintf(stderr, Format, Arguments);
  std::fprintf(stderr, "\n");
  va_end(Arguments);
  std::abort();
}

// Every target: an access outside every simulated window aborts the run.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  SimPlatform::SetDefaultFaultHandler([](const SimAccess &Access) {
    FuzzFail("access outside every simulated window: %s", Access.ToString().c_str());
  });
  return 0;
}

void FuzzPoison(const void *Address, size_t Size) { ASAN_POISON_MEMORY_REGION(Address, Size); }
void FuzzUnpoison(const void *Address, size_t Size) { ASAN_UNPOISON_MEMORY_REGION(Address, Size); }

bool FuzzMatchesFormat(const std::string &Text, const char *Format) {
  size_t At = 0;
  for (const char *F = Format; *F != '\0'; F++) {
    if (F[0] == '%' && F[1] == 'd') {
      F++;
      if (At < Text.size() && Text[At] == '-') {
        At++;
      }
      size_t Digits = 0;
      while (At < Text.size() && Text[At] >= '0' && Text[At] <= '9') {
        At++;
        Digits++;
      }
      if (Digits == 0) {
        return false;
      }
    } else if (At < Text.size() && Text[At] == *F) {
      At++;
    } else {
      return false;
    }
  }
  return At == Text.size();
}

// Progress of a long run: libFuzzer reports its execution count only at
// powers of two and at the end, so every target's calls are counted here
// (the link wraps LLVMFuzzerTestOneInput, see Fuzz.cmake) and the count is
// written every few seconds to the file named by TARNEL_FUZZ_PROGRESS, for
// the runner to show.
extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size);

namespace {
void WriteProgress(const char *Path, uint64_t Executions) {
  std::string Temporary = std::string(Path) + ".new";
  FILE *File = std::fopen(Temporary.c_str(), "w");
  if (File == nullptr) {
    return;
  }
  std::fprintf(File, "%llu\n", (unsigned long long)Executions);
  std::fclose(File);
  std::rename(Temporary.c_str(), Path);
}
}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  static const char *const Path = std::getenv("TARNEL_FUZZ_PROGRESS");
  static uint64_t Executions = 0;
  static auto LastWrite = std::chrono::steady_clock::now();
  Executions++;
  // The clock only every 1024 calls: a call takes microseconds.
  if (Path != nullptr && (Executions & 0x3FF) == 0) {
    auto Now = std::chrono::steady_clock::now();
    if (Now - LastWrite >= std::chrono::seconds(5)) {
      WriteProgress(Path, Executions);
      LastWrite = Now;
    }
  }
  return __real_LLVMFuzzerTestOneInput(Data, Size);
}
