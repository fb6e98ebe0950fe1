// The PEI image in the emulator, over the same platform the host build's
// PEI targets see (fuzz/PeiPlatform): a services table reached through the
// IDT as IA32 PEI reaches it, the configuration database PPI with the
// input's segment table and TOKEN_PCIE_BASE, and the input's silicon context
// at the address the host build's context has.
#pragma once

#include <string>
#include <vector>

#include "ImageMachine.h"
#include "PeiPlatform.h"
#include "test/sim/SimPlatform.h"

// The image, loaded once: run in place (its pages read-only), at a load
// address other than its link base.
FUZZ_IMAGE &PeiImage();

// Per input, after the host run: the image as loaded, its services, and the
// context fields as they were before the host run (Saved).
void PeiImageBegin(FUZZ_IMAGE &Image, const PEI_FUZZ_PLATFORM &Platform,
                   const std::vector<uint8_t> &SavedContextFields);

// The context fields the code may read or write, in one block: segment
// bases, CSR topology, CSR cache.
std::vector<uint8_t> PeiContextFields(const uint8_t *Context);
std::vector<uint8_t> PeiImageContextFields(FUZZ_IMAGE &Image);

// This input's services table, the pointer to it (what the IDT slot
// names) and the database PPI, in the image's memory.
uint64_t PeiImageServices();
uint64_t PeiImageServicesPointer();
uint64_t PeiImagePcdPpi();

// Configuration reads the image made this input.
unsigned PeiImageTokenReads();
