// With the strap low, slot 4 runs as an x8 link: every installation of the
// trigger protocol rewrites the width in slot 4's SMBIOS System Slots record.
#include "OutsideInterfaces.h"
#include "Unaligned.h"
#include "dxe/DxeServices.h"
#include "dxe/TarnelDxeDriver.h"

namespace {
// The System Slots structure (type 9), as far as the fix-up reads it.
#define SMBIOS_TYPE_SYSTEM_SLOTS 9u
#define SLOT_RECORD_HANDLE_OFFSET 2u
#define SLOT_RECORD_BUS_WIDTH_OFFSET 6u
#define SLOT_RECORD_SLOT_ID_OFFSET 9u
#define SLOT_RECORD_MIN_SIZE (SLOT_RECORD_SLOT_ID_OFFSET + sizeof(UINT16))
#define SLOT_BUS_WIDTH_X8 0x0Bu
#define SPLIT_SLOT_ID 4u
#define LAST_SMBIOS_INSTANCE 255u

bool IsSplitSlot(CONST UINT8 *Record, UINT16 Size) {
  return Size >= SLOT_RECORD_MIN_SIZE &&
         ReadUnaligned16(Record + SLOT_RECORD_SLOT_ID_OFFSET) == SPLIT_SLOT_ID;
}
}  // namespace

VOID EFIAPI OnSlotFixTrigger(EFI_EVENT Event, VOID *Context) {
  SMBIOS_RECORD_PROTOCOL *Smbios = nullptr;
  if (EFI_ERROR(LocateService(&gSmbiosRecordProtocolGuid, (VOID **)&Smbios))) {
    return;
  }
  // Instance numbers are 8 bits and start at 1; the walk ends at the first
  // error, and at the latest after instance 255 rather than wrapping to 0.
  for (UINT32 Instance = 1; Instance <= LAST_SMBIOS_INSTANCE; Instance++) {
    UINT8 *Record = nullptr;
    UINT16 Size = 0;
    EFI_STATUS Status =
        Smbios->GetRecordByType(SMBIOS_TYPE_SYSTEM_SLOTS, (UINT8)Instance, &Record, &Size);
    if (Status == EFI_SUCCESS) {
      // A success without a record is no record: the walk ends as at the last.
      if (Record == nullptr) {
        return;
      }
      if (IsSplitSlot(Record, Size)) {
        Record[SLOT_RECORD_BUS_WIDTH_OFFSET] = SLOT_BUS_WIDTH_X8;
        Status =
            Smbios->UpdateRecord(ReadUnaligned16(Record + SLOT_RECORD_HANDLE_OFFSET), Record, Size);
      }
      mBootServices->FreePool(Record);
    }
    if (EFI_ERROR(Status)) {
      return;
    }
  }
}
