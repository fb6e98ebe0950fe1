// ReadPadInput with any pad identifier, any LPC device ID and any register
// contents. A pad that is not on this PCH, or not in its group table, is
// refused before any sideband access; a pad another agent owns costs one
// owner read; only a host-owned pad reads its configuration word, and only
// then is the caller's value written. Every sideband access is an aligned
// 32-bit read.
#include "DxePlatform.h"
#include "FuzzCommon.h"
#include "PadId.h"
#include "pch/GpioPad.h"
#include "test/BoardFacts.h"
#include "test/sim/SimPlatform.h"

namespace {
const uint16_t kIds[] = {0xA1C0, 0xA1C3, 0xA1CF, 0xA240, 0xA24F, 0xA250,
                         0x9D41, 0x9D48, 0x9D44, 0x1234, 0xFFFF};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzInput Input(Data, Size);
  SimPlatform Sim;
  DxeFuzzBegin();
  Sim.MapEcam(DXE_FUZZ_ECAM_BASE);
  Sim.MapSideband();

  uint8_t Shape = Input.U8();
  uint16_t LpcId = (Shape & 1) != 0 ? Input.U16() : kIds[Input.U8() % (sizeof(kIds) / 2)];
  bool LpcPresent = (Shape & 2) == 0;
  if (LpcPresent) {
    Sim.AddFunction(DXE_FUZZ_ECAM_BASE, 0, 31, 0, 0x8086, LpcId);
  } else {
    LpcId = 0xFFFF;  // an absent bridge reads all ones
  }
  PAD_ID Pad;
  if ((Shape & 4) != 0) {
    Pad = Input.U32();
  } else {
    // Mostly near the table: chip 0..3, group 0..15, pad 0..31.
    Pad = (uint32_t)(Input.U8() % 4) << 24 | (uint32_t)(Input.U8() % 16) << 16 | Input.U8() % 32;
  }
  uint32_t OwnerRegister = Input.U32();
  uint32_t ConfigWord = Input.U32();

  bool Family = (IsServerPchLpcId(LpcId) && PadChip(Pad) == 1) ||
                (IsLowPowerPchLpcId(LpcId) && PadChip(Pad) == 2);
  uint32_t Group = PadGroup(Pad);
  uint32_t Number = PadNumber(Pad);
  // The groups as the PCH's register description gives them (the board
  // facts), not the module's table.
  bool InTable = IsServerPchLpcId(LpcId) && Group < PCH_PAD_GROUP_COUNT &&
                 Number < kPchPadGroups[Group].PadCount;
  uint64_t OwnerAddress = 0, ConfigAddress = 0;
  if (InTable) {
    OwnerAddress = PadOwnerRegister(kPchPadGroups[Group], Number);
    ConfigAddress = PadConfigWord(kPchPadGroups[Group], Number);
    Sim.Poke32(OwnerAddress, OwnerRegister);
    Sim.Poke32(ConfigAddress, ConfigWord);
  }

  uint32_t Value = 0xA5A5A5A5;
  EFI_STATUS Status = ReadPadInput(Pad, &Value);

  EFI_STATUS Expected;
  uint64_t Reads[2] = {OwnerAddress, ConfigAddress};
  size_t ReadCount = 0;
  uint32_t Owner = (OwnerRegister >> ((Number % 8) * 4)) & 3;
  if (!Family) {
    Expected = EFI_UNSUPPORTED;
  } else if (!InTable) {
    Expected = EFI_INVALID_PARAMETER;
  } else if (Owner != 0) {
    Expected = EFI_UNSUPPORTED;
    ReadCount = 1;
  } else {
    Expected = EFI_SUCCESS;
    ReadCount = 2;
  }
  FUZZ_CHECK(Status == Expected, "pad 0x%08x on LPC 0x%04x: status 0x%llx, expected 0x%llx", Pad,
             LpcId, (unsigned long long)Status, (unsigned long long)Expected);

  size_t Sideband = 0;
  for (const SimAccess &Access : Sim.Trace()) {
    bool IsSideband = Access.Address >= 0xFD000000ull && Access.Address < 0xFE000000ull;
    bool IsLpcId = Access.Address == DXE_FUZZ_ECAM_BASE + 0xF8002 && Access.Width == 2;
    FUZZ_CHECK(
        !Access.Write && (IsSideband ? Access.Width == 4 && Access.Address % 4 == 0 : IsLpcId),
        "pad 0x%08x: unexpected access %s", Pad, Access.ToString().c_str());
    if (IsSideband) {
      FUZZ_CHECK(Sideband < ReadCount && Access.Address == Reads[Sideband],
                 "pad 0x%08x: sideband read %zu is %s, expected %zu reads", Pad, Sideband,
                 Access.ToString().c_str(), ReadCount);
      Sideband++;
    }
  }
  FUZZ_CHECK(Sideband == ReadCount, "pad 0x%08x: %zu sideband reads, expected %zu", Pad, Sideband,
             ReadCount);
  uint32_t ExpectedValue = Expected == EFI_SUCCESS ? (ConfigWord & 2) : 0xA5A5A5A5;
  FUZZ_CHECK(Value == ExpectedValue, "pad 0x%08x: value 0x%x, expected 0x%x", Pad, Value,
             ExpectedValue);
  DxeFuzzEnd();
  return 0;
}
