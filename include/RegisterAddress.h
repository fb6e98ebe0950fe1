// The 16-byte register address record shared by both modules and by the
// platform's REGISTER_ACCESS_PROTOCOL. Its layout is an outside interface.
#pragma once

// The width codes come with the root bridge protocol, which needs the UEFI
// memory and allocation types of UefiDxe.h.
#include "UefiDxe.h"

extern "C" {
#include <Protocol/PciRootBridgeIo.h>
}

typedef struct {
  UINT32 Location;       // ECAM offset (classes 0, 1) or CSR view (class 2)
  UINT16 SegmentNumber;  // class 2: BoxInstance in byte 4, SocketId in byte 5
  UINT16 ElementCount;   // class 1 only
  UINT32 AccessFlags;    // bits 7..0 ClassCode, bits 11..8 WidthCode
  UINT32 Context;        // 32-bit address of a SILICON_CONTEXT, or 0
} REGISTER_ADDRESS;

static_assert(sizeof(REGISTER_ADDRESS) == 16, "REGISTER_ADDRESS is 16 bytes");
static_assert(offsetof(REGISTER_ADDRESS, Location) == 0, "REGISTER_ADDRESS layout");
static_assert(offsetof(REGISTER_ADDRESS, SegmentNumber) == 4, "REGISTER_ADDRESS layout");
static_assert(offsetof(REGISTER_ADDRESS, ElementCount) == 6, "REGISTER_ADDRESS layout");
static_assert(offsetof(REGISTER_ADDRESS, AccessFlags) == 8, "REGISTER_ADDRESS layout");
static_assert(offsetof(REGISTER_ADDRESS, Context) == 12, "REGISTER_ADDRESS layout");

// Access classes (AccessFlags bits 7..0).
#define REGISTER_CLASS_PCIE 0u
#define REGISTER_CLASS_PCIE_BLOCK 1u
#define REGISTER_CLASS_CSR 2u

#define REGISTER_CLASS_MASK 0xFFu
#define REGISTER_WIDTH_SHIFT 8
#define REGISTER_WIDTH_MASK 0xF00u

inline UINT32 RegisterClassCode(const REGISTER_ADDRESS *Address) {
  return Address->AccessFlags & REGISTER_CLASS_MASK;
}
inline UINT32 RegisterWidthCode(const REGISTER_ADDRESS *Address) {
  return (Address->AccessFlags & REGISTER_WIDTH_MASK) >> REGISTER_WIDTH_SHIFT;
}

// Width codes: the PCI Root Bridge I/O width enumeration, as MdePkg names it.
static_assert(EfiPciWidthUint8 == 0 && EfiPciWidthUint16 == 1 && EfiPciWidthUint32 == 2 &&
                  EfiPciWidthUint64 == 3,
              "plain width codes");
static_assert(EfiPciWidthFifoUint8 == 4 && EfiPciWidthFifoUint64 == 7 &&
                  EfiPciWidthFillUint8 == 8 && EfiPciWidthFillUint64 == 11 &&
                  EfiPciWidthMaximum == 12,
              "FIFO and FILL width codes");

// The low two bits of every width code name the element: 1 << (code & 3)
// bytes, whether the code is plain, FIFO or FILL.
#define PCI_WIDTH_ELEMENT_MASK 3u

// ECAM offset of a configuration register: bus << 20 | device << 15 |
// function << 12 | register.
constexpr UINT32 PcieEcamOffset(UINT32 Bus, UINT32 Device, UINT32 Function, UINT32 Register) {
  return ((Bus & 0xFF) << 20) | ((Device & 0x1F) << 15) | ((Function & 0x7) << 12) |
         (Register & 0xFFF);
}

// The CSR view of Location (class 2).
#define CSR_OFFSET_MASK 0x00000FFFu
#define CSR_WIDTH_SHIFT 13
#define CSR_WIDTH_MASK 0x00006000u
#define CSR_REMAP_FLAG 0x00008000u
#define CSR_FUNCTIONAL_BLOCK_SHIFT 16
#define CSR_BOX_TYPE_SHIFT 24
