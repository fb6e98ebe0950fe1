// Runs the three CSR lookups of one revision of the module over every box
// type, instance and functional block, with CPU types, group sizes, sockets
// and socket masks around each limit, and prints one digest per slice of
// inputs: status, output and console text of every call. Two revisions
// whose outputs are the same file behave the same on all of these inputs.
// Built and run by compare-csr-lookups.sh; needs only the lookups' public
// interface, which has not changed since the lookups were written.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "SiliconContext.h"
#include "hw/DebugConsole.h"
#include "register_access/CsrTranslate.h"

namespace {
std::string gConsole;
unsigned long long gWrites;

struct Digest {
  uint64_t Hash = 14695981039346656037ull;
  unsigned long long Calls = 0, Refusals = 0;
  void Add(const void *Data, size_t Size) {
    for (size_t Index = 0; Index < Size; Index++) {
      Hash = (Hash ^ ((const uint8_t *)Data)[Index]) * 1099511628211ull;
    }
  }
  // One call: its status, its output (0xA5 before the call) and every byte
  // it wrote to the console, with the number of writes.
  void Call(EFI_STATUS Status, UINT8 Output) {
    uint64_t Wide = (uint64_t)Status;
    Add(&Wide, sizeof(Wide));
    Add(&Output, 1);
    Add(&gWrites, sizeof(gWrites));
    Add(gConsole.data(), gConsole.size());
    Calls++;
    Refusals += Status != EFI_SUCCESS;
    gConsole.clear();
    gWrites = 0;
  }
};

// Box types past 20 up to 23, and the top of each byte range.
const unsigned kBoxTypes[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12, 13,
                              14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 127, 128, 255};
const unsigned kCpuTypes[] = {0, 1, 2, 255};
const unsigned kGroupSizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 255};
const unsigned kSockets[] = {0, 1, 2, 3, 4, 5, 6, 7, 31, 32, 33, 255};

CSR_TOPOLOGY MakeTopology(unsigned CpuType, unsigned GroupSize, uint32_t Sockets, uint32_t Fpgas) {
  CSR_TOPOLOGY Topology;
  std::memset(&Topology, 0, sizeof(Topology));
  // Every bus number different, so a wrong entry shows.
  for (unsigned Row = 0; Row < CSR_BUS_ROWS; Row++) {
    for (unsigned Entry = 0; Entry < CSR_BUSES_PER_SOCKET; Entry++) {
      Topology.BusRow[Row][Entry] = (UINT8)(0x10 * (Row + 1) + Entry);
    }
  }
  Topology.CPUType = (UINT8)CpuType;
  Topology.InstanceGroupSize = (UINT8)GroupSize;
  Topology.SocketPresentMask = Sockets;
  Topology.FpgaPresentMask = Fpgas;
  return Topology;
}
}  // namespace

VOID DebugConsoleWrite(CONST CHAR8 *Text, UINTN Length) {
  gConsole.append(Text, Length);
  gConsole.push_back('\0');
  gWrites++;
}

int main() {
  const UINT32 Context = 0x1000;
  unsigned long long Calls = 0, Refusals = 0;
  // The bus lookup: every socket against two pairs of masks.
  const uint32_t kMasks[][2] = {{0x3, 0x2}, {0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto &Mask : kMasks) {
    CSR_TOPOLOGY Topology = MakeTopology(0, 3, Mask[0], Mask[1]);
    for (unsigned Socket : kSockets) {
      for (unsigned Box : kBoxTypes) {
        Digest Slice;
        for (unsigned Instance = 0; Instance < 256; Instance++) {
          for (unsigned Block = 0; Block < 256; Block++) {
            UINT8 Bus = 0xA5;
            EFI_STATUS Status = LookupCsrBus(Context, (UINT8)Socket, (UINT8)Box, (UINT8)Instance,
                                             (UINT8)Block, &Topology, &Bus);
            Slice.Call(Status, Bus);
          }
        }
        std::printf("bus masks %08x/%08x socket %3u box %3u: %016llx %llu calls %llu refused\n",
                    Mask[0], Mask[1], Socket, Box, (unsigned long long)Slice.Hash, Slice.Calls,
                    Slice.Refusals);
        Calls += Slice.Calls;
        Refusals += Slice.Refusals;
      }
    }
  }
  // The device and function lookups: every CPU type and group size listed.
  for (unsigned CpuType : kCpuTypes) {
    for (unsigned GroupSize : kGroupSizes) {
      CSR_TOPOLOGY Topology = MakeTopology(CpuType, GroupSize, 0x3, 0x2);
      for (unsigned Box : kBoxTypes) {
        Digest Device, Function;
        for (unsigned Instance = 0; Instance < 256; Instance++) {
          for (unsigned Block = 0; Block < 256; Block++) {
            UINT8 Output = 0xA5;
            EFI_STATUS Status = LookupCsrDevice(Context, (UINT8)Box, (UINT8)Instance, (UINT8)Block,
                                                &Topology, &Output);
            Device.Call(Status, Output);
            Output = 0xA5;
            Status = LookupCsrFunction(Context, (UINT8)Box, (UINT8)Instance, (UINT8)Block,
                                       &Topology, &Output);
            Function.Call(Status, Output);
          }
        }
        std::printf(
            "cpu %3u group %3u box %3u: device %016llx %llu refused, function %016llx "
            "%llu refused\n",
            CpuType, GroupSize, Box, (unsigned long long)Device.Hash, Device.Refusals,
            (unsigned long long)Function.Hash, Function.Refusals);
        Calls += Device.Calls + Function.Calls;
        Refusals += Device.Refusals + Function.Refusals;
      }
    }
  }
  std::printf("total: %llu calls, %llu refused\n", Calls, Refusals);
  return 0;
}
