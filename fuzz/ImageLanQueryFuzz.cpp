// The LAN query of the shipped DXE image against the host build, on
// LanQuery's inputs: the same root port token, bus maps, bridge, LAN
// functions, BARs and unplaced functions, set up twice from the input on two
// simulated platforms. The image's GetLanStationAddresses is found through
// its map; the first difference in status, either record (with a guard of
// bytes past each), configuration space accesses (order, width, value), BAR
// reads or debug port text fails the run. Both builds are 64-bit: nothing
// is left out.
#include <TarnelTokens.h>

#include <cstring>

#include "DxeImage.h"
#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "ImageMachine.h"
#include "LanQueryWorld.h"
#include "dxe/TarnelDxeDriver.h"
#include "platform/PcdDxe.h"
#include "test/sim/SimPlatform.h"

namespace {
constexpr size_t kGuard = 16;

void SetUp(const uint8_t *Data, size_t Size, SimPlatform &Sim, DXE_FUZZ_PLATFORM &Platform) {
  FuzzInput Input(Data, Size);
  SetUpLanQueryWorld(Input, Sim, Platform);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FUZZ_IMAGE &Image = DxeImage();
  IMAGE_OBSERVATION Host, Shipped;
  {
    SimPlatform Sim;
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    SetUp(Data, Size, Sim, Platform);
    // The buffers with a guard past each: a write there is a difference.
    std::vector<uint8_t> First(10 + kGuard, 0xC1), Second(7 + kGuard, 0xC2);
    Host.Status = GetLanStationAddresses(First.data(), Second.data());
    Host.Memory = First;
    Host.Memory.insert(Host.Memory.end(), Second.begin(), Second.end());
    Host.Trace = Sim.Trace();
    Host.DebugText = HostDebugText();
    DxeFuzzEnd();
  }
  if (TouchesPrivateBlock(Host.Trace)) {
    return 0;
  }
  {
    SimPlatform Sim;
    Sim.SetFaultHandler([](const SimAccess &Access) {
      FuzzFail("image: access outside every simulated window: %s", Access.ToString().c_str());
    });
    DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
    SetUp(Data, Size, Sim, Platform);
    DxeImageBegin(Image);
    std::vector<uint8_t> First(10 + kGuard, 0xC1), Second(7 + kGuard, 0xC2);
    uint64_t FirstAt = Image.Allocate(First.size(), 1), SecondAt = Image.Allocate(Second.size(), 1);
    Image.Write(FirstAt, First.data(), First.size());
    Image.Write(SecondAt, Second.data(), Second.size());
    uint64_t Status = 0;
    FUZZ_CHECK(Image.Call(Image.Symbol("GetLanStationAddresses"), {FirstAt, SecondAt}, &Status),
               "image: the LAN query faulted: %s", Image.Fault().c_str());
    Shipped.Status = ImageStatusOnHost(Image, Status);
    Image.Read(FirstAt, First.data(), First.size());
    Image.Read(SecondAt, Second.data(), Second.size());
    Shipped.Memory = First;
    Shipped.Memory.insert(Shipped.Memory.end(), Second.begin(), Second.end());
    Shipped.Trace = Sim.Trace();
    Shipped.DebugText = Image.DebugText();
    DxeFuzzEnd();
  }
  std::string Difference = FirstDifference(Host, Shipped);
  FUZZ_CHECK(Difference.empty(), "image: the LAN query: %s", Difference.c_str());
  return 0;
}
