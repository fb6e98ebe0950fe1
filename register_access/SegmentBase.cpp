// The configuration window of a PCIe segment: from the platform context, the
// published segment table, the built-in template or TOKEN_PCIE_BASE.
#include "register_access/SegmentBase.h"

#include "SiliconContext.h"
#include "Unaligned.h"
// The configuration database and the token numbers this board reads.
#include "platform/PcdPei.h"

// The built-in segment table stands in while the platform's is empty. Of
// its entries only the base is read, and a base this module can use lies
// below 4 GiB: the rest of the table (header, segment and bus numbers) is
// not kept. Segment 0 at 0x80000000; a zero base takes TOKEN_PCIE_BASE.
const UINT32 mSegmentTemplateBase[SEGMENT_TEMPLATE_ENTRIES] = {0x80000000, 0, 0, 0, 0, 0, 0, 0};

const UINT32 mSegmentTemplateEntries = SEGMENT_TEMPLATE_ENTRIES;

EFI_STATUS GetSegmentBase(CONST REGISTER_ADDRESS *Address, UINTN *Base) {
  UINT32 Segment = Address->SegmentNumber;
  UINT64 Base64;

  if (Address->Context != 0) {
    if (Segment >= CONTEXT_SEGMENT_COUNT) {
      return EFI_INVALID_PARAMETER;
    }
    CONST UINT8 *Context = (CONST UINT8 *)(UINTN)Address->Context;
    // One u32 per segment in each of the two arrays.
    UINTN Element = sizeof(UINT32) * Segment;
    UINT64 Low = ReadUnaligned32(Context + CONTEXT_SEGMENT_BASE_LOW_OFFSET + Element);
    UINT64 High = ReadUnaligned32(Context + CONTEXT_SEGMENT_BASE_HIGH_OFFSET + Element);
    Base64 = (High << 32) | Low;
  } else {
    // A token that cannot be read names no window at all.
    CONST UINT8 *Table;
    EFI_STATUS Status = PeiPcdGetPtr(TOKEN_SEGMENT_TABLE, (VOID **)&Table);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    // A null table counts as an empty one: the template serves.
    UINT32 Length =
        Table == nullptr ? 0 : ReadUnaligned32(Table + offsetof(SEGMENT_TABLE_HEADER, Length));
    if (Length != 0) {
      UINT32 Entries = Length < sizeof(SEGMENT_TABLE_HEADER)
                           ? 0
                           : (Length - (UINT32)sizeof(SEGMENT_TABLE_HEADER)) /
                                 (UINT32)sizeof(SEGMENT_TABLE_ENTRY);
      if (Segment >= Entries) {
        return EFI_INVALID_PARAMETER;
      }
      Base64 = ReadUnaligned64(Table + sizeof(SEGMENT_TABLE_HEADER) +
                               Segment * sizeof(SEGMENT_TABLE_ENTRY));
    } else {
      if (Segment >= mSegmentTemplateEntries) {
        return EFI_INVALID_PARAMETER;
      }
      Base64 = mSegmentTemplateBase[Segment];
    }
  }

  // The token's low half is the window, as for the PMC decode.
  if (Base64 == 0) {
    EFI_STATUS Status = PeiPcdGet64(TOKEN_PCIE_BASE, &Base64);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Base64 = (UINT32)Base64;
  }
  // A base of 0, even the token's, is no window: ECAM there would be plain
  // memory (the legacy BIOS area at 0xF8000). A context or table base at or
  // above 4 GiB is refused rather than truncated: the module addresses only
  // the first 4 GiB.
  if (Base64 == 0 || Base64 > MODULE_ADDRESS_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  *Base = (UINTN)Base64;
  return EFI_SUCCESS;
}
