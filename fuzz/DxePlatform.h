// The DXE side of the fuzzing harness: boot services whose pool tracks
// every block (a leak, double free or foreign free stops the run) and whose
// CopyMem reads through the simulated platform, a configuration database
// and a register access protocol over one ECAM window, all installed
// straight into the module's globals.
#pragma once

#include <TarnelTokens.h>

#include <cstdint>
#include <map>
#include <set>

#include "FuzzCommon.h"
#include "OutsideInterfaces.h"
#include "UefiDxe.h"
#include "platform/PcdDxe.h"
#include "test/BoardFacts.h"

// Where the harness's REGISTER_ACCESS_PROTOCOL puts segment 0.
#define DXE_FUZZ_ECAM_BASE 0xE0000000ull

struct DXE_FUZZ_PLATFORM {
  std::map<uintptr_t, uint32_t> Tokens32;
  std::map<uintptr_t, uint64_t> Tokens64;
  SMBIOS_RECORD_PROTOCOL *Smbios = nullptr;  // null: LocateProtocol finds none
  // Functions (bus << 8 | device << 3 | function) the register access
  // protocol cannot place: it answers address 0 for their registers, where
  // nothing is mapped.
  std::set<uint32_t> Unplaced;
};

// Resets the harness and binds it to the module (boot services, register
// access, configuration database); the pool must be empty afterwards.
DXE_FUZZ_PLATFORM &DxeFuzzBegin();
// Fails the run if a pool block is still live.
void DxeFuzzEnd();

// The tables DxeFuzzBegin binds, for a target that hands them out itself
// (and replaces boot services of its own).
EFI_BOOT_SERVICES *DxeFuzzBootServices();
REGISTER_ACCESS_PROTOCOL *DxeFuzzRegisterAccess();
PCD_PROTOCOL *DxeFuzzPcd();

// Pool blocks handed out and not yet freed.
size_t DxeLivePoolBlocks();
// An exactly sized pool block (AddressSanitizer sees any overrun).
void *DxeAllocatePool(size_t Size);
bool DxeIsLivePool(const void *Block);

// A service's answer chosen by one input byte: mostly success, otherwise
// Failure, EFI_INVALID_PARAMETER or a warning.
EFI_STATUS DxePickStatus(uint8_t Kind, EFI_STATUS Failure);
