"""Points an image's PE debug directory at the name record the build
compiled into it (cmake/ImageName.cpp.in, the object `mImageName`): a
28-byte directory entry followed by a CodeView NB10 record naming
<Module>.debug. The linker knows nothing of the record, so after the link
this sets the optional header's debug data directory to the entry and
fills in the entry's two places of the record (RVA and file offset).
EDK II's cores print the name from there when they load the image, and
debuggers find the symbol file by it.

Usage (the image target's last link step):
  python3 -m tools.image_name IMAGE.efi IMAGE.map
Run again on a finished image, it changes nothing."""
import os
import struct
import sys

from tools import firmware_map, fwformat

SYMBOL = "mImageName"
ENTRY_SIZE = 28  # EFI_IMAGE_DEBUG_DIRECTORY_ENTRY
NB10_SIZE = 16   # EFI_IMAGE_DEBUG_CODEVIEW_NB10_ENTRY, the name follows
DEBUG_TYPE_CODEVIEW = 2
DEBUG_DIRECTORY = 6


def record_size(module):
    """Bytes of the entry and record naming `module`, its name's NUL included."""
    return ENTRY_SIZE + NB10_SIZE + len(module) + len(".debug") + 1


def file_offset(header, rva):
    for name, virtual_size, start, raw_size, raw_offset in header.sections:
        if start <= rva < start + min(virtual_size, raw_size):
            return raw_offset + rva - start
    raise SystemExit(f"{header.where}: RVA 0x{rva:X} lies in no section's file bytes")


def directory_offset(data):
    """File offset of the optional header's debug data directory entry."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    return pe + 24 + (112 if magic == 0x20B else 96) + DEBUG_DIRECTORY * 8


def name_image(path, map_path):
    data = bytearray(open(path, "rb").read())
    header = fwformat.PeImage(data, path)
    found = [s for s in firmware_map.read_map(map_path)[1] if s.name.lstrip("_") == SYMBOL]
    if len(found) != 1:
        raise SystemExit(f"{map_path}: {len(found)} symbols {SYMBOL}; the image's name record "
                         f"(cmake/ImageName.cpp.in) was not linked in")
    rva = found[0].rva - firmware_map.preferred_base(map_path)
    module = os.path.splitext(os.path.basename(path))[0]
    size = record_size(module)
    if rva % 4:
        raise SystemExit(f"{path}: {SYMBOL} at RVA 0x{rva:X} is not 4-byte aligned")
    at = file_offset(header, rva)
    if file_offset(header, rva + size - 1) != at + size - 1:
        raise SystemExit(f"{path}: {SYMBOL} runs past its section's file bytes")
    kind, length = struct.unpack_from("<II", data, at + 12)
    signature = bytes(data[at + ENTRY_SIZE:at + ENTRY_SIZE + 4])
    name = bytes(data[at + ENTRY_SIZE + NB10_SIZE:at + size])
    if (kind, length, signature, name) != (DEBUG_TYPE_CODEVIEW, size - ENTRY_SIZE, b"NB10",
                                           module.encode() + b".debug\0"):
        raise SystemExit(f"{path}: {SYMBOL} is not the CodeView record naming {module}.debug")
    struct.pack_into("<II", data, at + 20, rva + ENTRY_SIZE, at + ENTRY_SIZE)
    struct.pack_into("<II", data, directory_offset(data), rva, ENTRY_SIZE)
    open(path, "wb").write(data)


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    name_image(argv[1], argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
