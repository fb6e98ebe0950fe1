// The pad read of the shipped DXE image against the host build, on
// ReadPadInput's inputs: any pad, LPC device ID (or none), owner and
// configuration words. The image's ReadPadInput is found through its map
// (it is no entry of any table); its PCH classification runs from empty
// caches in both builds. The first difference in the value written, the LPC
// and sideband reads or debug port text fails the run. Both builds are
// 64-bit. Left out: the status. No caller in the image reads it, so the
// link-time optimisation dropped it: the image's ReadPadInput returns
// nothing (RAX is whatever was left there). What the status decides is
// still compared: whether the value is written and which reads are made.
#include "DxeImage.h"
#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "PadId.h"
#include "pch/GpioPad.h"
#include "test/BoardFacts.h"
#include "test/sim/SimPlatform.h"

namespace {
const uint16_t kIds[] = {0xA1C0, 0xA1C3, 0xA1CF, 0xA240, 0xA24F, 0xA250,
                         0x9D41, 0x9D48, 0x9D44, 0x1234, 0xFFFF};

// ReadPadInput's platform from its input, field for field; the pad.
PAD_ID SetUp(const uint8_t *Data, size_t Size, SimPlatform &Sim) {
  FuzzInput Input(Data, Size);
  Sim.MapEcam(DXE_FUZZ_ECAM_BASE);
  Sim.MapSideband();
  uint8_t Shape = Input.U8();
  uint16_t LpcId = (Shape & 1) != 0 ? Input.U16() : kIds[Input.U8() % (sizeof(kIds) / 2)];
  if ((Shape & 2) == 0) {
    Sim.AddFunction(DXE_FUZZ_ECAM_BASE, 0, 31, 0, 0x8086, LpcId);
  }
  PAD_ID Pad;
  if ((Shape & 4) != 0) {
    Pad = Input.U32();
  } else {
    Pad = (uint32_t)(Input.U8() % 4) << 24 | (uint32_t)(Input.U8() % 16) << 16 | Input.U8() % 32;
  }
  uint32_t OwnerRegister = Input.U32();
  uint32_t ConfigWord = Input.U32();
  uint32_t Group = PadGroup(Pad), Number = PadNumber(Pad);
  // The pad's registers where the PCH's groups (the board facts) put them.
  if (Group < PCH_PAD_GROUP_COUNT && Number < kPchPadGroups[Group].PadCount) {
    Sim.Poke32(PadOwnerRegister(kPchPadGroups[Group], Number), OwnerRegister);
    Sim.Poke32(PadConfigWord(kPchPadGroups[Group], Number), ConfigWord);
  }
  return Pad;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = DxeImage();
  IMAGE_OBSERVATION Host, Shipped;
  PAD_ID Pad;
  {
    SimPlatform Sim;
    DxeFuzzBegin();
    Pad = SetUp(Data, Size, Sim);
    uint32_t Value = 0xA5A5A5A5;
    ReadPadInput(Pad, &Value);
    Host.Memory.assign((uint8_t *)&Value, (uint8_t *)&Value + 4);
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    DxeFuzzEnd();
  }
  {
    SimPlatform Sim;
    Sim.SetFaultHandler([](const SimAccess &Access) {
      FuzzFail("image: access outside every simulated window: %s", Access.ToString().c_str());
    });
    DxeFuzzBegin();
    SetUp(Data, Size, Sim);
    DxeImageBegin(Image);
    uint32_t Value = 0xA5A5A5A5;
    uint64_t At = Image.Allocate(4, 4);
    Image.Write(At, &Value, 4);
    uint64_t Status = 0;
    FUZZ_CHECK(Image.Call(Image.Symbol("ReadPadInput"), {Pad, At}, &Status),
               "image: the pad read faulted: %s", Image.Fault().c_str());
    Image.Read(At, &Value, 4);
    Shipped.Memory.assign((uint8_t *)&Value, (uint8_t *)&Value + 4);
    Shipped.Trace = Sim.Trace();
    Shipped.DebugText = Image.DebugText();
    DxeFuzzEnd();
  }
  std::string Difference = FirstDifference(Host, Shipped);
  FUZZ_CHECK(Difference.empty(), "image: pad 0x%08x: %s", Pad, Difference.c_str());
  return 0;
}
