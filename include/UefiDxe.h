// The UEFI system table, boot services and the ready-to-boot event group
// from EDK II's MdePkg, with C linkage as EDK II's AutoGen.h gives them.
#pragma once

#include "GuidText.h"
#include "UefiTypes.h"

extern "C" {
#include <Guid/EventGroup.h>
#include <Uefi.h>
}

static_assert(GuidIs(EFI_EVENT_GROUP_READY_TO_BOOT, "7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B"),
              "gEfiEventReadyToBootGuid");

// The places this layer and its callers reach in the tables.
#if defined(__x86_64__)
static_assert(offsetof(EFI_BOOT_SERVICES, FreePool) == 0x48, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEvent) == 0x50, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CloseEvent) == 0x70, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 0x80,
              "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 0xA8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LoadImage) == 0xC8, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 0x140, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CopyMem) == 0x160, "boot services layout");
static_assert(offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 0x170, "boot services layout");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x60, "system table layout");
static_assert(offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 0x68, "runtime services layout");
#endif
