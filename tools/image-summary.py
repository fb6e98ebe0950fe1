#!/usr/bin/env python3
"""One line per firmware image: file, bytes, machine, subsystem, entry RVA,
base relocations, the largest stack frame reported by -fstack-usage and the
size of the image's firmware file (.ffs)."""
import glob
import os
import struct
import sys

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


def linked_symbols(map_path):
    """Names the link kept; frames of functions it dropped do not count."""
    if not os.path.exists(map_path):
        return None
    return {word for line in open(map_path) for word in line.split()}


def largest_frame(build_dir, image, kept):
    best = (0, "-")
    for su in glob.glob(os.path.join(build_dir, "CMakeFiles", image + ".dir", "**", "*.su"),
                        recursive=True):
        for line in open(su):
            parts = line.rstrip("\n").split("\t")
            name = parts[0].split(":")[-1]
            if kept is not None and name not in kept and "_" + name not in kept:
                continue
            if len(parts) >= 2 and parts[1].isdigit() and int(parts[1]) > best[0]:
                best = (int(parts[1]), name)
    return best


def plain_name(symbol):
    """The function name inside a C++ decorated symbol (?Name@@...)."""
    if symbol.startswith("?"):
        return symbol[1:].split("@", 1)[0]
    return symbol


def main():
    for argument in sys.argv[1:]:
        path, build_dir = argument.split("=", 1)
        image = os.path.splitext(os.path.basename(path))[0]
        size, kind, machine, subsystem, entry, relocs = pe_facts(path)
        kept = linked_symbols(os.path.splitext(path)[0] + ".map")
        frame, function = largest_frame(build_dir, image, kept)
        ffs = os.path.splitext(path)[0] + ".ffs"
        packaged = f", FFS {os.path.getsize(ffs)} bytes" if os.path.exists(ffs) else ""
        print(f"{os.path.relpath(path)}: {size} bytes, {kind}, machine 0x{machine:X} "
              f"({MACHINES.get(machine, '?')}), subsystem {subsystem} "
              f"({SUBSYSTEMS.get(subsystem, '?')}), entry RVA 0x{entry:X}, "
              f"relocations {relocs} bytes, largest stack frame {frame} bytes ({plain_name(function)}){packaged}")


if __name__ == "__main__":
    main()
