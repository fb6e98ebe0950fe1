// A zeroed SILICON_CONTEXT for CSR tests, filled with the board's example
// topology: sockets 0 and 1 with bus numbers 0x20..0x25 and 0x30..0x35,
// socket 1 the only FPGA socket, CPU type 0, InstanceGroupSize 3, segment
// bases 0x80000000 (socket 0) and 0x90000000 (socket 1), cache disabled.
#pragma once

#include <cstdint>
#include <vector>

#include "RegisterAddress.h"
#include "SiliconContext.h"
#include "Unaligned.h"

constexpr uint32_t kSocket0Ecam = 0x80000000;
constexpr uint32_t kSocket1Ecam = 0x90000000;

class CsrTestContext {
 public:
  CsrTestContext() : Bytes(SILICON_CONTEXT_MIN_SIZE, 0) {
    for (unsigned Bus = 0; Bus < CSR_BUSES_PER_SOCKET; Bus++) {
      Topology().BusRow[0][Bus] = (UINT8)(0x20 + Bus);
      Topology().BusRow[1][Bus] = (UINT8)(0x30 + Bus);
    }
    Topology().SocketPresentMask = 0x3;
    Topology().FpgaPresentMask = 0x2;
    Topology().CPUType = 0;
    Topology().InstanceGroupSize = 3;
    SetSegmentBase(0, kSocket0Ecam);
    SetSegmentBase(1, kSocket1Ecam);
  }

  // What a record's Context field holds: fits in 32 bits at -m32.
  UINT32 Address() { return (UINT32)(UINTN)Bytes.data(); }
  CSR_TOPOLOGY &Topology() { return *(CSR_TOPOLOGY *)(Bytes.data() + CONTEXT_CSR_TOPOLOGY_OFFSET); }
  uint8_t *Raw() { return Bytes.data(); }

  void SetSegmentBase(unsigned Segment, uint64_t Base) {
    WriteUnaligned32(Raw() + CONTEXT_SEGMENT_BASE_LOW_OFFSET + 4 * Segment, (uint32_t)Base);
    WriteUnaligned32(Raw() + CONTEXT_SEGMENT_BASE_HIGH_OFFSET + 4 * Segment,
                     (uint32_t)(Base >> 32));
  }

  uint32_t CacheLocation() { return ReadUnaligned32(Raw() + CONTEXT_CSR_CACHE_LOCATION_OFFSET); }
  uint32_t CacheInstance() { return ReadUnaligned32(Raw() + CONTEXT_CSR_CACHE_INSTANCE_OFFSET); }
  uint32_t CachePage() { return ReadUnaligned32(Raw() + CONTEXT_CSR_CACHE_PAGE_OFFSET); }
  void SetCache(uint32_t Location, uint32_t Instance, uint32_t Page) {
    WriteUnaligned32(Raw() + CONTEXT_CSR_CACHE_LOCATION_OFFSET, Location);
    WriteUnaligned32(Raw() + CONTEXT_CSR_CACHE_INSTANCE_OFFSET, Instance);
    WriteUnaligned32(Raw() + CONTEXT_CSR_CACHE_PAGE_OFFSET, Page);
  }
  void SetCacheEnable(uint8_t Enable) { Raw()[CONTEXT_CSR_CACHE_ENABLE_OFFSET] = Enable; }

 private:
  std::vector<uint8_t> Bytes;
};

// The fields of a class 2 record, spelled out.
struct CsrName {
  uint8_t BoxType;
  uint8_t BoxInstance;
  uint8_t FunctionalBlock;
  uint8_t SocketId;
  uint16_t CsrOffset = 0;
  uint8_t CsrWidth = 2;
  bool Remap = false;
};

inline REGISTER_ADDRESS CsrRecord(const CsrName &Name, UINT32 Context, UINT32 CallerWidthCode = 0) {
  REGISTER_ADDRESS Record = {};
  Record.Location = (UINT32)Name.BoxType << CSR_BOX_TYPE_SHIFT |
                    (UINT32)Name.FunctionalBlock << CSR_FUNCTIONAL_BLOCK_SHIFT |
                    (Name.Remap ? CSR_REMAP_FLAG : 0) | ((UINT32)Name.CsrWidth << CSR_WIDTH_SHIFT) |
                    (Name.CsrOffset & 0xFFFu);
  Record.SegmentNumber = (UINT16)(Name.BoxInstance | Name.SocketId << 8);
  Record.AccessFlags = CallerWidthCode << REGISTER_WIDTH_SHIFT | REGISTER_CLASS_CSR;
  Record.Context = Context;
  return Record;
}
