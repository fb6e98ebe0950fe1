// An independent model of the CSR box rules: which records name a register
// and at which bus, device and function, from the topology alone. It also
// lists the messages the translation may give when it refuses.
#pragma once

#include <cstdint>

#include "SiliconContext.h"

struct CSR_MODEL_RESULT {
  bool Valid;
  unsigned Bus;
  unsigned Device;
  unsigned Function;
};

CSR_MODEL_RESULT ModelCsrLocation(const CSR_TOPOLOGY &Topology, unsigned SocketId, unsigned BoxType,
                                  unsigned BoxInstance, unsigned FunctionalBlock);

// The system's refusal messages, NULL-terminated.
extern const char *const gCsrMessages[];

struct PEI_FUZZ_PLATFORM;
struct REGISTER_ADDRESS_FIELDS {
  uint32_t Location;
  uint16_t SegmentNumber;
  uint16_t ElementCount;
};

// Where a class 2 record resolves on this platform: the cached page when
// the context's cache is enabled and its key matches, else the modelled
// location in the socket's window. False when it names no register. Takes
// the record as the caller handed it; the remap is applied here.
bool ExpectCsrAddress(const PEI_FUZZ_PLATFORM &Platform, const REGISTER_ADDRESS_FIELDS &Record,
                      uint64_t *Address);
