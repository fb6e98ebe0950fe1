// IA-32 PEI stores the services table pointer in the four bytes just below
// the base of the interrupt descriptor table.
#include "hw/PeiServicesPointer.h"

namespace {
// What sidt stores; only the base is read.
struct __attribute__((packed)) IDT_REGISTER {
  UINT16 Limit;  // cppcheck-suppress unusedStructMember ; sidt writes it, nothing reads it
  UINTN Base;
};
}  // namespace

CONST EFI_PEI_SERVICES **GetPeiServicesTablePointer(VOID) {
  IDT_REGISTER Idtr = {};
  __asm__ volatile("sidt %0" : "=m"(Idtr));
  return *(CONST EFI_PEI_SERVICES ***)(Idtr.Base - sizeof(UINTN));
}
