#include "DxePlatform.h"

#include <cstdlib>
#include <cstring>
#include <set>

#include "Pcd.h"
#include "dxe/DxeServices.h"
#include "pch/PchInfo.h"
#include "platform/PcdDxe.h"
#include "test/sim/SimPlatform.h"

namespace {
DXE_FUZZ_PLATFORM gPlatform;
std::set<void *> gPool;

EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE, UINTN Size, VOID **Buffer) {
  *Buffer = DxeAllocatePool(Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FreePool(VOID *Buffer) {
  FUZZ_CHECK(gPool.erase(Buffer) == 1, "FreePool of %p, which is no live pool block", Buffer);
  std::free(Buffer);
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

// The platform's resolver: class 0 records of segment 0 in one window.
UINTN EFIAPI ResolveRegisterAddress(REGISTER_ADDRESS *Address) {
  FUZZ_CHECK(RegisterClassCode(Address) == REGISTER_CLASS_PCIE && Address->SegmentNumber == 0 &&
                 Address->Context == 0,
             "record the module never builds: flags 0x%x segment %u", Address->AccessFlags,
             Address->SegmentNumber);
  return (UINTN)(DXE_FUZZ_ECAM_BASE + (Address->Location & 0x0FFFFFFFu));
}

EFI_BOOT_SERVICES gBootServices;
REGISTER_ACCESS_PROTOCOL gRegisterAccess;
PCD_PROTOCOL gPcd;
}  // namespace

DXE_FUZZ_PLATFORM &DxeFuzzBegin() {
  gPlatform = DXE_FUZZ_PLATFORM();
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

void DxeFuzzEnd() { FUZZ_CHECK(gPool.empty(), "%zu pool blocks leaked", gPool.size()); }

size_t DxeLivePoolBlocks() { return gPool.size(); }

void *DxeAllocatePool(size_t Size) {
  void *Block = std::malloc(Size);  // zero bytes: any access is an overrun
  gPool.insert(Block);
  return Block;
}

bool DxeIsLivePool(const void *Block) { return gPool.count(const_cast<void *>(Block)) != 0; }
