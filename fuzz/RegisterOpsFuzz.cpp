// Every entry of mRegisterOpTable with any record, segment sources, CSR
// topology and buffers. Only the windows the input names are mapped, so any
// other access is a fault. A refused call touches nothing; a call that
// succeeds makes exactly the accesses its width, count and step name, at
// the address its record resolves to, and stays inside its buffers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BlockModel.h"
#include "CsrModel.h"
#include "FuzzCommon.h"
#include "PeiPlatform.h"
#include "register_access/RegisterAccess.h"
#include "test/sim/SimPlatform.h"

namespace {
struct EXPECTED_ACCESS {
  uint64_t Address;
  unsigned Width;
  bool Write;
};

// One element: 1, 2 or 4 bytes in one access, 8 bytes as two, low first.
void AddElement(std::vector<EXPECTED_ACCESS> &List, uint64_t Address, unsigned Width, bool Write) {
  if (Width < 3) {
    List.push_back({Address, 1u << Width, Write});
  } else {
    List.push_back({Address, 4, Write});
    List.push_back({Address + 4, 4, Write});
  }
}

// An exactly sized heap block, so AddressSanitizer sees any overrun; the
// offset misaligns it on purpose.
struct BUFFER {
  uint8_t *Block = nullptr;
  uint8_t *Data = nullptr;
  BUFFER(size_t Size, size_t Offset, FuzzInput &Input) {
    Block = (uint8_t *)std::malloc(Size + Offset + 1);
    Data = Block + Offset;
    std::vector<uint8_t> Bytes = Input.Bytes(Size);
    if (Size != 0) {
      std::memcpy(Data, Bytes.data(), Size);
    }
  }
  ~BUFFER() { std::free(Block); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  PEI_FUZZ_RUN Run;
  SimPlatform Sim;
  PEI_FUZZ_PLATFORM Platform = ReadPeiPlatform(Input);
  ReadCsrContext(Input, Platform);

  unsigned Entry = Input.U8() % REGISTER_OP_COUNT;
  unsigned Operation = Entry / REGISTER_CLASS_COUNT;
  unsigned Class = Entry % REGISTER_CLASS_COUNT;
  REGISTER_ADDRESS Record = ReadRegisterAddress(Input, Platform);
  Record.ElementCount %= 1024;  // long runs add time, not paths
  const REGISTER_ADDRESS Before = Record;
  uint8_t Shape = Input.U8();

  // Where the record points, and what it may touch.
  bool Addressable;
  uint64_t Register = 0;
  unsigned WidthCode;
  if (Class == REGISTER_CLASS_CSR) {
    Addressable = ExpectCsrAddress(
        Platform, {Before.Location, Before.SegmentNumber, Before.ElementCount}, &Register);
    uint32_t Location = (Before.Location & 0x8000u) != 0 && Platform.HasContext
                            ? Before.Location & 0xFFFF0000u
                            : Before.Location;
    WidthCode = (Location >> 13) & 3;
    if (Addressable) {
      Sim.MapRam(Register & ~0xFFFull, 0x2000);
    }
  } else {
    uint64_t Base;
    Addressable = ExpectedSegmentBase(Platform, Before.SegmentNumber, &Base);
    Register = Base + (Before.Location & 0x0FFFFFFFu);
    Addressable = Addressable && Register <= 0xFFFFFFFFull;
    WidthCode = (Before.AccessFlags >> 8) & 0xF;
    if (Addressable) {
      Sim.MapRam(Base, 0x100000000ull - Base);
    }
  }

  // Buffers: one element for single forms, the run for blocks.
  bool Block = Class == REGISTER_CLASS_PCIE_BLOCK && (Operation == 1 || Operation == 2);
  size_t ElementSize = 1u << (WidthCode & 3);
  size_t BufferSize = 8;
  if (Block && WidthCode < 12) {
    BufferSize = WidthCode >= 8 ? ElementSize : ElementSize * Before.ElementCount;
  }
  BUFFER Buffer(BufferSize, (Shape >> 1) & 7, Input);
  BUFFER AndMask(8, 0, Input);
  BUFFER OrMask(8, 0, Input);
  VOID *BufferArgument = (Shape & 1) != 0 ? nullptr : Buffer.Data;

  const REGISTER_OP &Op = mRegisterOpTable[Entry];
  EFI_STATUS Status;
  UINTN Resolved = 0;
  switch (Operation) {
    case 0:
      Status = Op.Resolve(0, 0, &Record, &Resolved);
      break;
    case 1:
    case 2:
      Status = Op.ReadWrite(&Record, BufferArgument);
      break;
    default:
      Status = Op.Modify(&Record, (Shape & 0x10) != 0 ? nullptr : AndMask.Data,
                         (Shape & 0x20) != 0 ? nullptr : OrMask.Data);
      break;
  }

  // What a correct call does.
  bool Write = Operation == 2;
  std::vector<EXPECTED_ACCESS> Expected;
  EFI_STATUS ExpectedStatus = EFI_SUCCESS;
  if (!Addressable) {
    ExpectedStatus = EFI_INVALID_PARAMETER;
  } else if (Block) {
    ExpectedStatus =
        ModelBlockCheck(Before.ElementCount, WidthCode, Register, (uintptr_t)BufferArgument);
    for (unsigned Index = 0; ExpectedStatus == EFI_SUCCESS && Index < Before.ElementCount;
         Index++) {
      unsigned Step = (WidthCode >= 4 && WidthCode <= 7) ? 0 : ElementSize;
      AddElement(Expected, Register + (uint64_t)Index * Step, WidthCode & 3, Write);
    }
  } else if ((Operation == 1 || Operation == 2) && BufferArgument == nullptr) {
    ExpectedStatus = EFI_INVALID_PARAMETER;  // no element to read into or write from
  } else if (Class != REGISTER_CLASS_CSR && WidthCode >= 4) {
    ExpectedStatus = Operation == 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  } else if (Operation != 0 && Register + (1u << (WidthCode & 3)) > 0x100000000ull) {
    ExpectedStatus = EFI_UNSUPPORTED;  // the element would run past 4 GiB
  } else if (Operation == 3) {
    AddElement(Expected, Register, WidthCode, false);
    AddElement(Expected, Register, WidthCode, true);
  } else if (Operation != 0) {
    AddElement(Expected, Register, WidthCode, Write);
  }

  if (EFI_ERROR(ExpectedStatus)) {
    FUZZ_CHECK(EFI_ERROR(Status), "entry %u succeeded where it should refuse", Entry);
    FUZZ_CHECK(Sim.Trace().empty(), "entry %u refused after %zu accesses", Entry,
               Sim.Trace().size());
    return 0;
  }
  FUZZ_CHECK(Status == EFI_SUCCESS, "entry %u refused (0x%llx) a request it can serve", Entry,
             (unsigned long long)Status);
  if (Operation == 0) {
    FUZZ_CHECK(Resolved == Register, "entry %u resolved to 0x%llx, expected 0x%llx", Entry,
               (unsigned long long)Resolved, (unsigned long long)Register);
  }
  const std::vector<SimAccess> &Trace = Sim.Trace();
  FUZZ_CHECK(Trace.size() == Expected.size(), "entry %u made %zu accesses, expected %zu", Entry,
             Trace.size(), Expected.size());
  for (size_t Index = 0; Index < Trace.size(); Index++) {
    FUZZ_CHECK(Trace[Index].Address == Expected[Index].Address &&
                   Trace[Index].Width == Expected[Index].Width &&
                   Trace[Index].Write == Expected[Index].Write,
               "entry %u access %zu: %s, expected %s%u 0x%llx", Entry, Index,
               Trace[Index].ToString().c_str(), Expected[Index].Write ? "W" : "R",
               Expected[Index].Width * 8, (unsigned long long)Expected[Index].Address);
  }
  return 0;
}
