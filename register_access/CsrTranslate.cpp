// Class 2 records: CSR name to configuration-space address, with the
// one-entry page cache that the platform keeps in its context.
#include "register_access/CsrTranslate.h"

#include "Unaligned.h"
#include "register_access/RegisterAccess.h"

#define CSR_PAGE_MASK 0xFFFFF000u
// The remap drops offset, bit 12, width and the remap flag itself.
#define CSR_REMAP_KEEP_MASK 0xFFFF0000u

namespace {
UINT8 *ContextBytes(UINT32 Context) { return (UINT8 *)(UINTN)Context; }

// The record's bytes 4 to 7 (instance, socket and two unused bytes): the
// second half of the cache key.
UINT32 CsrInstanceKey(CONST REGISTER_ADDRESS *Address) {
  return (UINT32)Address->SegmentNumber | ((UINT32)Address->ElementCount << 16);
}
}  // namespace

UINT32 RemapCsrLocation(UINT32 Context, UINT32 Location, UINT8 CPUType) {
  return Location & CSR_REMAP_KEEP_MASK;
}

EFI_STATUS TranslateCsrLocation(CONST REGISTER_ADDRESS *Address, CONST CSR_TOPOLOGY *Topology,
                                REGISTER_ADDRESS *Target) {
  UINT32 Context = Address->Context;
  UINT8 BoxType = (UINT8)(Address->Location >> CSR_BOX_TYPE_SHIFT);
  UINT8 FunctionalBlock = (UINT8)(Address->Location >> CSR_FUNCTIONAL_BLOCK_SHIFT);
  UINT8 BoxInstance = (UINT8)Address->SegmentNumber;
  UINT8 SocketId = (UINT8)(Address->SegmentNumber >> 8);

  UINT8 Bus;
  EFI_STATUS Status =
      LookupCsrBus(Context, SocketId, BoxType, BoxInstance, FunctionalBlock, Topology, &Bus);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Target->Location = PcieEcamOffset(Bus, 0, 0, 0);

  UINT8 Device;
  Status = LookupCsrDevice(Context, BoxType, BoxInstance, FunctionalBlock, Topology, &Device);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Target->Location |= PcieEcamOffset(0, Device, 0, 0);

  UINT8 Function;
  Status = LookupCsrFunction(Context, BoxType, BoxInstance, FunctionalBlock, Topology, &Function);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Target->Location |= PcieEcamOffset(0, 0, Function, 0);

  Target->SegmentNumber = SocketId;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ResolveCsrRegister(UINTN, UINTN, REGISTER_ADDRESS *Address, UINTN *Result) {
  UINT32 Context = Address->Context;
  CONST CSR_TOPOLOGY *Topology =
      Context == 0 ? nullptr
                   : (CONST CSR_TOPOLOGY *)(ContextBytes(Context) + CONTEXT_CSR_TOPOLOGY_OFFSET);

  // The caller's record is rewritten on every call, cache hits included.
  if (Topology != nullptr && (Address->Location & CSR_REMAP_FLAG) != 0) {
    Address->Location = RemapCsrLocation(Context, Address->Location, Topology->CPUType);
  }
  UINT32 CsrWidth = (Address->Location & CSR_WIDTH_MASK) >> CSR_WIDTH_SHIFT;
  Address->AccessFlags =
      (Address->AccessFlags & ~REGISTER_WIDTH_MASK) | (CsrWidth << REGISTER_WIDTH_SHIFT);

  // Bus numbers, sockets and CPU type live only in the context.
  if (Topology == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  UINT8 *Bytes = ContextBytes(Context);
  UINT32 Offset = Address->Location & CSR_OFFSET_MASK;
  UINT32 PageKey = Address->Location & CSR_PAGE_MASK;
  UINT32 InstanceKey = CsrInstanceKey(Address);
  if (Bytes[CONTEXT_CSR_CACHE_ENABLE_OFFSET] != 0 &&
      ReadUnaligned32(Bytes + CONTEXT_CSR_CACHE_LOCATION_OFFSET) == PageKey &&
      ReadUnaligned32(Bytes + CONTEXT_CSR_CACHE_INSTANCE_OFFSET) == InstanceKey) {
    UINT32 Page = ReadUnaligned32(Bytes + CONTEXT_CSR_CACHE_PAGE_OFFSET) & CSR_PAGE_MASK;
    *Result = (UINTN)(Page | Offset);
    return EFI_SUCCESS;
  }

  REGISTER_ADDRESS Target = {};
  EFI_STATUS Status = TranslateCsrLocation(Address, Topology, &Target);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Target.Location |= Offset;
  Target.Context = Context;

  UINTN Register;
  Status = ResolvePcieRegister(0, 0, &Target, &Register);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Refilled whether or not the platform has enabled the cache.
  WriteUnaligned32(Bytes + CONTEXT_CSR_CACHE_LOCATION_OFFSET, PageKey);
  WriteUnaligned32(Bytes + CONTEXT_CSR_CACHE_INSTANCE_OFFSET, InstanceKey);
  WriteUnaligned32(Bytes + CONTEXT_CSR_CACHE_PAGE_OFFSET, (UINT32)Register & CSR_PAGE_MASK);
  *Result = Register;
  return EFI_SUCCESS;
}
