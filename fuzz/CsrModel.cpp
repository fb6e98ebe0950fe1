/*
 * Models, from a CSR topology alone, whether a socket, box type, box instance and functional block
 * name a register, and at which bus, device and function. It also turns a record into the address
 * a resolve should give. ModelCsrLocation runs three switches in order: the bus from the socket's
 * row, then the device, then the function. It returns kRefused at the first rule broken.
 * ExpectCsrAddress applies the record's remap and tries the context's one-entry page cache first.
 * Only on a miss does it copy the topology out of the context and ask ModelCsrLocation.
 * gCsrMessages lists the refusal texts that console output may be matched against.
 */
#include "CsrModel.h"

#include <cstring>

#include "PeiPlatform.h"

namespace {
// Function numbers of CPU type 0 by box type; 0xFF: no such function.
const uint8_t kFunctions[21][8] = {
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 4, 0, 0, 4, 0, 0xFF, 0xFF},
    {0, 2, 4, 0, 2, 4, 0xFF, 0xFF},
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 1, 2, 3, 0xFF, 0xFF, 0xFF, 0xFF},
    {2, 6, 2, 2, 6, 2, 0xFF, 0xFF},
    {0, 1, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 4, 5, 6, 0xFF, 0xFF},
    {0, 0, 7, 7, 4, 4, 0xFF, 0xFF},
    {0, 1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0, 0, 0, 0, 0, 0, 0, 0},
};

// Columns 8 and up lie past a row and read as 0xFF, the no-function marker. Box is not
// range-checked here; the bus switch refuses every box type above 20 before any call reaches this.
unsigned Table(unsigned Box, unsigned Column) {
  return Column < 8 ? kFunctions[Box][Column] : 0xFF;
}

// Valid is false and bus, device and function are zero; every refusal in the model returns this
// one value.
const CSR_MODEL_RESULT kRefused = {false, 0, 0, 0};
}  // namespace

// The null entry lets a reader walk the list without a count; the model itself never indexes it.
const char *const gCsrMessages[] = {
    "\nInvalid Socket Id %d. \n",
    "\nInvalid IIO_PCIE BoxInstance %d. \n",
    "\nInvalid BOX_IIO_PCIE_NTB BoxInstance %d. \n",
    "\nInvalid BOX_IIO_VTD BoxInstance %d. \n",
    "\nInvalid BoxType %d, Functional block %d. \n",
    "\nInvalid BoxType %d. \n",
    "\nInvalid Box Type %d. \n",
    "\nInvalid CHA Box Instance Number %d. \n",
    "\nInvalid CHABC Box Instance Number %d. \n",
    "\nInvalid PCU Box Instance Number %d. \n",
    "\nInvalid VCU Box Instance Number %d. \n",
    "\nInvalid M2MEM Box Instance Number %d. \n",
    "\nInvalid Cpu type.\n",
    "\nInvalid KTI Box Instance Number %d. \n",
    "\nInvalid Box instance.\n",
    "\nInvalid IIO PCIE DMI Box Instance Number %d. \n",
    "\nInvalid IIO PCIE Box Instance Number %d. \n",
    "\nInvalid IIO CB Box Instance Number %d. \n",
    "\nInvalid IIO VTD Box Instance Number %d. \n",
    "\nInvalid IIO DFX Box Instance Number %d. \n",
    "\nInvalid Ubox Instance Number %d. \n",
    "\nInvalid FPGA Instance number %d. \n",
    "\nInvalid Device %d accessed for Box Type %d and Box Instance %d. \n",
    "\nInvalid FPGA Box Instance Number %d. \n",
    "\nInvalid Functional Block %d accessed for CPUType %d CPUIndex %d Box Type %d and Box "
    "Instance %d. \n",
    // The module's own refusal of a context without a usable divisor.
    "\nInvalid InstanceGroupSize %d. \n",
    nullptr,
};

CSR_MODEL_RESULT ModelCsrLocation(const CSR_TOPOLOGY &T, unsigned S, unsigned Box, unsigned I,
                                  unsigned F) {
  uint32_t SocketMask, FpgaMask;
  // Both masks are copied byte-wise from fixed offsets of the topology, so no alignment of those
  // bytes is assumed.
  std::memcpy(&SocketMask, (const uint8_t *)&T + 46, 4);
  std::memcpy(&FpgaMask, (const uint8_t *)&T + 50, 4);
  // Box type 20 is checked against the second mask, every other box against the first. For
  // example, socket 3 with SocketMask 0x8 passes for box 5, but FpgaMask 0 refuses box 20.
  uint32_t Mask = Box == 20 ? FpgaMask : SocketMask;
  // A socket needs its mask bit and a row of bus numbers.
  if (S >= 32 || ((Mask >> S) & 1) == 0 || S >= CSR_BUS_ROWS) {
    return kRefused;
  }
  const uint8_t *R = T.BusRow[S];
  unsigned G = T.InstanceGroupSize;
  // A group size outside 1..8 is refused only on the paths that divide by it (box 8, and boxes 7
  // and 11 below block 2), so a zero never reaches a / or %.
  bool GroupOk = G >= 1 && G <= 8;
  // Instances after 0 fall into runs of four: instance 0 is group 0 position 0, 1 to 4 are group 1
  // positions 0 to 3, 5 is group 2 position 0, and 20 is group 5 position 3. Capping instances at
  // 20 therefore keeps R[Group] within indices 0 to 5, the same range boxes 17 and 18 use.
  unsigned Group = I == 0 ? 0 : (I - 1) / 4 + 1;
  unsigned Position = I == 0 ? 0 : (I - 1) % 4;

  // Bus.
  unsigned Bus;
  switch (Box) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
      Bus = R[1];
      break;
    case 6:
    case 7:
    case 8:
    case 11:
      Bus = R[2];
      break;
    case 9:
    case 10:
    case 12:
      Bus = R[3];
      break;
    case 13:
    case 16:
    case 19:
    case 20:
      Bus = R[0];
      break;
    case 14:
      if (I > 20) return kRefused;
      Bus = R[Group];
      break;
    case 15:
      // Unlike box 14, box 15 refuses instance 0; both cap the instance at 20.
      if (I == 0 || I > 20) return kRefused;
      Bus = R[Group];
      break;
    case 17:
      if (I > 5) return kRefused;
      Bus = R[I];
      break;
    case 18:
      if (F >= 6) return kRefused;
      if (F == 0) {
        if (I > 20) return kRefused;
        Bus = R[Group];
      } else if (F % 2 == 1) {
        Bus = R[0];
      } else {
        // Even nonzero blocks of box 18 take R[I] up to instance 5 and bus 0 beyond it, with no
        // refusal at this stage.
        Bus = I <= 5 ? R[I] : 0;
      }
      break;
    default:
      return kRefused;
  }

  // Device: only CPU type 0 is known.
  if (T.CPUType != 0) return kRefused;
  static const unsigned Box7Device[6] = {10, 10, 11, 12, 12, 13};
  static const unsigned Box12Device[5] = {22, 21, 22, 23, 21};
  unsigned Device;
  switch (Box) {
    case 0:
    case 1:
    case 2:
      if (I > 27) return kRefused;
      // For example, box 1 instance 19 gives device 14 + 19/8 = 16, and the function switch later
      // gives 19 % 8 = 3.
      Device = (Box == 0 ? 8 : Box == 1 ? 14 : 20) + I / 8;
      break;
    case 3:
    case 4:
    case 5:
    case 19:
    case 20:
      if (I != 0) return kRefused;
      Device = Box == 3 ? 29 : Box == 4 ? 30 : Box == 5 ? 31 : Box == 19 ? 8 : 16;
      break;
    case 6:
      if (I > 1) return kRefused;
      Device = 8 + I;
      break;
    case 7:
    case 11:
      // Boxes 7 and 11 share one device table; instances 6 and up get device 0 rather than a
      // refusal.
      Device = I < 6 ? Box7Device[I] : 0;
      break;
    case 8:
      if (!GroupOk) return kRefused;
      // For example, with G = 4 and I = 9 the device is 22 + 2 = 24. With G = 1, any instance
      // above 9 passes 31 and is refused.
      Device = 22 + I / G;
      if (Device > 31) return kRefused;
      break;
    case 9:
      if (I > 2) return kRefused;
      Device = 14 + I;
      break;
    case 10:
      if (I > 1) return kRefused;
      Device = 18;
      break;
    case 12:
      if (I > 4) return kRefused;
      Device = Box12Device[I];
      break;
    case 13:
      if (I > 3) return kRefused;
      Device = 0;
      break;
    case 14:
      // The device is the instance's position within its run of four, so it is 0 to 3.
      Device = Position;
      break;
    case 15:
      Device = 0;
      break;
    case 16:
      Device = 4;
      break;
    case 17:
      Device = 5;
      break;
    case 18:
      if (I > 20) return kRefused;
      Device = 7;
      break;
    default:
      return kRefused;
  }

  // Function.
  unsigned Function;
  switch (Box) {
    case 0:
    case 1:
    case 2:
      Function = I % 8;
      break;
    case 7:
      // Blocks 2 and up of box 7 get function 4 without consulting the group size.
      if (F >= 2) {
        Function = 4;
      } else {
        if (!GroupOk) return kRefused;
        Function = Table(7, I % G) + F;
      }
      break;
    case 8:
      if (!GroupOk) return kRefused;
      // Block 2 adds 3 here, not 2; every other block adds itself.
      Function = Table(8, I % G) + (F == 2 ? 3 : F);
      break;
    case 11:
      if (!GroupOk) return kRefused;
      Function = Table(11, I % G) + F;
      break;
    case 10:
      Function = Table(10, F) + (I == 1 ? 4 : 0);
      break;
    case 12:
      Function = Table(12, F) + ((I == 2 || I == 4) ? 4 : 0);
      break;
    case 18:
      if (F == 0) {
        // Block 0 of box 18 uses the position as its function, matching its bus taken from
        // R[Group].
        Function = Position;
      } else {
        Function = Table(18, F);
      }
      break;
    case 20:
      Function = 0;
      break;
    default:
      Function = Table(Box, F);
      break;
  }
  // This one check refuses the 0xFF marker plus any offset, and also any table entry that an added
  // block pushes past 7.
  if (Function > 7) return kRefused;
  return {true, Bus, Device, Function};
}

bool ExpectCsrAddress(const PEI_FUZZ_PLATFORM &Platform, const REGISTER_ADDRESS_FIELDS &Record,
                      uint64_t *Address) {
  if (!Platform.HasContext) {
    return false;
  }
  const uint8_t *Ctx = (const uint8_t *)(uintptr_t)Platform.Context;
  uint32_t Location = Record.Location;
  // With bit 15 set only the upper half survives: box type and block stay, while the offset, the
  // page bits and bit 15 itself become 0.
  if ((Location & 0x8000u) != 0) {
    Location &= 0xFFFF0000u;
  }
  uint32_t Offset = Location & 0xFFF;
  // A cache hit needs this key, the segment number and element count together, to match as well as
  // the 4 KiB page of the location.
  uint32_t InstanceKey = (uint32_t)Record.SegmentNumber | (uint32_t)Record.ElementCount << 16;
  uint32_t CacheLocation, CacheInstance, CachePage;
  std::memcpy(&CacheLocation, Ctx + CONTEXT_CSR_CACHE_LOCATION_OFFSET, 4);
  std::memcpy(&CacheInstance, Ctx + CONTEXT_CSR_CACHE_INSTANCE_OFFSET, 4);
  std::memcpy(&CachePage, Ctx + CONTEXT_CSR_CACHE_PAGE_OFFSET, 4);
  if (Ctx[CONTEXT_CSR_CACHE_ENABLE_OFFSET] != 0 && CacheLocation == (Location & 0xFFFFF000u) &&
      CacheInstance == InstanceKey) {
    *Address = (CachePage & 0xFFFFF000u) | Offset;
    return true;
  }
  CSR_TOPOLOGY Topology;
  // The topology is copied out of the context so the model reads a local copy and no alignment of
  // the context is assumed.
  std::memcpy(&Topology, Ctx + CONTEXT_CSR_TOPOLOGY_OFFSET, sizeof(Topology));
  // The segment number's high byte is the socket and its low byte the instance; location bits
  // 24..31 are the box type and bits 16..23 the block.
  unsigned Socket = Record.SegmentNumber >> 8;
  CSR_MODEL_RESULT Model = ModelCsrLocation(Topology, Socket, Location >> 24,
                                            Record.SegmentNumber & 0xFF, (Location >> 16) & 0xFF);
  uint64_t Base;
  if (!Model.Valid || !ExpectedSegmentBase(Platform, Socket, &Base)) {
    return false;
  }
  *Address =
      Base + ((uint64_t)Model.Bus << 20 | Model.Device << 15 | Model.Function << 12 | Offset);
  // A sum past 32 bits is refused even when the model accepted the record; *Address has already
  // been written in that case.
  return *Address <= 0xFFFFFFFFull;
}
