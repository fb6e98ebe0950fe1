// Services of other firmware modules, defined only as far as the call sites
// of this layer fix them.
#pragma once

#include "GuidText.h"
#include "PcieSlotConfig.h"
#include "RegisterAddress.h"
#include "UefiPei.h"

extern "C" {
#include <Ppi/ReadOnlyVariable2.h>
}

// ---- PEI ----
typedef EFI_STATUS(EFIAPI *SLOT_CONTROL_PREPARE)(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Zero0,
                                                 UINT32 Zero1, UINT32 Zero2, SLOT_DESCRIPTOR *Slots,
                                                 UINT32 Count);
// Unlike the prepare and complete calls, this call gets no services table; it receives the port
// block and three byte pointers.
typedef EFI_STATUS(EFIAPI *SLOT_CONTROL_CONFIGURE)(PCIE_SLOT_CONFIG *Config, UINT8 *Pair1,
                                                   UINT8 *Pair2, UINT8 *Pair3);
// The three calls are reached in field order; PrepareSlots and CompleteSlots share one signature,
// so swapping those two fields would still compile but would call the wrong service.
typedef struct {
  SLOT_CONTROL_PREPARE PrepareSlots;
  SLOT_CONTROL_CONFIGURE ConfigureSlots;
  SLOT_CONTROL_PREPARE CompleteSlots;
} SLOT_CONTROL_PPI;

#define SLOT_CONTROL_PPI_GUID                                                      \
  {                                                                                \
    0x3B3803D1, 0x4709, 0x45E6, { 0x80, 0xF6, 0x43, 0x72, 0x28, 0x63, 0xF4, 0x27 } \
  }
extern "C" EFI_GUID gSlotControlPpiGuid;
static_assert(GuidIs(SLOT_CONTROL_PPI_GUID, "3B3803D1-4709-45E6-80F6-43722863F427"),
              "gSlotControlPpiGuid");

// The "Setup" variable and its vendor GUID.
#define SETUP_VARIABLE_GUID                                                        \
  {                                                                                \
    0xEC87D643, 0xEBA4, 0x4BB5, { 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9 } \
  }
// A UEFI variable is found by its name and its vendor GUID together, so a wrong digit here finds
// no "Setup" variable even when the name is right.
extern "C" EFI_GUID gSetupVariableGuid;
static_assert(GuidIs(SETUP_VARIABLE_GUID, "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"),
              "gSetupVariableGuid");
// Read through MdePkg's EFI_PEI_READ_ONLY_VARIABLE2_PPI.
static_assert(GuidIs(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID, "2AB86EF5-ECB5-4134-B556-3854CA1FE1B4"),
              "gEfiPeiReadOnlyVariable2PpiGuid");
// This ties the layer to MdePkg's own layout: if GetVariable moved, the build would fail instead
// of calling a different slot.
static_assert(offsetof(EFI_PEI_READ_ONLY_VARIABLE2_PPI, GetVariable) == 0,
              "GetVariable is the first slot");
// Byte 223 has to lie inside this 1096-byte buffer; shrinking the buffer to 223 bytes or fewer
// would put the option byte out of range.
#define SETUP_VARIABLE_BUFFER_SIZE 1096u
#define SETUP_VARIABLE_SLOT_OPTION_BYTE 223u

// ---- DXE ----
typedef UINTN(EFIAPI *REGISTER_ACCESS_RESOLVE)(REGISTER_ADDRESS *Address);
// Only the fourth slot is typed; the three before it hold its position, which is byte 0x18 with
// 8-byte pointers and 0x0C with 4-byte ones.
typedef struct {
  VOID *Slot0;
  VOID *Slot1;
  VOID *Slot2;
  REGISTER_ACCESS_RESOLVE ResolveRegisterAddress;  // byte offset 0x18 in x64
} REGISTER_ACCESS_PROTOCOL;
static_assert(offsetof(REGISTER_ACCESS_PROTOCOL, ResolveRegisterAddress) == 3 * sizeof(VOID *),
              "ResolveRegisterAddress is the fourth slot");

#define REGISTER_ACCESS_PROTOCOL_GUID                                              \
  {                                                                                \
    0xFD480A76, 0xB134, 0x4EF7, { 0xAD, 0xFE, 0xB0, 0xE0, 0x54, 0x63, 0x98, 0x07 } \
  }
extern "C" EFI_GUID gRegisterAccessProtocolGuid;
static_assert(GuidIs(REGISTER_ACCESS_PROTOCOL_GUID, "FD480A76-B134-4EF7-ADFE-B0E054639807"),
              "gRegisterAccessProtocolGuid");

// The record and its byte count come back through Record and Size; Instance is 8-bit, so only 256
// instance numbers exist and a count past 255 wraps to 0.
typedef EFI_STATUS(EFIAPI *SMBIOS_GET_RECORD_BY_TYPE)(UINT8 Type, UINT8 Instance, UINT8 **Record,
                                                      UINT16 *Size);
// The handle is the record's own, taken from bytes 2 and 3 in little-endian order, as the SMBIOS
// fuzz target checks against the copy it handed out.
typedef EFI_STATUS(EFIAPI *SMBIOS_UPDATE_RECORD)(UINT16 Handle, UINT8 *Record, UINT16 Size);
// Eight untyped slots come before the two used ones, which puts GetRecordByType at byte 0x40 and
// UpdateRecord at byte 0x48 on x64.
typedef struct {
  VOID *Slot[8];
  SMBIOS_GET_RECORD_BY_TYPE GetRecordByType;  // slot 8
  SMBIOS_UPDATE_RECORD UpdateRecord;          // slot 9
} SMBIOS_RECORD_PROTOCOL;
static_assert(offsetof(SMBIOS_RECORD_PROTOCOL, GetRecordByType) == 8 * sizeof(VOID *),
              "GetRecordByType is slot 8");
static_assert(offsetof(SMBIOS_RECORD_PROTOCOL, UpdateRecord) == 9 * sizeof(VOID *),
              "UpdateRecord is slot 9");

#define SMBIOS_RECORD_PROTOCOL_GUID                                                \
  {                                                                                \
    0x5E90A50D, 0x6955, 0x4A49, { 0x90, 0x32, 0xDA, 0x38, 0x12, 0xF8, 0xE8, 0xE5 } \
  }
extern "C" EFI_GUID gSmbiosRecordProtocolGuid;
static_assert(GuidIs(SMBIOS_RECORD_PROTOCOL_GUID, "5E90A50D-6955-4A49-9032-DA3812F8E8E5"),
              "gSmbiosRecordProtocolGuid");

// The name is an 8-bit CHAR8 string, not the CHAR16 text that UEFI variable names use.
typedef EFI_STATUS(EFIAPI *SETUP_NOTICE_NOTIFY)(CONST CHAR8 *Name, UINTN Value);
// The structure has a single slot, so NotifySetup sits at offset 0.
typedef struct {
  SETUP_NOTICE_NOTIFY NotifySetup;
} SETUP_NOTICE_PROTOCOL;

#define SETUP_NOTICE_PROTOCOL_GUID                                                 \
  {                                                                                \
    0x41EADC00, 0x8DB2, 0x4BFE, { 0xB0, 0xEA, 0xCB, 0xAA, 0xE7, 0xF4, 0xD3, 0x1B } \
  }
extern "C" EFI_GUID gSetupNoticeProtocolGuid;
static_assert(GuidIs(SETUP_NOTICE_PROTOCOL_GUID, "41EADC00-8DB2-4BFE-B0EA-CBAAE7F4D31B"),
              "gSetupNoticeProtocolGuid");

// Only the installation of an instance under this GUID matters.
#define SLOT_FIX_TRIGGER_PROTOCOL_GUID                                             \
  {                                                                                \
    0xF42A009D, 0x977F, 0x4F08, { 0x94, 0x40, 0xBC, 0xA5, 0xA3, 0xBE, 0xD9, 0xAF } \
  }
// No structure is declared for this GUID, so nothing in this layer reads through an instance
// installed under it.
extern "C" EFI_GUID gSlotFixTriggerProtocolGuid;
static_assert(GuidIs(SLOT_FIX_TRIGGER_PROTOCOL_GUID, "F42A009D-977F-4F08-9440-BCA5A3BED9AF"),
              "gSlotFixTriggerProtocolGuid");
