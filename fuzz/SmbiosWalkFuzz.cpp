// The SMBIOS slot fix-up with any stream of records, sizes and statuses.
// Every copy handed out is released exactly once, nothing is read past a
// copy's size, the walk asks for instances 1, 2, 3... and stops at the first
// error or record-less success (or the protocol's last instance) even when
// the protocol never says no, and only records of slot 4 long enough to hold it are updated, with
// the width byte as the only change.
#include <cstring>

#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "dxe/TarnelDxeDriver.h"
#include "test/sim/SimPlatform.h"

namespace {
// More calls than any 8-bit instance number allows: the walk does not end.
constexpr unsigned kCallLimit = 1024;
// Record sizes the stream hands out: 0 to kMaxRecord - 1.
constexpr unsigned kMaxRecord = 24;

struct STREAM {
  FuzzInput *Input;
  bool Endless;  // past the input, keep answering with records
  unsigned Gets = 0;
  unsigned Updates = 0;
  bool Ended = false;          // an error was returned: no call may follow
  uint8_t Handed[kMaxRecord];  // the last record handed out, as handed
  uint16_t HandedSize = 0;
};
STREAM *gStream;

EFI_STATUS EFIAPI GetRecordByType(UINT8 Type, UINT8 Instance, UINT8 **Record, UINT16 *Size) {
  STREAM &S = *gStream;
  FUZZ_CHECK(!S.Ended, "GetRecordByType after an error ended the walk");
  FUZZ_CHECK(++S.Gets < kCallLimit, "the walk does not end");
  FUZZ_CHECK(Type == 9, "record type %u asked for", Type);
  FUZZ_CHECK(Instance == (uint8_t)S.Gets, "instance %u asked for as call %u", Instance, S.Gets);
  EFI_STATUS Status;
  uint8_t Kind = 0;
  if (S.Input->Remaining() == 0) {
    // A protocol that never says no keeps answering with a warning: the
    // walk must still end, and the tail costs no copies (a run of 255
    // successful copies is the host tests' case).
    Status = S.Endless ? 1 : EFI_NOT_FOUND;
  } else {
    Kind = S.Input->U8();
    Status = DxePickStatus(Kind, EFI_NOT_FOUND);
  }
  if (Status != EFI_SUCCESS) {
    S.Ended = EFI_ERROR(Status);
    return Status;
  }
  // A success without a record is no record: the walk ends there.
  if (Kind % 8 == 7) {
    S.Ended = true;
    *Record = nullptr;
    *Size = 17;
    return EFI_SUCCESS;
  }
  // Mostly slot records near the interesting size; the Slot ID often 4.
  uint16_t Length = S.Input->U8() % kMaxRecord;
  uint8_t *Bytes = S.Handed;
  S.Input->Bytes(Bytes, Length);
  if (Length >= 11 && (Bytes[10] & 1) != 0) {
    Bytes[9] = 4;
    Bytes[10] = 0;
  }
  uint8_t *Copy = (uint8_t *)DxeAllocatePool(Length);
  for (uint16_t Index = 0; Index < Length; Index++) {
    Copy[Index] = Bytes[Index];
  }
  S.HandedSize = Length;
  *Record = Copy;
  *Size = Length;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdateRecord(UINT16 Handle, UINT8 *Record, UINT16 Size) {
  STREAM &S = *gStream;
  S.Updates++;
  const uint8_t *H = S.Handed;
  FUZZ_CHECK(DxeIsLivePool(Record), "UpdateRecord given a buffer that is no live copy");
  FUZZ_CHECK(Size == S.HandedSize && Size >= 11, "UpdateRecord size %u for a %u-byte copy", Size,
             S.HandedSize);
  FUZZ_CHECK(H[9] == 4 && H[10] == 0, "record of slot 0x%02x%02x updated", H[10], H[9]);
  FUZZ_CHECK(Handle == (uint16_t)(H[2] | H[3] << 8), "handle 0x%x, record says 0x%x", Handle,
             H[2] | H[3] << 8);
  for (size_t Index = 0; Index < S.HandedSize; Index++) {
    uint8_t Expected = Index == 6 ? 0x0B : H[Index];
    FUZZ_CHECK(Record[Index] == Expected, "byte %zu is 0x%02x, expected 0x%02x", Index,
               Record[Index], Expected);
  }
  EFI_STATUS Status =
      S.Input->Remaining() == 0 ? EFI_SUCCESS : DxePickStatus(S.Input->U8(), EFI_NOT_FOUND);
  S.Ended = EFI_ERROR(Status);
  return Status;
}

SMBIOS_RECORD_PROTOCOL gSmbios;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  SimPlatform Sim;  // the walk touches no hardware
  DXE_FUZZ_PLATFORM &Platform = DxeFuzzBegin();
  uint8_t Shape = Input.U8();
  STREAM Stream;
  Stream.Input = &Input;
  Stream.Endless = (Shape & 2) != 0;
  gStream = &Stream;
  std::memset(&gSmbios, 0, sizeof(gSmbios));
  gSmbios.GetRecordByType = GetRecordByType;
  gSmbios.UpdateRecord = UpdateRecord;
  Platform.Smbios = (Shape & 1) != 0 ? nullptr : &gSmbios;

  OnSlotFixTrigger(nullptr, nullptr);

  if (Platform.Smbios == nullptr) {
    FUZZ_CHECK(Stream.Gets == 0, "records read without the service");
  }
  FUZZ_CHECK(Sim.Trace().empty(), "the walk touched hardware");
  DxeFuzzEnd();
  return 0;
}
