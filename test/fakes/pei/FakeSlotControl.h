// SLOT_CONTROL_PPI as a recorder: each of its three members keeps, in call
// order, copies of what it was handed, and answers the status the test set.
// Constructing one makes it the instance the members report to.
#pragma once

#include <vector>

#include "OutsideInterfaces.h"

class FakeSlotControl {
 public:
  enum class Member { Prepare, Configure, Complete };

  struct Call {
    Member Which;
    // PrepareSlots and CompleteSlots.
    CONST EFI_PEI_SERVICES **PeiServices = nullptr;
    UINT32 Zero[3] = {};
    SLOT_DESCRIPTOR *Slots = nullptr;
    UINT32 Count = 0;
    std::vector<SLOT_DESCRIPTOR> SlotCopy;  // the Count entries as they were
    // ConfigureSlots.
    PCIE_SLOT_CONFIG *Config = nullptr;
    std::vector<UINT8> ConfigCopy;  // the whole block as it was
    UINT8 *PairPointer[3] = {};
    UINT8 Pair[3][2] = {};
  };

  FakeSlotControl();
  ~FakeSlotControl();
  FakeSlotControl(const FakeSlotControl &) = delete;
  FakeSlotControl &operator=(const FakeSlotControl &) = delete;

  SLOT_CONTROL_PPI Ppi;
  EFI_STATUS Status = EFI_SUCCESS;  // what every member answers
  std::vector<Call> Calls;

 private:
  static EFI_STATUS EFIAPI Prepare(CONST EFI_PEI_SERVICES **, UINT32, UINT32, UINT32,
                                   SLOT_DESCRIPTOR *, UINT32);
  static EFI_STATUS EFIAPI Configure(PCIE_SLOT_CONFIG *, UINT8 *, UINT8 *, UINT8 *);
  static EFI_STATUS EFIAPI Complete(CONST EFI_PEI_SERVICES **, UINT32, UINT32, UINT32,
                                    SLOT_DESCRIPTOR *, UINT32);
  static EFI_STATUS Record(Member Which, CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                           UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots, UINT32 Count);
  FakeSlotControl *mPrevious;
};
