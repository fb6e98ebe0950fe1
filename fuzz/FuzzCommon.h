// Shared pieces of every fuzz target: reading the input as little-endian
// fields, failing loudly on a broken promise, and a simulated platform whose
// faults abort the run (LLVMFuzzerInitialize, defined once for all targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reads fields from the front of the input; once it runs dry every field
// reads as zero, so short inputs still make complete calls.
class FuzzInput {
 public:
  FuzzInput(const uint8_t *Data, size_t Size) : mData(Data), mSize(Size) {}
  uint8_t U8() { return (uint8_t)Take(1); }
  uint16_t U16() { return (uint16_t)Take(2); }
  uint32_t U32() { return (uint32_t)Take(4); }
  uint64_t U64() { return Take(8); }
  bool Bool() { return (U8() & 1) != 0; }
  // Up to Count bytes, zero-padded.
  std::vector<uint8_t> Bytes(size_t Count);
  void Bytes(uint8_t *Out, size_t Count);
  size_t Remaining() const { return mSize - mUsed; }

 private:
  uint64_t Take(unsigned Width);
  const uint8_t *mData;
  size_t mSize;
  size_t mUsed = 0;
};

// A broken invariant: print what was expected and stop, so libFuzzer keeps
// the input.
[[noreturn]] void FuzzFail(const char *Format, ...) __attribute__((format(printf, 1, 2)));
#define FUZZ_CHECK(Condition, ...) \
  do {                             \
    if (!(Condition)) {            \
      FuzzFail(__VA_ARGS__);       \
    }                              \
  } while (0)

// AddressSanitizer: bytes the code under test may not touch.
void FuzzPoison(const void *Address, size_t Size);
void FuzzUnpoison(const void *Address, size_t Size);

// A printf-style format with "%d" conversions matched against a text whose
// conversions were filled with decimal numbers.
bool FuzzMatchesFormat(const std::string &Text, const char *Format);
