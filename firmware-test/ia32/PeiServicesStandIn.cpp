#include "ia32/PeiServicesStandIn.h"

#include "common/TestLog.h"
#include "common/UefiApp.h"

PEI_STAND_IN_LOG mPeiLog;

namespace {
EFI_BOOT_SERVICES *mBootServices;
EFI_PEI_SERVICES mServices;
// The module receives the address of this variable, so PeiServicesPointer always returns the same
// pointer-to-pointer.
EFI_PEI_SERVICES *mServicesPointer = &mServices;

// Descriptors are searched in the order they were added.
CONST EFI_PEI_PPI_DESCRIPTOR *mPpis[PEI_STAND_IN_MAX_PPIS];
UINTN mPpiCount;
EFI_PEI_PPI_DESCRIPTOR mPlatformDescriptors[PEI_STAND_IN_MAX_PPIS];
UINTN mPlatformCount;

struct __attribute__((packed)) IDT_REGISTER {
  UINT16 Limit;
  UINT32 Base;
};
IDT_REGISTER mOriginalIdt;

// cdecl: the caller removes the arguments, so one trap serves every slot.
EFI_STATUS EFIAPI UnexpectedService(VOID) {
  mPeiLog.UnexpectedServiceCalls++;
  return EFI_UNSUPPORTED;
}

EFI_STATUS AddPpi(CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
  // When the database is full, nothing is stored and the caller gets EFI_OUT_OF_RESOURCES.
  if (mPpiCount == PEI_STAND_IN_MAX_PPIS) {
    return EFI_OUT_OF_RESOURCES;
  }
  mPpis[mPpiCount++] = Descriptor;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StandInInstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                    CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  mPeiLog.InstallPpiCalls++;
  // The call is logged before validation, so the checks also see calls that were rejected.
  mPeiLog.LastInstalled = PpiList;
  if (PeiServices != PeiServicesPointer() || PpiList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The walk continues until a descriptor carries TERMINATE_LIST. For example, flags PPI and then
  // PPI|TERMINATE add two entries. Entries added before an invalid descriptor stay in the
  // database.
  for (CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
      return EFI_INVALID_PARAMETER;
    }
    EFI_STATUS Status = AddPpi(Descriptor);
    if (EFI_ERROR(Status) || (Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return Status;
    }
  }
}

EFI_STATUS EFIAPI StandInLocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                   UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                   VOID **Ppi) {
  // A hidden GUID is reported as absent even when it is installed.
  if (mPeiLog.HiddenPpi != nullptr && CompareGuid(Guid, mPeiLog.HiddenPpi)) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Index = 0; Index < mPpiCount; Index++) {
    // The post-decrement counts down matches, so instance 0 takes the first matching GUID and
    // instance 1 the second.
    if (CompareGuid(mPpis[Index]->Guid, Guid) && Instance-- == 0) {
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(mPpis[Index]);
      }
      *Ppi = mPpis[Index]->Ppi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI StandInAllocatePool(CONST EFI_PEI_SERVICES **PeiServices, UINTN Size,
                                      VOID **Buffer) {
  // The cap of PEI_STAND_IN_MAX_ALLOCATIONS applies to the log, and the log is also the limit on
  // allocation.
  if (mPeiLog.AllocationCount == PEI_STAND_IN_MAX_ALLOCATIONS) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = mBootServices->AllocatePool(EfiBootServicesData, Size, Buffer);
  if (!EFI_ERROR(Status)) {
    // Only successful allocations are logged, with the size that was asked for.
    mPeiLog.Allocations[mPeiLog.AllocationCount++] = {*Buffer, Size};
  }
  return Status;
}
}  // namespace

VOID InitPeiServices(EFI_BOOT_SERVICES *BootServices) {
  mBootServices = BootServices;
  // Every slot after the header traps until given a stand-in.
  TrapAllSlots((UINT8 *)&mServices + sizeof(EFI_TABLE_HEADER),
               sizeof(mServices) - sizeof(EFI_TABLE_HEADER), (VOID *)UnexpectedService);
  mServices.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
  // Major revision in the upper 16 bits, minor in the lower 16.
  mServices.Hdr.Revision = (1u << 16) | 70;
  mServices.Hdr.HeaderSize = sizeof(mServices);
  mServices.InstallPpi = StandInInstallPpi;
  mServices.LocatePpi = StandInLocatePpi;
  mServices.AllocatePool = StandInAllocatePool;
}

CONST EFI_PEI_SERVICES **PeiServicesPointer(VOID) {
  return const_cast<CONST EFI_PEI_SERVICES **>(&mServicesPointer);
}

VOID AddPlatformPpi(CONST EFI_GUID *Guid, VOID *Ppi) {
  EFI_PEI_PPI_DESCRIPTOR *Descriptor = &mPlatformDescriptors[mPlatformCount++];
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = const_cast<EFI_GUID *>(Guid);
  Descriptor->Ppi = Ppi;
  // A full database aborts the test, reporting the current count.
  if (EFI_ERROR(AddPpi(Descriptor))) {
    TestAbort("room for the platform's PPIs", mPpiCount);
  }
}

VOID *FindPpi(CONST EFI_GUID *Guid) {
  VOID *Ppi = nullptr;
  // Instance 0 is used and no descriptor is wanted; any error becomes null.
  if (EFI_ERROR(StandInLocatePpi(PeiServicesPointer(), Guid, 0, nullptr, &Ppi))) {
    return nullptr;
  }
  return Ppi;
}

VOID EnterPeiContext(VOID) {
  // sidt stores the current limit and base, which LeavePeiContext restores later.
  __asm__ volatile("sidt %0" : "=m"(mOriginalIdt));
  // Limit is the offset of the last byte, so limit 0x7FF gives a 0x800-byte table.
  UINTN TableSize = (UINTN)mOriginalIdt.Limit + 1;
  UINT8 *Buffer = nullptr;
  EFI_STATUS Status =
      mBootServices->AllocatePool(EfiBootServicesData, TableSize + 16, (VOID **)&Buffer);
  if (EFI_ERROR(Status)) {
    TestAbort("memory for the descriptor table copy", Status);
  }
  // Keep the copy 8-byte aligned with room for the pointer below it.
  UINT8 *Table = (UINT8 *)(((UINTN)Buffer + 8 + 7) & ~(UINTN)7);
  memcpy(Table, (VOID *)(UINTN)mOriginalIdt.Base, TableSize);
  *(CONST EFI_PEI_SERVICES ***)(Table - sizeof(UINTN)) = PeiServicesPointer();
  // The base is truncated to 32 bits, which fits IA-32 addresses.
  IDT_REGISTER Copy = {mOriginalIdt.Limit, (UINT32)(UINTN)Table};
  __asm__ volatile("lidt %0" : : "m"(Copy));
}

VOID LeavePeiContext(VOID) { __asm__ volatile("lidt %0" : : "m"(mOriginalIdt)); }
