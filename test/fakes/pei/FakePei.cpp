/*
 * Gives tests a PEI services table with InstallPpi, LocatePpi and AllocatePool, and a PCD_PPI
 * served from maps. The table functions reach the newest FakePei through gCurrent; construction
 * also registers its table with the simulated platform, and destruction hands both back to the
 * previous instance, so instances must nest. Installed PPIs and those added by AddPpi share one
 * list searched by LocatePpi, while the PCD_PPI is answered apart from that list.
 */
#include "fakes/pei/FakePei.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test/sim/HwSim.h"

namespace {
FakePei *gCurrent = nullptr;
}

// PEI functions take a pointer to a table pointer, so the table's address is kept in
// mServicesPointer and Services() hands out that member's address.
FakePei::FakePei() : mServices(), mServicesPointer(&mServices), mPrevious(gCurrent) {
  std::memset(&PcdPpi, 0, sizeof(PcdPpi));
  PcdPpi.Get64 = PcdGet64;
  PcdPpi.GetPtr = PcdGetPtr;
  mServices.Hdr.Signature = 0x5652455320494550ull;  // "PEI SERV"
  mServices.InstallPpi = InstallPpi;
  mServices.LocatePpi = LocatePpi;
  mServices.AllocatePool = AllocatePool;
  gCurrent = this;
  SimSetPeiServicesTablePointer(Services());
}

FakePei::~FakePei() {
  gCurrent = mPrevious;
  // With no outer instance the simulated pointer is cleared.
  SimSetPeiServicesTablePointer(mPrevious == nullptr ? nullptr : mPrevious->Services());
}

FakePei *FakePei::Current() { return gCurrent; }

void FakePei::AddPpi(const EFI_GUID &Guid, VOID *Ppi) { mPpis.push_back({Guid, Ppi}); }

void FakePei::RemovePpi(const EFI_GUID &Guid) {
  for (auto It = mPpis.begin(); It != mPpis.end();) {
    // erase returns the next position, so every entry with the GUID goes, not just the first.
    It = CompareGuid(&It->Guid, &Guid) ? mPpis.erase(It) : It + 1;
  }
}

unsigned FakePei::LocateCount(const EFI_GUID &Guid) const {
  unsigned Count = 0;
  for (const LocateCall &Seen : Locates) {
    Count += CompareGuid(&Seen.Guid, &Guid) ? 1 : 0;
  }
  return Count;
}

EFI_STATUS EFIAPI FakePei::InstallPpi(CONST EFI_PEI_SERVICES **PeiServices,
                                      CONST EFI_PEI_PPI_DESCRIPTOR *Descriptor) {
  FakePei *Self = gCurrent;
  // Non-fatal; the call goes on.
  EXPECT_EQ(PeiServices, Self->Services()) << "InstallPpi given a foreign services pointer";
  if (Descriptor == nullptr || Descriptor->Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  Self->Installed.push_back(Descriptor);
  // A failing InstallPpiStatus still logs the descriptor but leaves the PPI unlocatable.
  if (!EFI_ERROR(Self->InstallPpiStatus)) {
    Self->mPpis.push_back({*Descriptor->Guid, Descriptor->Ppi});
  }
  return Self->InstallPpiStatus;
}

EFI_STATUS EFIAPI FakePei::LocatePpi(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_GUID *Guid,
                                     UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **Descriptor,
                                     VOID **Ppi) {
  FakePei *Self = gCurrent;
  EXPECT_EQ(PeiServices, Self->Services()) << "LocatePpi given a foreign services pointer";
  Self->Locates.push_back({*Guid, Instance, Descriptor != nullptr});
  // The PCD GUID never reaches mPpis: only instance 0 is served, so AddPpi under it has no effect
  // here.
  if (CompareGuid(Guid, &gPcdPpiGuid)) {
    if (!Self->PcdPresent || Instance != 0) {
      return EFI_NOT_FOUND;
    }
    *Ppi = Self->PcdAnswersNull ? nullptr : &Self->PcdPpi;
    return EFI_SUCCESS;
  }
  UINTN Seen = 0;
  for (const Entry &Candidate : Self->mPpis) {
    // Seen advances only on a GUID match, so instances count from 0 among matches: Instance 1 gets
    // the second entry with that GUID.
    if (CompareGuid(&Candidate.Guid, Guid) && Seen++ == Instance) {
      *Ppi = Candidate.Ppi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePei::AllocatePool(CONST EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  FakePei *Self = gCurrent;
  if (EFI_ERROR(Self->AllocatePoolStatus)) {
    return Self->AllocatePoolStatus;
  }
  // Blocks live until the fake is destroyed; PoolSizes holds each size at the same index.
  Self->Pool.emplace_back(new UINT8[Size]);
  Self->PoolSizes.push_back(Size);
  std::memset(Self->Pool.back().get(), 0xAF, Size);  // pool memory is not zeroed
  *Buffer = Self->Pool.back().get();
  return EFI_SUCCESS;
}

UINT64 EFIAPI FakePei::PcdGet64(UINTN Token) {
  FakePei *Self = gCurrent;
  // Token logged before lookup, so unset tokens show in PcdReads.
  Self->PcdReads.push_back(Token);
  auto Value = Self->Pcd64.find(Token);
  EXPECT_NE(Value, Self->Pcd64.end()) << "64-bit token " << Token << " not set by the test";
  return Value == Self->Pcd64.end() ? 0 : Value->second;
}

VOID *EFIAPI FakePei::PcdGetPtr(UINTN Token) {
  FakePei *Self = gCurrent;
  Self->PcdReads.push_back(Token);
  auto Value = Self->PcdPtr.find(Token);
  EXPECT_NE(Value, Self->PcdPtr.end()) << "pointer token " << Token << " not set by the test";
  return Value == Self->PcdPtr.end() ? nullptr : Value->second;
}
