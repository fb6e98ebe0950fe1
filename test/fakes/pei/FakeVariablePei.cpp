/*
 * Serves one variable through GetVariable for the newest FakeVariablePei, reached through
 * gCurrent. Each call is logged first, then checked in order: argument nulls or a foreign This,
 * then name and GUID, then buffer size, then the copy. Data, Attributes and the status returned on
 * success all come from fields the test sets.
 */
#include "fakes/pei/FakeVariablePei.h"

#include <cstring>

namespace {
FakeVariablePei *gCurrent = nullptr;
// Longer than any name a caller should pass; keeps a missing terminator from
// reading far.
constexpr UINTN kMaxNameLength = 256;
}  // namespace

FakeVariablePei::FakeVariablePei() : Ppi{GetVariable, nullptr}, mPrevious(gCurrent) {
  gCurrent = this;
}

FakeVariablePei::~FakeVariablePei() { gCurrent = mPrevious; }

EFI_STATUS EFIAPI FakeVariablePei::GetVariable(CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                               CONST CHAR16 *VariableName,
                                               CONST EFI_GUID *VariableGuid, UINT32 *Attributes,
                                               UINTN *DataSize, VOID *Data) {
  FakeVariablePei *Self = gCurrent;
  // DataSizeIn is 0 when DataSize is null.
  Call Seen = {This, u"", {}, Attributes, DataSize == nullptr ? 0 : *DataSize, Data};
  if (VariableName != nullptr) {
    // Names stop at 256 characters; a longer one is cut short, so it never equals Name and answers
    // EFI_NOT_FOUND.
    for (UINTN Index = 0; Index < kMaxNameLength && VariableName[Index] != 0; Index++) {
      Seen.Name.push_back(VariableName[Index]);
    }
  }
  if (VariableGuid != nullptr) {
    Seen.Guid = *VariableGuid;
  }
  Self->Calls.push_back(Seen);

  if (This != &Self->Ppi || VariableName == nullptr || VariableGuid == nullptr ||
      DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Present || Seen.Name != Self->Name || !CompareGuid(VariableGuid, &Self->Guid)) {
    return EFI_NOT_FOUND;
  }
  // With 8 bytes of Data and 4 offered, DataSize becomes 8 and nothing is copied.
  if (*DataSize < Self->Data.size()) {
    *DataSize = Self->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // A variable with no data accepts a null Data.
  if (Data == nullptr && !Self->Data.empty()) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Self->Data.empty()) {
    std::memcpy(Data, Self->Data.data(), Self->Data.size());
  }
  if (Self->FillBeyondData && Data != nullptr) {
    // Fills from the variable's end up to the offered size: 16 offered for 8 bytes overwrites
    // bytes 8 to 15.
    std::memset(static_cast<UINT8 *>(Data) + Self->Data.size(), Self->BeyondDataValue,
                *DataSize - Self->Data.size());
  }
  *DataSize = Self->Data.size();
  if (Attributes != nullptr) {
    *Attributes = Self->Attributes;
  }
  // ServedStatus is returned even though the data has already been written.
  return Self->ServedStatus;
}
