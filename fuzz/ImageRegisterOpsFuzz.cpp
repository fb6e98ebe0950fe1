// The register access layer of the shipped PEI image against the host
// build, on RegisterOps's inputs: every entry of mRegisterOpTable (resolve,
// read, write and modify of the PCIe, PCIe block and CSR classes, the CSR
// translation and its messages with them), called through the table as the
// image holds it after relocation. Each input runs through the host build
// and then through the image, on two simulated platforms set up alike; the
// first difference in status, record, result, buffers, masks, silicon
// context, hardware accesses, debug port text or configuration reads
// fails the run.
//
// Width: the host build is 64-bit, the image 32-bit. Compared as both must
// agree: the status with its error bit moved (bit 31 to bit 63), the
// resolve's UINTN result zero-extended. Left out: nothing else differs in
// width (the record and the context are layout-exact).
#include <cstring>
#include <vector>

#include "CsrModel.h"
#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "PeiImage.h"
#include "PeiPlatform.h"
#include "register_access/RegisterAccess.h"
#include "test/sim/SimPlatform.h"

namespace {
struct CALL {
  unsigned Entry;
  REGISTER_ADDRESS Record;
  uint8_t Shape;
  size_t BufferSize;
  std::vector<uint8_t> Buffer, AndMask, OrMask;
  bool Addressable;
  uint64_t Register;
  bool CsrClass;
};

// The windows RegisterOps maps: only where the record points.
void MapWindows(SimPlatform &Sim, const CALL &Call, const PEI_FUZZ_PLATFORM &Platform) {
  if (!Call.Addressable) {
    return;
  }
  if (Call.CsrClass) {
    Sim.MapRam(Call.Register & ~0xFFFull, 0x2000);
  } else {
    uint64_t Base;
    ExpectedSegmentBase(Platform, Call.Record.SegmentNumber, &Base);
    Sim.MapRam(Base, 0x100000000ull - Base);
  }
}

std::vector<uint8_t> Bytes(const void *Data, size_t Size) {
  const uint8_t *From = static_cast<const uint8_t *>(Data);
  return std::vector<uint8_t>(From, From + Size);
}

void Append(std::vector<uint8_t> &To, const std::vector<uint8_t> &More) {
  To.insert(To.end(), More.begin(), More.end());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = PeiImage();
  FuzzInput Input(Data, Size);
  PEI_FUZZ_RUN Run;
  PEI_FUZZ_PLATFORM Platform = ReadPeiPlatform(Input);
  ReadCsrContext(Input, Platform);

  // RegisterOps's input, field for field.
  CALL Call;
  Call.Entry = Input.U8() % REGISTER_OP_COUNT;
  unsigned Operation = Call.Entry / REGISTER_CLASS_COUNT;
  unsigned Class = Call.Entry % REGISTER_CLASS_COUNT;
  Call.Record = ReadRegisterAddress(Input, Platform);
  Call.Record.ElementCount %= 1024;
  Call.Shape = Input.U8();
  Call.CsrClass = Class == REGISTER_CLASS_CSR;
  const REGISTER_ADDRESS &Before = Call.Record;
  unsigned WidthCode;
  if (Call.CsrClass) {
    Call.Addressable = ExpectCsrAddress(
        Platform, {Before.Location, Before.SegmentNumber, Before.ElementCount}, &Call.Register);
    uint32_t Location = (Before.Location & 0x8000u) != 0 && Platform.HasContext
                            ? Before.Location & 0xFFFF0000u
                            : Before.Location;
    WidthCode = (Location >> 13) & 3;
  } else {
    uint64_t Base;
    Call.Addressable = ExpectedSegmentBase(Platform, Before.SegmentNumber, &Base);
    Call.Register = Base + (Before.Location & 0x0FFFFFFFu);
    Call.Addressable = Call.Addressable && Call.Register <= 0xFFFFFFFFull;
    WidthCode = (Before.AccessFlags >> 8) & 0xF;
  }
  bool Block = Class == REGISTER_CLASS_PCIE_BLOCK && (Operation == 1 || Operation == 2);
  size_t ElementSize = 1u << (WidthCode & 3);
  Call.BufferSize = 8;
  if (Block && WidthCode < 12) {
    Call.BufferSize = WidthCode >= 8 ? ElementSize : ElementSize * Before.ElementCount;
  }
  size_t Offset = (Call.Shape >> 1) & 7;
  Call.Buffer = Input.Bytes(Call.BufferSize);
  Call.AndMask = Input.Bytes(8);
  Call.OrMask = Input.Bytes(8);
  bool NoBuffer = (Call.Shape & 1) != 0;
  bool NoAnd = (Call.Shape & 0x10) != 0, NoOr = (Call.Shape & 0x20) != 0;
  std::vector<uint8_t> SavedContext = PeiContextFields(PeiContextBytes());

  // The host build.
  IMAGE_OBSERVATION Host;
  {
    SimPlatform Sim;
    MapWindows(Sim, Call, Platform);
    REGISTER_ADDRESS Record = Call.Record;
    std::vector<uint8_t> Buffer(Call.BufferSize + Offset + 1), AndMask = Call.AndMask,
                                                               OrMask = Call.OrMask;
    if (Call.BufferSize != 0) {
      std::memcpy(Buffer.data() + Offset, Call.Buffer.data(), Call.BufferSize);
    }
    UINTN Resolved = 0;
    const REGISTER_OP &Op = mRegisterOpTable[Call.Entry];
    VOID *BufferArgument = NoBuffer ? nullptr : Buffer.data() + Offset;
    if (Operation == 0) {
      Host.Status = Op.Resolve(0, 0, &Record, &Resolved);
    } else if (Operation != 3) {
      Host.Status = Op.ReadWrite(&Record, BufferArgument);
    } else {
      Host.Status =
          Op.Modify(&Record, NoAnd ? nullptr : AndMask.data(), NoOr ? nullptr : OrMask.data());
    }
    Host.Memory = Bytes(&Record, sizeof(Record));
    Append(Host.Memory, Bytes(&Resolved, 8));
    Append(Host.Memory, std::vector<uint8_t>(Buffer.begin() + Offset,
                                             Buffer.begin() + Offset + Call.BufferSize));
    Append(Host.Memory, AndMask);
    Append(Host.Memory, OrMask);
    Append(Host.Memory, PeiContextFields(PeiContextBytes()));
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    Host.ServiceCalls = PeiTokenReads();
  }
  if (TouchesPrivateBlock(Host.Trace) || PastFourGiB(Host.Trace)) {
    return 0;  // hardware where the emulator keeps its own memory
  }

  // The image.
  IMAGE_OBSERVATION Shipped;
  {
    SimPlatform Sim;
    Sim.SetFaultHandler([](const SimAccess &Access) {
      FuzzFail("image: access outside every simulated window: %s", Access.ToString().c_str());
    });
    MapWindows(Sim, Call, Platform);
    PeiImageBegin(Image, Platform, SavedContext);
    uint64_t Record = Image.Allocate(sizeof(REGISTER_ADDRESS));
    Image.Write(Record, &Call.Record, sizeof(REGISTER_ADDRESS));
    uint64_t Buffer = Image.Allocate(Call.BufferSize + Offset + 1) + Offset;
    Image.Write(Buffer, Call.Buffer.data(), Call.BufferSize);
    uint64_t AndMask = Image.Allocate(8), OrMask = Image.Allocate(8), Resolved = Image.Allocate(4);
    Image.Write(AndMask, Call.AndMask.data(), 8);
    Image.Write(OrMask, Call.OrMask.data(), 8);

    // The entry as the relocated table holds it: a function the map names.
    uint64_t Function = Image.ReadPointer(Image.Symbol("mRegisterOpTable") + 4 * Call.Entry);
    FUZZ_CHECK(!Image.SymbolAt(Function).empty(),
               "image: mRegisterOpTable entry %u holds 0x%llx, no function of the map (load "
               "address 0x%llx)",
               Call.Entry, (unsigned long long)Function, (unsigned long long)Image.LoadAddress());
    uint64_t Status = 0;
    bool Completed;
    if (Operation == 0) {
      Completed = Image.Call(Function, {0, 0, Record, Resolved}, &Status);
    } else if (Operation != 3) {
      Completed = Image.Call(Function, {Record, NoBuffer ? 0 : Buffer}, &Status);
    } else {
      Completed = Image.Call(Function, {Record, NoAnd ? 0 : AndMask, NoOr ? 0 : OrMask}, &Status);
    }
    FUZZ_CHECK(Completed, "image: entry %u (%s) faulted: %s", Call.Entry,
               Image.SymbolAt(Function).c_str(), Image.Fault().c_str());
    Shipped.Status = ImageStatusOnHost(Image, Status);
    std::vector<uint8_t> Part(sizeof(REGISTER_ADDRESS));
    Image.Read(Record, Part.data(), Part.size());
    Shipped.Memory = Part;
    uint64_t Result = Image.Read32(Resolved);
    Append(Shipped.Memory, Bytes(&Result, 8));
    Part.resize(Call.BufferSize);
    Image.Read(Buffer, Part.data(), Part.size());
    Append(Shipped.Memory, Part);
    Part.resize(8);
    Image.Read(AndMask, Part.data(), 8);
    Append(Shipped.Memory, Part);
    Image.Read(OrMask, Part.data(), 8);
    Append(Shipped.Memory, Part);
    Append(Shipped.Memory, PeiImageContextFields(Image));
    Shipped.Trace = Sim.Trace();
    Shipped.DebugText = Image.DebugText();
    Shipped.ServiceCalls = PeiImageTokenReads();
    std::string Difference = FirstDifference(Host, Shipped);
    FUZZ_CHECK(Difference.empty(), "image: entry %u (%s): %s", Call.Entry,
               Image.SymbolAt(Function).c_str(), Difference.c_str());
  }
  return 0;
}
