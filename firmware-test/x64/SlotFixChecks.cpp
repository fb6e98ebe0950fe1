// SMBIOS System Slots records served by a stand-in record service, and the
// slot fix trigger installed twice: with the strap low, every record of
// slot 4 must be rewritten to x8 on each installation, every copy released.
#include "common/TestLog.h"
#include "common/UefiApp.h"
#include "x64/DxeTest.h"

extern "C" int memcmp(const void *A, const void *B, size_t Length);

namespace {
constexpr UINT8 SMBIOS_TYPE_SYSTEM_SLOTS = 9;
constexpr UINTN SLOT_RECORD_LENGTH = 0x11;  // formatted part
constexpr UINT8 WIDTH_X16 = 0x0D;
constexpr UINT8 WIDTH_X8 = 0x0B;

// Two records of slot 4, and 0x0104, whose low byte alone would match.
constexpr UINT16 SLOT_IDS[] = {1, 2, 3, 4, 5, 0x0104, 4};
// Seven records, so instances 1 to 7 succeed and instance 8 is the miss.
constexpr UINTN RECORD_COUNT = sizeof(SLOT_IDS) / sizeof(SLOT_IDS[0]);

typedef struct {
  // Formatted part is 0x11 bytes and the strings take 7 (SLOTn, two zeros), giving a Size of 24
  // within the 25 bytes.
  UINT8 Bytes[SLOT_RECORD_LENGTH + 8];  // formatted part and "SLOTn" strings
  UINT16 Size;
  UINT16 Handle;
} SLOT_RECORD;

SLOT_RECORD mRecords[RECORD_COUNT];
SLOT_RECORD mOriginal[RECORD_COUNT];

typedef struct {
  UINTN GetCalls;
  UINTN WrongTypeRequests;
  UINTN UpdateCalls;
  UINTN BadUpdates;  // unknown handle, wrong size or a buffer that is not a live copy
  UINT16 UpdatedHandles[8];
  UINTN UnexpectedCalls;
  VOID *Copies[32];  // handed out and not yet released
  UINTN CopiesHandedOut;
} SMBIOS_LOG;
SMBIOS_LOG mLog;

SMBIOS_RECORD_PROTOCOL mSmbios;
UINT8 mTriggerInterface[8];  // contents do not matter

VOID BuildRecords(VOID) {
  for (UINTN Index = 0; Index < RECORD_COUNT; Index++) {
    SLOT_RECORD *Record = &mRecords[Index];
    UINT8 *Bytes = Record->Bytes;
    // Handles run from 0x0900; slot 4 sits at indexes 3 and 6, hence handles 0x903 and 0x906.
    Record->Handle = (UINT16)(0x0900 + Index);
    Bytes[0] = SMBIOS_TYPE_SYSTEM_SLOTS;
    Bytes[1] = SLOT_RECORD_LENGTH;
    Bytes[2] = (UINT8)Record->Handle;
    Bytes[3] = (UINT8)(Record->Handle >> 8);
    Bytes[4] = 1;     // designation: string 1
    Bytes[5] = 0xAA;  // PCI Express Gen 3
    Bytes[6] = WIDTH_X16;
    Bytes[7] = 0x04;  // in use
    Bytes[8] = 0x04;  // long
    // Slot ID stored little-endian in bytes 9 and 10; for 0x0104 byte 9 is 4, so a reader that
    // looks at the low byte alone would take it for slot 4.
    Bytes[9] = (UINT8)SLOT_IDS[Index];
    Bytes[10] = (UINT8)(SLOT_IDS[Index] >> 8);
    Bytes[11] = 0x0C;
    Bytes[12] = 0x01;
    Bytes[13] = 0;
    Bytes[14] = 0;
    Bytes[15] = (UINT8)(0x10 + Index);
    Bytes[16] = 0;
    CONST CHAR8 Name[] = {'S', 'L', 'O', 'T', (CHAR8)('1' + Index), 0, 0};
    memcpy(&Bytes[SLOT_RECORD_LENGTH], Name, sizeof(Name));
    Record->Size = SLOT_RECORD_LENGTH + sizeof(Name);
  }
  // Untouched copy from which the expected bytes are built after the installations.
  memcpy(mOriginal, mRecords, sizeof(mRecords));
}

// Removes a pointer by moving the last live copy into its place; the order of the list is not
// kept.
bool ReleaseCopy(VOID *Buffer) {
  for (UINTN Index = 0; Index < mLog.CopiesHandedOut; Index++) {
    if (mLog.Copies[Index] == Buffer) {
      mLog.Copies[Index] = mLog.Copies[--mLog.CopiesHandedOut];
      return true;
    }
  }
  return false;
}

bool IsLiveCopy(VOID *Buffer) {
  for (UINTN Index = 0; Index < mLog.CopiesHandedOut; Index++) {
    if (mLog.Copies[Index] == Buffer) {
      return true;
    }
  }
  return false;
}

// Frees of buffers this service never handed out find no entry and are ignored.
VOID OnFreePool(VOID *Buffer) { ReleaseCopy(Buffer); }

EFI_STATUS EFIAPI UnexpectedSmbiosCall(VOID) {
  mLog.UnexpectedCalls++;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI StandInGetRecordByType(UINT8 Type, UINT8 Instance, UINT8 **Record, UINT16 *Size) {
  ProbeModuleCall(MODULE_CALL_SLOT_FIX);
  mLog.GetCalls++;
  if (Type != SMBIOS_TYPE_SYSTEM_SLOTS) {
    mLog.WrongTypeRequests++;
    return EFI_NOT_FOUND;
  }
  // Instance is 1-based. A full table of 32 live copies also answers EFI_NOT_FOUND, so copies that
  // are never freed cut the walk short.
  if (Instance == 0 || Instance > RECORD_COUNT || mLog.CopiesHandedOut == 32) {
    return EFI_NOT_FOUND;
  }
  CONST SLOT_RECORD *Source = &mRecords[Instance - 1];
  VOID *Copy = nullptr;
  EFI_STATUS Status = mBootServices->AllocatePool(EfiBootServicesData, Source->Size, &Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  memcpy(Copy, Source->Bytes, Source->Size);
  // Each copy stays live until FreePool passes it to OnFreePool; an update must bring back one of
  // these buffers.
  mLog.Copies[mLog.CopiesHandedOut++] = Copy;
  *Record = (UINT8 *)Copy;
  *Size = Source->Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StandInUpdateRecord(UINT16 Handle, UINT8 *Record, UINT16 Size) {
  // Only the first 8 handles are kept, but UpdateCalls keeps counting past them.
  if (mLog.UpdateCalls < 8) {
    mLog.UpdatedHandles[mLog.UpdateCalls] = Handle;
  }
  mLog.UpdateCalls++;
  for (UINTN Index = 0; Index < RECORD_COUNT; Index++) {
    if (mRecords[Index].Handle == Handle) {
      // A known handle with a wrong size or a buffer that is not live breaks out to the bad update
      // path, as an unknown handle does.
      if (Size != mRecords[Index].Size || !IsLiveCopy(Record)) {
        break;
      }
      // Writing into the served record means the second installation reads the width already set
      // to x8 and still has to update it.
      memcpy(mRecords[Index].Bytes, Record, Size);
      return EFI_SUCCESS;
    }
  }
  mLog.BadUpdates++;
  return EFI_INVALID_PARAMETER;
}

VOID InstallProtocol(CONST EFI_GUID *Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = mBootServices->InstallProtocolInterface(&Handle, const_cast<EFI_GUID *>(Guid),
                                                              EFI_NATIVE_INTERFACE, Interface);
  if (EFI_ERROR(Status)) {
    TestAbort("install a platform protocol", Status);
  }
}
}  // namespace

VOID CheckSlotFix(bool StrapHigh) {
  TestSetPrefix("slot fix: ");
  BuildRecords();
  for (UINTN Slot = 0; Slot < 8; Slot++) {
    mSmbios.Slot[Slot] = (VOID *)UnexpectedSmbiosCall;
  }
  mSmbios.GetRecordByType = StandInGetRecordByType;
  mSmbios.UpdateRecord = StandInUpdateRecord;
  InstallProtocol(&gSmbiosRecordProtocolGuid, &mSmbios);

  // The observer is set only around the two installations, so only frees made during them count as
  // releases.
  SetFreePoolObserver(OnFreePool);
  InstallProtocol(&gSlotFixTriggerProtocolGuid, mTriggerInterface);
  InstallProtocol(&gSlotFixTriggerProtocolGuid, mTriggerInterface + 4);
  SetFreePoolObserver(nullptr);

  // Each installation walks all seven records and the miss that ends it.
  CheckEqual("record requests", mLog.GetCalls, StrapHigh ? 0 : 2 * (RECORD_COUNT + 1));
  CheckEqual("requests for other record types", mLog.WrongTypeRequests, 0);
  for (UINTN Index = 0; Index < RECORD_COUNT; Index++) {
    SLOT_RECORD Expected = mOriginal[Index];
    // Only IDs equal to 4 are narrowed; 0x0104 must keep x16.
    if (!StrapHigh && SLOT_IDS[Index] == 4) {
      Expected.Bytes[6] = WIDTH_X8;
    }
    CheckBytes("record after both installations", mRecords[Index].Bytes, Expected.Bytes,
               Expected.Size, Index);
  }
  // Slot 4's two records (handles 0x903 and 0x906), once per installation.
  CheckEqual("record updates", mLog.UpdateCalls, StrapHigh ? 0 : 4);
  if (!StrapHigh) {
    // Packs up to four handles, the first in the top 16 bits: 0x0903, 0x0906, 0x0903, 0x0906 gives
    // 0x0903090609030906.
    UINT64 Handles = 0;
    for (UINTN Index = 0; Index < mLog.UpdateCalls && Index < 4; Index++) {
      Handles = Handles << 16 | mLog.UpdatedHandles[Index];
    }
    CheckEqual("records updated, by handle", Handles, 0x0903090609030906ull);
  }
  CheckEqual("updates of unknown handles, wrong sizes or released buffers", mLog.BadUpdates, 0);
  CheckEqual("record copies not released", mLog.CopiesHandedOut, 0);
  CheckEqual("calls of other record service slots", mLog.UnexpectedCalls, 0);
  TestSetPrefix("");
}
