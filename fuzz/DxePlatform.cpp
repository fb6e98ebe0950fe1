#include "DxePlatform.h"

#include <TarnelTokens.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dxe/DxeServices.h"
#include "pch/PchInfo.h"
#include "platform/PcdDxe.h"
#include "test/sim/SimPlatform.h"

namespace {
DXE_FUZZ_PLATFORM gPlatform;
// Few blocks are live at once: a flat list, its storage kept across inputs.
std::vector<void *> gPool;

// Small blocks come from poisoned slots instead of malloc, which cost the
// SMBIOS walk (up to 255 copies per input) nearly all its time. A block
// starts a slot and only its own bytes are unpoisoned, so AddressSanitizer
// reports any byte past it (or before it: the previous slot's tail is at
// least kSlotRedZone poisoned bytes). Slots are taken in turn and poisoned
// again when freed: a block is not handed out twice within kSlots
// allocations, so a use after free within one input is reported too.
constexpr size_t kSlotSize = 64;
constexpr size_t kSlotRedZone = 32;
constexpr size_t kSlots = 512;
alignas(kSlotSize) uint8_t gSlots[kSlots * kSlotSize];
size_t gNextSlot = 0;

bool IsSlot(const void *Block) {
  return (const uint8_t *)Block >= gSlots && (const uint8_t *)Block < gSlots + sizeof(gSlots);
}

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = DxeAllocatePool(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  auto Block = std::find(gPool.begin(), gPool.end(), Buffer);
  FUZZ_CHECK(Block != gPool.end(), "FreePool of %p, which is no live pool block", Buffer);
  *Block = gPool.back();
  gPool.pop_back();
  if (IsSlot(Buffer)) {
    FuzzPoison(Buffer, kSlotSize);
  } else {
    std::free(Buffer);
  }
  return EFI_SUCCESS;
}

// Device memory is reached only through the simulation: an unmapped source
// is a fault, never a read of the harness's own memory.
VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) {
  uint64_t From = (uint64_t)(uintptr_t)Source;
  for (UINTN Index = 0; Index < Length; Index++) {
    ((uint8_t *)Destination)[Index] = (uint8_t)SimPlatform::Current()->Read(From + Index, 1);
  }
}

EFI_STATUS EFIAPI LocateProtocol(EFI_GUID *Guid, VOID *, VOID **Interface) {
  if (CompareGuid(Guid, &gSmbiosRecordProtocolGuid) && gPlatform.Smbios != nullptr) {
    *Interface = gPlatform.Smbios;
    return EFI_SUCCESS;
  }
  FUZZ_CHECK(!CompareGuid(Guid, &gPcdProtocolGuid), "the database is bound, yet located again");
  return EFI_NOT_FOUND;
}

UINT32 EFIAPI PcdGet32(UINTN Token) {
  auto Value = gPlatform.Tokens32.find(Token);
  FUZZ_CHECK(Value != gPlatform.Tokens32.end(), "32-bit token %lu read", (unsigned long)Token);
  return Value->second;
}

UINT64 EFIAPI PcdGet64(UINTN Token) {
  auto Value = gPlatform.Tokens64.find(Token);
  FUZZ_CHECK(Value != gPlatform.Tokens64.end(), "64-bit token %lu read", (unsigned long)Token);
  return Value->second;
}

// The platform's resolver: class 0 records of segment 0 in one window, or 0
// for a function it cannot place.
UINTN EFIAPI ResolveRegisterAddress(REGISTER_ADDRESS *Address) {
  FUZZ_CHECK(PlatformResolvesRecord(Address) && Address->Context == 0,
             "record the module never builds: flags 0x%x segment %u", Address->AccessFlags,
             Address->SegmentNumber);
  if (gPlatform.Unplaced.count((Address->Location >> 12) & 0xFFFF) != 0) {
    return 0;
  }
  return (UINTN)PlatformResolvedAddress(DXE_FUZZ_ECAM_BASE, Address);
}

EFI_BOOT_SERVICES gBootServices;
REGISTER_ACCESS_PROTOCOL gRegisterAccess;
PCD_PROTOCOL gPcd;
}  // namespace

DXE_FUZZ_PLATFORM &DxeFuzzBegin() {
  gPlatform = DXE_FUZZ_PLATFORM();
  static bool SlotsPoisoned = false;
  if (!SlotsPoisoned) {
    FuzzPoison(gSlots, sizeof(gSlots));
    SlotsPoisoned = true;
  }
  std::memset(&gBootServices, 0, sizeof(gBootServices));
  gBootServices.AllocatePool = AllocatePool;
  gBootServices.FreePool = FreePool;
  gBootServices.CopyMem = CopyMem;
  gBootServices.LocateProtocol = LocateProtocol;
  std::memset(&gRegisterAccess, 0, sizeof(gRegisterAccess));
  gRegisterAccess.ResolveRegisterAddress = ResolveRegisterAddress;
  std::memset(&gPcd, 0, sizeof(gPcd));
  gPcd.Get32 = PcdGet32;
  gPcd.Get64 = PcdGet64;
  mBootServices = &gBootServices;
  mRegisterAccess = &gRegisterAccess;
  mPcdProtocol = &gPcd;
  mPchFamily = PchFamilyOther;
  mPchClass = PchClassOther;
  return gPlatform;
}

EFI_BOOT_SERVICES *DxeFuzzBootServices() { return &gBootServices; }
REGISTER_ACCESS_PROTOCOL *DxeFuzzRegisterAccess() { return &gRegisterAccess; }
PCD_PROTOCOL *DxeFuzzPcd() { return &gPcd; }

void DxeFuzzEnd() { FUZZ_CHECK(gPool.empty(), "%zu pool blocks leaked", gPool.size()); }

size_t DxeLivePoolBlocks() { return gPool.size(); }

void *DxeAllocatePool(size_t Size) {
  void *Block;
  if (Size <= kSlotSize - kSlotRedZone) {
    Block = gSlots + gNextSlot * kSlotSize;
    gNextSlot = (gNextSlot + 1) % kSlots;
    FuzzUnpoison(Block, Size);  // zero bytes: any access is an overrun
    for (size_t Index = 0; Index < Size; Index++) {
      ((uint8_t *)Block)[Index] = 0xBE;  // as the sanitizer's malloc fills
    }
  } else {
    Block = std::malloc(Size);
  }
  gPool.push_back(Block);
  return Block;
}

bool DxeIsLivePool(const void *Block) {
  return std::find(gPool.begin(), gPool.end(), Block) != gPool.end();
}

EFI_STATUS DxePickStatus(uint8_t Kind, EFI_STATUS Failure) {
  switch (Kind % 8) {
    case 0:
      return Failure;
    case 1:
      return EFI_INVALID_PARAMETER;
    case 2:
      return 1;  // a warning
    default:
      return EFI_SUCCESS;
  }
}
