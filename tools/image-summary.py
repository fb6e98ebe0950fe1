#!/usr/bin/env python3
"""One line per firmware image: file, bytes, machine, subsystem, entry RVA,
base relocations, the largest stack frame a function of the image sets up
(from its disassembly; tools/firmware_map.py) and the size of the image's
firmware file (.ffs)."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import firmware_map  # noqa: E402

MACHINES = {0x14C: "i386", 0x8664: "x64"}
SUBSYSTEMS = {10: "EFI application", 11: "EFI boot service driver", 12: "EFI runtime driver"}


def pe_facts(path):
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        raise SystemExit(f"{path}: not a PE image")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit(f"{path}: no PE signature")
    machine, = struct.unpack_from("<H", data, pe + 4)
    opt = pe + 24
    magic, = struct.unpack_from("<H", data, opt)
    entry, = struct.unpack_from("<I", data, opt + 16)
    subsystem, = struct.unpack_from("<H", data, opt + 68)
    directories = opt + (96 if magic == 0x10B else 112)
    reloc_rva, reloc_size = struct.unpack_from("<II", data, directories + 5 * 8)
    kind = {0x10B: "PE32", 0x20B: "PE32+"}.get(magic, hex(magic))
    return len(data), kind, machine, subsystem, entry, reloc_size


def largest_frame(image):
    _, symbols = firmware_map.read_map(os.path.splitext(image)[0] + ".map")
    frames = firmware_map.frames(image, symbols)
    if not frames:
        return 0, "-"
    symbol, frame = max(frames.items(), key=lambda item: item[1])
    return frame, symbol.plain_name


def main():
    for argument in sys.argv[1:]:
        path = argument.split("=", 1)[0]
        size, kind, machine, subsystem, entry, relocs = pe_facts(path)
        frame, function = largest_frame(path)
        ffs = os.path.splitext(path)[0] + ".ffs"
        packaged = f", FFS {os.path.getsize(ffs)} bytes" if os.path.exists(ffs) else ""
        print(f"{os.path.relpath(path)}: {size} bytes, {kind}, machine 0x{machine:X} "
              f"({MACHINES.get(machine, '?')}), subsystem {subsystem} "
              f"({SUBSYSTEMS.get(subsystem, '?')}), entry RVA 0x{entry:X}, "
              f"relocations {relocs} bytes, largest stack frame {frame} bytes ({function}){packaged}")


if __name__ == "__main__":
    main()
