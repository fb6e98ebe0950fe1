// PEI entry: turn on the PMC's ACPI I/O decode, then publish the board hooks.
#include "pch/AcpiIoDecode.h"
#include "pei/PeiHooks.h"
// The configuration database and the token numbers this board reads.
#include "platform/PcdPei.h"

namespace {
// The PMC's ACPI I/O decode at the window TOKEN_PCIE_BASE names; the
// database's error, and no hardware touched, when the token cannot be read.
EFI_STATUS PeiEnableAcpiIoDecode(VOID) {
  UINT64 Window;
  EFI_STATUS Status = PeiPcdGet64(TOKEN_PCIE_BASE, &Window);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Flat 32-bit mode: the low half of the token is the window's address.
  EnableAcpiIoDecodeAt((UINTN)(UINT32)Window);
  return EFI_SUCCESS;
}
}  // namespace

extern "C" EFI_STATUS EFIAPI TarnelPeiDriverEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  // Without the configuration database there is no window to program and
  // no hook could resolve a register: touch nothing, publish nothing.
  EFI_STATUS Status = PeiEnableAcpiIoDecode();
  if (EFI_ERROR(Status)) {
    return Status;
  }

  EFI_PEI_PPI_DESCRIPTOR *Descriptor = nullptr;
  Status = (*PeiServices)
               ->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), (VOID **)&Descriptor);
  if (EFI_ERROR(Status) || Descriptor == nullptr) {
    return EFI_ERROR(Status) ? Status : EFI_OUT_OF_RESOURCES;
  }
  Descriptor->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Descriptor->Guid = const_cast<EFI_GUID *>(&gBoardHooksPpiGuid);
  Descriptor->Ppi = const_cast<BOARD_HOOKS_PPI *>(&mBoardHooks);

  Status = (*PeiServices)->InstallPpi(PeiServices, Descriptor);
  // A warning is still an installation.
  return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
}
