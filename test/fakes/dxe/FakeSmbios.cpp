/*
 * Serves GetRecordByType and UpdateRecord from Records for the newest FakeSmbios, reached through
 * gCurrent. Both log their arguments before anything else, so calls answered with a forced status
 * are logged too. GetRecordByType copies into the current FakeBootServices pool, and UpdateRecord
 * expects one of those live copies back, so a FakeBootServices must outlive both calls.
 */
#include "fakes/dxe/FakeSmbios.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Unaligned.h"
#include "fakes/dxe/FakeBootServices.h"

namespace {
FakeSmbios *gCurrent = nullptr;
// Byte offset of the record handle, where SlotRecord writes it.
#define RECORD_HANDLE_OFFSET 2u
}  // namespace

FakeSmbios::FakeSmbios() : Protocol(), mPrevious(gCurrent) {
  Protocol.GetRecordByType = GetRecordByType;
  Protocol.UpdateRecord = UpdateRecord;
  gCurrent = this;
}

FakeSmbios::~FakeSmbios() { gCurrent = mPrevious; }

std::vector<UINT8> FakeSmbios::SlotRecord(UINT16 Handle, UINT16 SlotId, UINT8 BusWidth,
                                          UINT16 Size) {
  std::vector<UINT8> Bytes(Size);
  for (UINT16 Index = 0; Index < Size; Index++) {
    // Untouched bytes carry 0x40 plus their index (byte 7 holds 0x47), so a changed byte stands
    // out.
    Bytes[Index] = (UINT8)(0x40 + Index);
  }
  Bytes[0] = 9;
  Bytes[1] = (UINT8)Size;
  WriteUnaligned16(&Bytes[2], Handle);
  Bytes[6] = BusWidth;
  // Slot ID goes low byte first into bytes 9 and 10, each only if the size holds it: Size 10 keeps
  // just the low byte.
  for (UINT16 Index = 0; Index < 2 && 9u + Index < Size; Index++) {
    Bytes[9 + Index] = (UINT8)(SlotId >> (8 * Index));
  }
  return Bytes;
}

EFI_STATUS EFIAPI FakeSmbios::GetRecordByType(UINT8 Type, UINT8 Instance, UINT8 **Copy,
                                              UINT16 *Size) {
  FakeSmbios *Self = gCurrent;
  Self->Gets.push_back({Type, Instance});
  // Forced statuses win over NullRecords, and neither writes Copy or Size.
  auto Forced = Self->GetResults.find(Instance);
  if (Forced != Self->GetResults.end()) {
    return Forced->second;
  }
  if (Self->NullRecords.count(Instance) != 0) {
    *Copy = nullptr;
    *Size = 17;
    return EFI_SUCCESS;
  }
  unsigned Seen = 0;
  for (const Record &Stored : Self->Records) {
    // Seen counts only records of Type, so instances count from 1: the first type 9 record is
    // instance 1, and instance 0 never matches.
    if (Stored.Type != Type || ++Seen != Instance) {
      continue;
    }
    // The caller owns this copy and must free it with FreePool, or the boot services fake fails
    // the test.
    VOID *Block = FakeBootServices::Current()->AllocatePool(Stored.Bytes.size());
    std::memcpy(Block, Stored.Bytes.data(), Stored.Bytes.size());
    *Copy = (UINT8 *)Block;
    *Size = (UINT16)Stored.Bytes.size();
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakeSmbios::UpdateRecord(UINT16 Handle, UINT8 *Buffer, UINT16 Size) {
  FakeSmbios *Self = gCurrent;
  // Non-fatal; the update is still logged and applied.
  EXPECT_TRUE(FakeBootServices::Current()->IsLivePool(Buffer))
      << "UpdateRecord given a buffer that is no live record copy";
  Self->Updates.push_back({Handle, std::vector<UINT8>(Buffer, Buffer + Size)});
  if (!Self->UpdateResults.empty()) {
    EFI_STATUS Status = Self->UpdateResults.front();
    Self->UpdateResults.erase(Self->UpdateResults.begin());
    if (Status != EFI_SUCCESS) {
      return Status;
    }
  }
  for (Record &Stored : Self->Records) {
    // Records under 4 bytes cannot hold a handle and are skipped; only the first match is
    // replaced, and its size may change.
    if (Stored.Bytes.size() >= RECORD_HANDLE_OFFSET + 2 &&
        ReadUnaligned16(&Stored.Bytes[RECORD_HANDLE_OFFSET]) == Handle) {
      Stored.Bytes.assign(Buffer, Buffer + Size);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}
