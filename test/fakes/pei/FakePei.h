// A small, honest PEI: a services table in the PI layout with AllocatePool,
// InstallPpi and LocatePpi by GUID, and a PCD_PPI serving tokens from maps.
// Constructing one makes it the phase's services table (the pointer that
// SIDT finds on real hardware).
#pragma once

#include <TarnelTokens.h>

#include <map>
#include <memory>
#include <vector>

#include "UefiPei.h"
#include "platform/PcdPei.h"

class FakePei {
 public:
  FakePei();
  ~FakePei();
  FakePei(const FakePei &) = delete;
  FakePei &operator=(const FakePei &) = delete;
  static FakePei *Current();

  CONST EFI_PEI_SERVICES **Services() { return &mServicesPointer; }

  // ---- PPIs ----
  // Makes Ppi locatable under Guid (as another module's InstallPpi would).
  void AddPpi(const EFI_GUID &Guid, VOID *Ppi);
  void RemovePpi(const EFI_GUID &Guid);
  // Descriptors passed to InstallPpi, in order.
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Installed;
  EFI_STATUS InstallPpiStatus = EFI_SUCCESS;
  // Every LocatePpi call, in order, and the count per GUID.
  struct LocateCall {
    EFI_GUID Guid;
    UINTN Instance;
    bool DescriptorWanted;
  };
  std::vector<LocateCall> Locates;
  unsigned LocateCount(const EFI_GUID &Guid) const;

  // ---- Pool ----
  EFI_STATUS AllocatePoolStatus = EFI_SUCCESS;
  // A pool that answers AllocatePoolStatus but hands back a null pointer.
  bool AllocatePoolNull = false;
  std::vector<std::unique_ptr<UINT8[]>> Pool;
  std::vector<UINTN> PoolSizes;

  // ---- Configuration database ----
  bool PcdPresent = true;
  // LocatePpi for PCD_PPI answers EFI_SUCCESS with a null PPI.
  bool PcdAnswersNull = false;
  std::map<UINTN, UINT64> Pcd64;
  std::map<UINTN, VOID *> PcdPtr;
  std::vector<UINTN> PcdReads;  // token numbers, in read order
  PCD_PPI PcdPpi;

 private:
  static EFI_STATUS EFIAPI InstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *);
  static EFI_STATUS EFIAPI LocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *, UINTN,
                                     EFI_PEI_PPI_DESCRIPTOR **, VOID **);
  static EFI_STATUS EFIAPI AllocatePool(CONST EFI_PEI_SERVICES **, UINTN, VOID **);
  static UINT64 EFIAPI PcdGet64(UINTN Token);
  static VOID *EFIAPI PcdGetPtr(UINTN Token);

  struct Entry {
    EFI_GUID Guid;
    VOID *Ppi;
  };
  std::vector<Entry> mPpis;
  EFI_PEI_SERVICES mServices;
  CONST EFI_PEI_SERVICES *mServicesPointer;
  FakePei *mPrevious;
};
