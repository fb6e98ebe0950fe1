"""Writes the seed corpora in fuzz/corpus/<target>: the cases the host tests
use, encoded in each target's input layout (little-endian fields, read in
the order the target reads them). Run it again after changing a layout:
tools/run fuzz_seeds"""
import os
import struct
import sys

import tools
from tools import board_facts

ROOT = os.path.join(tools.ROOT, "fuzz", "corpus")
# The size of the "Setup" variable the slot defaults hook reads.
BOARD_SETUP_SIZE = 1096
BOARD = board_facts.board()
PADS = board_facts.pad_places()
CONTEXT = board_facts.defines(board_facts.SILICON_CONTEXT)
TOPOLOGY = board_facts.offsets(board_facts.SILICON_CONTEXT, "CSR_TOPOLOGY")
# The harness's context input: the topology (its last field a byte), then
# the translation cache up to its enable byte.
TOPOLOGY_BYTES = TOPOLOGY["InstanceGroupSize"] + 1
CACHE_BYTES = (CONTEXT["CONTEXT_CSR_CACHE_ENABLE_OFFSET"] + 1
               - CONTEXT["CONTEXT_CSR_CACHE_LOCATION_OFFSET"])


def u8(v): return struct.pack("<B", v & 0xFF)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def u64(v): return struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF)


def pei_platform(context=False, table=None, length_mode=0, pcie_base=0x80000000,
                 context_bases=(0x80000000, 0x90000000, 0, 0), table_absent=False):
    """Flags, context bases, segment table, TOKEN_PCIE_BASE."""
    out = u8((1 if context else 0) | (2 if table_absent else 0))
    for base in context_bases:
        out += u32(base) + u32(base >> 32)
    table = table or []
    out += u8(len(table)) + u8(length_mode)
    if length_mode >= 2:
        out += u32(16 + 16 * len(table))
    for base in table:
        out += u64(base)
    return out + u64(pcie_base)


def topology(mask=0x3, fpga=0x2, cpu=0, group=3):
    """The board's example CSR topology, then a disabled cache."""
    t = bytearray(TOPOLOGY_BYTES)
    rows = TOPOLOGY["BusRow"]
    buses = CONTEXT["CSR_BUSES_PER_SOCKET"]
    for k in range(buses):
        t[rows + k] = 0x20 + k
        t[rows + buses + k] = 0x30 + k
    t[TOPOLOGY["CPUType"]] = cpu
    t[TOPOLOGY["SocketPresentMask"]:TOPOLOGY["SocketPresentMask"] + 4] = u32(mask)
    t[TOPOLOGY["FpgaPresentMask"]:TOPOLOGY["FpgaPresentMask"] + 4] = u32(fpga)
    t[TOPOLOGY["InstanceGroupSize"]] = group
    return bytes(t) + bytes(CACHE_BYTES)


def record(location, segment=0, count=0, flags=0x200):
    return u32(location) + u16(segment) + u16(count) + u32(flags)


def csr(box, instance, block, socket, offset=0, width=2, remap=False):
    location = box << 24 | block << 16 | (0x8000 if remap else 0) | width << 13 | offset
    return record(location, instance | socket << 8, 0, 2)


def write(target, name, data):
    os.makedirs(os.path.join(ROOT, target), exist_ok=True)
    with open(os.path.join(ROOT, target, name), "wb") as f:
        f.write(data)


def main():
    empty = pei_platform(length_mode=0, pcie_base=0x80000000)
    # ResolveRegister: the LPC bridge request, the top nibble, sources.
    write("ResolveRegister", "lpc-bridge", empty + topology() + record(0x000F8000))
    write("ResolveRegister", "top-nibble-block", empty + topology() + record(0xF00F8000, 0, 0, 0x301))
    write("ResolveRegister", "template-segment-7",
          pei_platform(pcie_base=0xF0000000) + topology() + record(0x00100000, 7))
    write("ResolveRegister", "table-entry-1",
          pei_platform(table=[0x80000000, 0xA0000000], length_mode=1) + topology() +
          record(0x000F8000, 1))
    write("ResolveRegister", "context-segment-1",
          pei_platform(context=True) + topology() + record(0x00208000, 1))
    write("ResolveRegister", "window-past-4gib",
          pei_platform(pcie_base=0xFFF00000) + topology() + record(0x00100000, 7))
    # CsrTranslate: the worked examples of the translation tests.
    ctx = pei_platform(context=True) + topology()
    for name, fields in [("pcu", (4, 0, 2, 1, 0x084)), ("cha-1", (1, 27, 0, 0, 0x100)),
                         ("iio-pcie-20", (14, 20, 0, 1, 0x010)), ("box8", (8, 4, 2, 0)),
                         ("box12", (12, 4, 2, 1)), ("dfx", (18, 6, 0, 0)),
                         ("fpga", (20, 0, 0, 1, 0x060)), ("box21", (21, 0, 0, 0)),
                         ("remap", (4, 0, 2, 1, 0x084, 2, True)), ("box3-f4", (3, 0, 4, 0))]:
        write("CsrTranslate", name, ctx + csr(*fields))
    write("CsrTranslate", "no-context", empty + topology() + csr(4, 0, 2, 1, 0x084))
    # RegisterOps: each entry on the test register (bus 1, offset 0x40).
    for entry in range(12):
        width = 6 if entry in (4, 7) else 2
        count = 3 if entry in (4, 7) else 0
        rec = csr(4, 0, 2, 1, 0x084) if entry % 3 == 2 else record(
            0x00100040, 0, count, width << 8 | entry % 3)
        platform = ctx if entry % 3 == 2 else empty + topology()
        write("RegisterOps", "entry-%02d" % entry,
              platform + u8(entry) + rec + u8(0) + bytes(range(16, 28)) + b"\x0f\xff" + bytes(6) +
              b"\x30\x00" + bytes(6))
    # CheckBlockAccess: the edge cases of the block check.
    for name, (count, code, address, buffer) in {
            "null-buffer": (0, 2, 0x80000000, None), "code-12": (1, 12, 0x80000000, 0x1000),
            "misaligned": (1, 2, 0x80000002, 0x1000), "u64-buffer-4": (1, 3, 0x80000000, 0x1004),
            "last-dword": (1, 2, 0xFFFFFFFC, 0x1000), "two-past": (2, 2, 0xFFFFFFFC, 0x1000),
            "fifo-1000": (1000, 6, 0xFFFFFFFC, 0x1000), "count-0": (0, 0, 0x80000000, 0x1000)}.items():
        data = u8(1) + u64(count) + u8(1) + u64(code) + u8(1) + u64(address)
        data += u8(1) if buffer is None else u8(0) + u64(buffer)
        write("CheckBlockAccess", name, data)
    # ReadPadInput: the strap and the pad table's edges.
    strap_place, setup_places = PADS[0], PADS[1:]
    strap, last_setup_pad = strap_place.pad, setup_places[-1].pad
    server, low_power = BOARD["SERVER_PCH_LPC_ID"], BOARD["LOW_POWER_PCH_LPC_ID"]
    # The strap's group and pad with the low-power chip byte.
    strap_low_power = strap & 0x00FFFFFF | BOARD["PAD_CHIP_LOW_POWER"] << 24
    for name, (lpc, pad, owner, config) in {
            "strap-high": (server, strap, 0, 3), "strap-bit0": (server, strap, 0, 1),
            "other-chip": (server, strap_low_power, 0, 3), "group-13": (server, 0x010D0000, 0, 3),
            "group-4-pad-12": (server, 0x0104000C, 0, 2),
            "owned": (server, strap, 1 << strap_place.owner_shift, 3),
            "low-power": (low_power, strap_low_power, 0, 3),
            "setup-pad": (0xA240, last_setup_pad, 0, 2)}.items():
        write("ReadPadInput", name, u8(5) + u16(lpc) + u32(pad) + u32(owner) + u32(config))
    # LanQuery: bridge below the bus map, LAN on the bus below it.
    def lan(token, maps, buses, bridge):
        data = u32(token) + b"".join(u64(m) for m in maps) + u8(len(buses))
        for bus, bar0, bar1 in buses:
            data += u8(bus) + u8(3)
            for _ in range(2):
                data += u16(0x8086) + u16(0x37D2) + u8(0) + u32(bar0) + u32(bar1)
        data += u8(1 if bridge else 0)
        if bridge:
            data += u8(bridge[0]) + u8(bridge[1])
        data += u8(0)  # every function placed
        return data + (u32(0x129F36A0) + u16(0x5634)) * 2
    maps = [0x0000665544332211, 1 << 56 | 3 << 48 | 0x17 << 24, 0, 0]
    write("LanQuery", "plain", lan(0x00E0, maps, [(0x30, 0xF7A00000, 0)], (0x30, 0x30)))
    write("LanQuery", "bus-map-k2", lan(0x1200E0, maps, [(0x33, 0xF7A00000, 0)], (0x33, 0x33)))
    write("LanQuery", "alternate-swap", lan(0x210000, maps, [(0x18, 0xA0000004, 1)], (0x18, 0x1A)))
    write("LanQuery", "absent-bridge", lan(0x00E0, maps, [], None))
    write("LanQuery", "bar64-high", lan(0x00E0, maps, [(0x30, 0xFFFFFF64, 0xFFFFFFFF)], (0x30, 0x30)))
    # SmbiosWalk: slot records 1..5, a short one, failures.
    def slot(handle, slot_id, size=17):
        rec = bytearray(size)
        rec[0] = 9
        rec[1] = size
        if size >= 4:
            rec[2:4] = u16(handle)
        if size >= 7:
            rec[6] = 0x0D
        if size >= 11:
            rec[9:11] = u16(slot_id)
        return u8(3) + u8(size) + bytes(rec)
    # Slot 4's update takes the status byte that follows its record.
    five = b"".join(slot(0x100 + i, i) + (u8(3) if i == 4 else b"") for i in range(1, 6))
    write("SmbiosWalk", "five-slots", u8(0) + five + u8(0))
    write("SmbiosWalk", "short-record", u8(0) + slot(0x200, 4, 10) + u8(0))
    write("SmbiosWalk", "update-fails", u8(0) + slot(0x300, 4) + u8(1) + slot(0x301, 4) + u8(0))
    write("SmbiosWalk", "endless", u8(2) + slot(0x400, 4) + u8(3))
    write("SmbiosWalk", "no-service", u8(1))

    # DxeEntry: locate answers (4 found, 0 none, 1 null), shape (LPC bridge
    # from the table, PCIe base), PMC control byte, strap owner and
    # configuration words, the statuses of Install, CreateEventEx and the
    # arming calls (3 success, 0 error, 2 warning), then signals: 0 setup
    # notice (locate answer, owner, four configuration words, notice
    # status), 1 slot fix trigger (locate answer), 2 ReadyToBoot. The
    # setup notice step takes one owner word per owner register of the
    # setup pads (in the order the pads first name them) and one
    # configuration word per pad, as the board facts place them.
    def entry(strap_config, statuses, signals=b"", register=4, pcd=4, control=0x00,
              shape=0, extra=b"\x00"):
        return (u8(register) + u8(pcd) + u8(shape) + extra + u8(control) + u32(0) +
                u32(strap_config) + bytes(statuses) + signals)
    owner_registers = list(dict.fromkeys(place.owner_register for place in setup_places))
    def notice(configs, found=4, owner=0):
        return (u8(0) + u8(found) + u32(owner) * len(owner_registers) +
                b"".join(u32(config) for config in configs) + u8(3))
    all_high = [2] * len(setup_places)
    last_low = [2] * (len(setup_places) - 1) + [0]
    write("DxeEntry", "no-register-access", entry(2, [], register=0))
    write("DxeEntry", "pcd-null-interface", entry(2, [], pcd=1))
    write("DxeEntry", "strap-high-notice",
          entry(2, [3, 3, 3, 3], notice(all_high) + notice(all_high)))
    write("DxeEntry", "notice-one-pad-low", entry(2, [3, 3, 3, 3], notice(last_low)))
    write("DxeEntry", "notice-not-found",
          entry(2, [3, 3, 3, 3], notice(all_high, found=0) + notice(all_high)))
    write("DxeEntry", "strap-low-triggers",
          entry(0, [3, 3, 3, 3, 3, 3], u8(1) + u8(4) + u8(1) + u8(0) + u8(1) + u8(1)))
    write("DxeEntry", "setup-event-fails", entry(0, [3, 3, 0, 3, 3]))
    write("DxeEntry", "slot-fix-warning", entry(0, [3, 3, 3, 3, 2]))
    write("DxeEntry", "ready-to-boot-twice", entry(2, [3, 3, 3, 3], u8(2) + u8(2)))
    write("DxeEntry", "pmc-on-elsewhere",
          entry(2, [3, 3, 3, 3], shape=4, control=0x80, extra=u8(0) + u64(0x0000004000000000)))
    # An unset PCIe base (0) names no window: no PMC access at 0xFA040/0xFA044.
    write("DxeEntry", "pcie-base-unset",
          entry(0, [3, 3, 3, 3, 3, 3], shape=4, control=0x00, extra=u8(0) + u64(0)))
    write("DxeEntry", "pch-unknown", entry(2, [3, 3, 3, 3], notice(all_high), shape=1,
                                           extra=u16(0x1234)))
    # PeiEntry (the image target ImagePeiEntry): the entry and the slot
    # defaults hook on the default segment 0 window.
    def pei_entry(shape=0, lpc=0, pmc=0x00, owner=0, config=3, pool=4, install=4, variable=4,
                  size=BOARD_SETUP_SIZE, option=0, groups=(None, None, None), feature=1):
        out = empty + u8(shape) + (u16(lpc) if shape & 2 else u8(lpc)) + u8(pmc)
        out += u32(owner) + u32(config) + u8(pool) + u8(install) + u8(variable) + u16(size)
        out += u8(option)
        for code in groups:
            out += u8(0) if code is None else u8(1) + u8(code)
            out += u8(0)
        return out + u8(feature)
    write("PeiEntry", "strap-high", pei_entry())
    write("PeiEntry", "strap-low-option-on", pei_entry(config=1, option=1))
    write("PeiEntry", "decode-already-on", pei_entry(pmc=0x80))
    write("PeiEntry", "pool-null", pei_entry(pool=3))
    write("PeiEntry", "no-slot-control-no-variables", pei_entry(shape=12))
    write("PeiEntry", "variable-short", pei_entry(size=100))
    write("PeiEntry", "groups-set", pei_entry(groups=(2, 1, 2)))
    write("PeiEntry", "low-power-pch", pei_entry(lpc=2))

    # DxeDriver (the image target ImageDxeDriver): the entry, then the
    # notify functions it registered.
    def dxe_driver(found=0, statuses=(3, 3, 3, 3, 3, 3, 3), lpc=0, pmc=0, base=0, owner=0,
                   strap_high=True, setup_high=True, notice=3):
        out = u8(found) + b"".join(u8(s) for s in statuses) + u8(lpc) + u8(pmc) + u8(base)
        out += u32(owner)
        out += u8(1) if strap_high else u8(0) + u32(0)
        for _ in setup_places:
            out += u8(1) if setup_high else u8(0) + u32(0)
        return out + u8(notice)
    write("DxeDriver", "strap-high-notice", dxe_driver())
    write("DxeDriver", "strap-low-slot-fix", dxe_driver(strap_high=False))
    write("DxeDriver", "setup-pads-low", dxe_driver(setup_high=False))
    write("DxeDriver", "no-register-access", dxe_driver(found=1))
    write("DxeDriver", "null-database", dxe_driver(found=2 << 2))
    write("DxeDriver", "notice-missing", dxe_driver(found=1 << 4))
    write("DxeDriver", "create-fails", dxe_driver(statuses=(3, 3, 0, 3, 3, 3, 3)))
    write("DxeDriver", "decode-on-pch-unknown", dxe_driver(lpc=3, pmc=0x80))


if __name__ == "__main__":
    sys.exit(main())
