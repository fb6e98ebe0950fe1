// SILICON_CONTEXT belongs to other platform firmware. This layer reads and
// writes it only at these fixed byte offsets.
#pragma once

#include "UefiTypes.h"

// Four u32 each, indexed by segment 0..3.
#define CONTEXT_SEGMENT_BASE_HIGH_OFFSET 0x3C8C4u
#define CONTEXT_SEGMENT_BASE_LOW_OFFSET 0x3C8D4u
#define CONTEXT_SEGMENT_COUNT 4u

#define CONTEXT_CSR_TOPOLOGY_OFFSET 0x3C900u

#define CONTEXT_CSR_CACHE_LOCATION_OFFSET 0x9646Cu
#define CONTEXT_CSR_CACHE_INSTANCE_OFFSET 0x96470u
#define CONTEXT_CSR_CACHE_PAGE_OFFSET 0x96474u
#define CONTEXT_CSR_CACHE_ENABLE_OFFSET 0x96478u

// Smallest context that holds every field this layer touches.
#define SILICON_CONTEXT_MIN_SIZE (CONTEXT_CSR_CACHE_ENABLE_OFFSET + 1u)

// Bus rows that fit in CSR_TOPOLOGY before CPUType.
#define CSR_BUS_ROWS 6u
#define CSR_BUSES_PER_SOCKET 6u

#pragma pack(push, 1)
typedef struct {
  UINT8 Reserved0[4];
  UINT8 BusRow[CSR_BUS_ROWS][CSR_BUSES_PER_SOCKET];
  UINT8 Reserved1[4];
  UINT8 CPUType;
  UINT8 Reserved2;
  UINT32 SocketPresentMask;  // unaligned on purpose: the owner packs it
  UINT32 FpgaPresentMask;
  UINT8 Reserved3[6];
  UINT8 InstanceGroupSize;
} CSR_TOPOLOGY;
#pragma pack(pop)

static_assert(offsetof(CSR_TOPOLOGY, BusRow) == 4, "CSR_TOPOLOGY layout");
static_assert(offsetof(CSR_TOPOLOGY, CPUType) == 44, "CSR_TOPOLOGY layout");
static_assert(offsetof(CSR_TOPOLOGY, SocketPresentMask) == 46, "CSR_TOPOLOGY layout");
static_assert(offsetof(CSR_TOPOLOGY, FpgaPresentMask) == 50, "CSR_TOPOLOGY layout");
static_assert(offsetof(CSR_TOPOLOGY, InstanceGroupSize) == 60, "CSR_TOPOLOGY layout");

// Every offset once more as the context's owner lists it: in decimal, and
// each topology field at its place in the whole context.
static_assert(CONTEXT_SEGMENT_BASE_HIGH_OFFSET == 248004, "segment base upper halves");
static_assert(CONTEXT_SEGMENT_BASE_LOW_OFFSET == 248020, "segment base lower halves");
static_assert(CONTEXT_CSR_TOPOLOGY_OFFSET == 248064, "CSR_TOPOLOGY");
static_assert(CONTEXT_CSR_CACHE_LOCATION_OFFSET == 615532, "CsrCacheLocation");
static_assert(CONTEXT_CSR_CACHE_INSTANCE_OFFSET == 615536, "CsrCacheInstance");
static_assert(CONTEXT_CSR_CACHE_PAGE_OFFSET == 615540, "CsrCachePage");
static_assert(CONTEXT_CSR_CACHE_ENABLE_OFFSET == 615544, "CsrCacheEnable");
static_assert(CONTEXT_CSR_TOPOLOGY_OFFSET + offsetof(CSR_TOPOLOGY, BusRow) == 0x3C904, "BusRow");
static_assert(CONTEXT_CSR_TOPOLOGY_OFFSET + offsetof(CSR_TOPOLOGY, CPUType) == 0x3C92C, "CPUType");
static_assert(CONTEXT_CSR_TOPOLOGY_OFFSET + offsetof(CSR_TOPOLOGY, SocketPresentMask) == 0x3C92E,
              "SocketPresentMask");
static_assert(CONTEXT_CSR_TOPOLOGY_OFFSET + offsetof(CSR_TOPOLOGY, FpgaPresentMask) == 0x3C932,
              "FpgaPresentMask");
static_assert(CONTEXT_CSR_TOPOLOGY_OFFSET + offsetof(CSR_TOPOLOGY, InstanceGroupSize) == 0x3C93C,
              "InstanceGroupSize");
