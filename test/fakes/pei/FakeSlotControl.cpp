/*
 * Implements SLOT_CONTROL_PPI as a recorder for the newest FakeSlotControl, reached through
 * gCurrent. Prepare and Complete share one signature and both go through Record. Configure copies
 * its config block and pair bytes itself. Each call appends one Call holding the raw pointers and
 * copies of what they pointed at when called, then answers the Status the test set.
 */
#include "fakes/pei/FakeSlotControl.h"

#include <gtest/gtest.h>

namespace {
FakeSlotControl *gCurrent = nullptr;
// More than any caller should pass; keeps a wild count from reading far.
constexpr UINT32 kMaxCopied = 64;
}  // namespace

// Fills the PPI's slots in declaration order: Prepare, Configure, Complete.
FakeSlotControl::FakeSlotControl() : Ppi{Prepare, Configure, Complete}, mPrevious(gCurrent) {
  gCurrent = this;
}

FakeSlotControl::~FakeSlotControl() { gCurrent = mPrevious; }

// Copies the descriptors at call time, so the caller may change or free them later without
// affecting the log.
EFI_STATUS FakeSlotControl::Record(Member Which, CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                                   UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots,
                                   UINT32 Count) {
  Call Seen;
  Seen.Which = Which;
  Seen.PeiServices = PeiServices;
  Seen.Zero[0] = Zero0;
  Seen.Zero[1] = Zero1;
  Seen.Zero[2] = Zero2;
  Seen.Slots = Slots;
  Seen.Count = Count;
  // Non-fatal; the copy below is still capped.
  EXPECT_LE(Count, kMaxCopied) << "slot descriptor count out of reason";
  if (Slots != nullptr) {
    // At most 64 entries are copied: Count 100 copies 64. A null Slots leaves SlotCopy empty,
    // though Count is kept.
    Seen.SlotCopy.assign(Slots, Slots + std::min(Count, kMaxCopied));
  }
  gCurrent->Calls.push_back(Seen);
  // Status is read at call time, so a test may change it between calls.
  return gCurrent->Status;
}

EFI_STATUS EFIAPI FakeSlotControl::Prepare(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                                           UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots,
                                           UINT32 Count) {
  return Record(Member::Prepare, PeiServices, Zero0, Zero1, Zero2, Slots, Count);
}

EFI_STATUS EFIAPI FakeSlotControl::Complete(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                                            UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots,
                                            UINT32 Count) {
  return Record(Member::Complete, PeiServices, Zero0, Zero1, Zero2, Slots, Count);
}

EFI_STATUS EFIAPI FakeSlotControl::Configure(PCIE_SLOT_CONFIG *Config, UINT8 *Pair1, UINT8 *Pair2,
                                             UINT8 *Pair3) {
  Call Seen;
  Seen.Which = Member::Configure;
  Seen.Config = Config;
  if (Config != nullptr) {
    const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Config);
    // Copies the full structure size, whatever the caller filled.
    Seen.ConfigCopy.assign(Bytes, Bytes + sizeof(PCIE_SLOT_CONFIG));
  }
  UINT8 *Pairs[3] = {Pair1, Pair2, Pair3};
  for (int Index = 0; Index < 3; Index++) {
    Seen.PairPointer[Index] = Pairs[Index];
    if (Pairs[Index] != nullptr) {
      // Only two bytes are read from each non-null pair; a null pointer leaves that Pair zeroed.
      Seen.Pair[Index][0] = Pairs[Index][0];
      Seen.Pair[Index][1] = Pairs[Index][1];
    }
  }
  gCurrent->Calls.push_back(Seen);
  return gCurrent->Status;
}
