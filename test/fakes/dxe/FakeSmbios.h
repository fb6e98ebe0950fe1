// SMBIOS_RECORD_PROTOCOL over a list of records. GetRecordByType (slot 8)
// hands out copies in pool memory of the current FakeBootServices, which
// fails the test on a leak, a double free or a foreign free; UpdateRecord
// (slot 9) replaces the stored record with the same Handle.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "OutsideInterfaces.h"

class FakeSmbios {
 public:
  FakeSmbios();
  ~FakeSmbios();
  FakeSmbios(const FakeSmbios &) = delete;
  FakeSmbios &operator=(const FakeSmbios &) = delete;

  // A System Slots record (type 9) of Size bytes: Handle at 2, Slot Data Bus
  // Width at 6, Slot ID at 9 where the size holds them; other bytes patterned.
  static std::vector<UINT8> SlotRecord(UINT16 Handle, UINT16 SlotId, UINT8 BusWidth = 0x0D,
                                       UINT16 Size = 17);

  SMBIOS_RECORD_PROTOCOL Protocol;
  struct Record {
    UINT8 Type;
    std::vector<UINT8> Bytes;
  };
  std::vector<Record> Records;

  struct Get {
    UINT8 Type;
    UINT8 Instance;
  };
  std::vector<Get> Gets;
  struct Update {
    UINT16 Handle;
    std::vector<UINT8> Bytes;
  };
  std::vector<Update> Updates;

  // Statuses given instead of a record, by instance number.
  std::map<UINT8, EFI_STATUS> GetResults;
  // Instance numbers answered with EFI_SUCCESS, a null record and size 17.
  std::set<UINT8> NullRecords;
  // Each UpdateRecord call takes the front status, if any; a failed update
  // changes nothing.
  std::vector<EFI_STATUS> UpdateResults;

 private:
  static EFI_STATUS EFIAPI GetRecordByType(UINT8 Type, UINT8 Instance, UINT8 **Record,
                                           UINT16 *Size);
  static EFI_STATUS EFIAPI UpdateRecord(UINT16 Handle, UINT8 *Record, UINT16 Size);
  FakeSmbios *mPrevious;
};
