/*
 * Seeds and checks the simulated PMC's bus 0 configuration space around the ACPI I/O base (0x40)
 * and decode control (0x44). SetUpPmcRegisters writes a stale base, a control byte with decode on
 * or off, and markers beside both registers. After the code under test runs, CheckPmcRegisters
 * reports each expectation, while PmcRegistersMatch answers the same question without reporting.
 */
#include "common/PmcDecode.h"

#include "common/TestLog.h"
#include "hw/Mmio.h"

namespace {
constexpr UINT16 STALE_ACPI_BASE = 0x1234;
constexpr UINT8 CONTROL_DECODE_OFF = 0x05;  // other bits set, bit 7 clear
constexpr UINT8 CONTROL_DECODE_ON = 0x91;
// Bytes 0x42, 0x43, 0x45, 0x46 and 0x47.
constexpr UINT8 MARKERS[] = {0xA5, 0x5A, 0xC3, 0x3C, 0x96};
// Markers fill 0x42-0x43 past the 16-bit base and 0x45-0x47 past the control byte, so a write
// wider than its register changes one.
constexpr UINTN MARKER_OFFSETS[] = {0x42, 0x43, 0x45, 0x46, 0x47};

UINTN Pmc(CONST SIM_ECAM *Ecam, UINTN Register) {
  return SimConfig(Ecam, 0, PMC_DEVICE, PMC_FUNCTION, Register);
}

// With decode on both registers stay as seeded; with it off the base becomes 0x0500 and control
// gains bit 7, 0x05 becoming 0x85.
UINT16 ExpectedBase(bool DecodeOn) { return DecodeOn ? STALE_ACPI_BASE : 0x0500; }
UINT8 ExpectedControl(bool DecodeOn) {
  return DecodeOn ? CONTROL_DECODE_ON : (CONTROL_DECODE_OFF | 0x80);
}

VOID ReadMarkers(CONST SIM_ECAM *Ecam, UINT8 *Seen) {
  for (UINTN Index = 0; Index < sizeof(MARKERS); Index++) {
    Seen[Index] = MmioRead8(Pmc(Ecam, MARKER_OFFSETS[Index]));
  }
}
}  // namespace

VOID SetUpPmcRegisters(CONST SIM_ECAM *Ecam, bool DecodeOn) {
  MmioWrite16(Pmc(Ecam, 0x40), STALE_ACPI_BASE);
  MmioWrite8(Pmc(Ecam, 0x44), DecodeOn ? CONTROL_DECODE_ON : CONTROL_DECODE_OFF);
  for (UINTN Index = 0; Index < sizeof(MARKERS); Index++) {
    MmioWrite8(Pmc(Ecam, MARKER_OFFSETS[Index]), MARKERS[Index]);
  }
}

VOID CheckPmcRegisters(CONST SIM_ECAM *Ecam, bool DecodeOn) {
  CheckEqual("PMC ACPI I/O base (register 0x40)", MmioRead16(Pmc(Ecam, 0x40)),
             ExpectedBase(DecodeOn));
  CheckEqual("PMC ACPI decode control (register 0x44)", MmioRead8(Pmc(Ecam, 0x44)),
             ExpectedControl(DecodeOn));
  UINT8 Seen[sizeof(MARKERS)];
  ReadMarkers(Ecam, Seen);
  CheckBytes("PMC bytes next to registers 0x40 and 0x44 untouched", Seen, MARKERS, sizeof(MARKERS));
}

bool PmcRegistersMatch(CONST SIM_ECAM *Ecam, bool DecodeOn) {
  UINT8 Seen[sizeof(MARKERS)];
  ReadMarkers(Ecam, Seen);
  bool Match = MmioRead16(Pmc(Ecam, 0x40)) == ExpectedBase(DecodeOn) &&
               MmioRead8(Pmc(Ecam, 0x44)) == ExpectedControl(DecodeOn);
  for (UINTN Index = 0; Index < sizeof(MARKERS); Index++) {
    Match = Match && Seen[Index] == MARKERS[Index];
  }
  return Match;
}
