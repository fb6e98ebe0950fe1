// EFI_PEI_READ_ONLY_VARIABLE2_PPI serving one variable ("Setup" under
// gSetupVariableGuid unless the test names another) the way the real service
// does: wrong name or GUID is EFI_NOT_FOUND, a caller buffer that is too
// small gets EFI_BUFFER_TOO_SMALL with the size needed, and nothing is
// written beyond the variable's own bytes. Every call is recorded.
#pragma once

#include <string>
#include <vector>

#include "OutsideInterfaces.h"
#include "UefiPei.h"

class FakeVariablePei {
 public:
  struct Call {
    CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This;
    std::u16string Name;
    EFI_GUID Guid;
    UINT32 *Attributes;
    UINTN DataSizeIn;
    VOID *Data;
  };

  FakeVariablePei();
  ~FakeVariablePei();
  FakeVariablePei(const FakeVariablePei &) = delete;
  FakeVariablePei &operator=(const FakeVariablePei &) = delete;

  EFI_PEI_READ_ONLY_VARIABLE2_PPI Ppi;

  // The one variable; absent when Present is false.
  bool Present = true;
  std::u16string Name = u"Setup";
  EFI_GUID Guid = gSetupVariableGuid;
  UINT32 Attributes = 0x7;  // non-volatile, boot and runtime access
  std::vector<UINT8> Data;
  // What a call that hands the variable over returns (a warning, say).
  EFI_STATUS ServedStatus = EFI_SUCCESS;
  // A service may use the whole caller buffer: when set, the bytes past the
  // variable's end, up to the size the caller offered, are overwritten with
  // this value, so a caller that reads what was not returned is caught.
  bool FillBeyondData = false;
  UINT8 BeyondDataValue = 0;

  std::vector<Call> Calls;

 private:
  static EFI_STATUS EFIAPI GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                       CONST CHAR16 *VariableName, CONST EFI_GUID *VariableGuid,
                                       UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  FakeVariablePei *mPrevious;
};
