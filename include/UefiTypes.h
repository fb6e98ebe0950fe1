// The UEFI base types (UINTN, EFI_STATUS, EFI_GUID, ...) from EDK II's
// MdePkg, with C linkage as EDK II's AutoGen.h gives them: a GUID declared
// there and defined by AutoGen.c (C) or by our generated definitions is one
// symbol either way.
#pragma once

#include <stddef.h>

extern "C" {
#include <Uefi/UefiBaseType.h>
}

static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is the pointer width");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is UTF-16");
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID layout");
