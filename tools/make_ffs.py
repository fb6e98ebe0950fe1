"""Builds one firmware file (FFS) from a PE32 image: a DEPEX section if one
is given, the PE32 section holding the image byte for byte, a user interface
section (the UCS-2 name) and a version section.

A PEIM runs in place from its volume, so its image must lie at its section
alignment there: the file asks for 128-byte data alignment and, where the
sections before the image would leave it off that alignment, a RAW section
pads the space (as the firmware's own PEI files do)."""
import argparse
import os
import struct
import sys

from tools import fwformat

DEPEX_SECTION = {"peim": fwformat.SECTION_PEI_DEPEX, "driver": fwformat.SECTION_DXE_DEPEX,
                 "combined-peim-driver": fwformat.SECTION_PEI_DEPEX}
# PEI files: 128-byte file data alignment; any image alignment dividing it
# is then reached by padding inside the file.
PEIM_DATA_ALIGNMENT = 128


def build(file_type, guid, name, version, depex, image):
    pe = fwformat.PeImage(image, "PE32 image")
    sections = []
    if depex is not None:
        if file_type not in DEPEX_SECTION:
            raise fwformat.FormatError(f"a {file_type} file takes no dependency expression")
        fwformat.decode_depex(depex)
        sections.append(fwformat.section(DEPEX_SECTION[file_type], depex))
    alignment = 1
    if file_type == "peim":
        image_alignment = pe.section_alignment
        if image_alignment > PEIM_DATA_ALIGNMENT or PEIM_DATA_ALIGNMENT % image_alignment:
            raise fwformat.FormatError(f"PE32 image alignment 0x{image_alignment:X} is beyond "
                                       f"the file's {PEIM_DATA_ALIGNMENT}-byte data alignment")
        alignment = PEIM_DATA_ALIGNMENT
        used = fwformat.align(sum(len(s) for s in sections), 4)
        # Image at data offset used + 4 (PE32 section header); pad if off.
        if (used + 4) % image_alignment:
            gap = (-(used + 4)) % image_alignment
            sections.append(fwformat.section(fwformat.SECTION_RAW, b"\0" * (gap - 4)))
    sections.append(fwformat.section(fwformat.SECTION_PE32, image))
    sections.append(fwformat.section(fwformat.SECTION_USER_INTERFACE, fwformat.ucs2z(name)))
    sections.append(fwformat.section(fwformat.SECTION_VERSION,
                                     struct.pack("<H", 0) + fwformat.ucs2z(version)))
    body = b""
    for data in sections:
        body += b"\0" * (fwformat.align(len(body), 4) - len(body)) + data
    if file_type == "peim":
        offset = [o for o, kind, header, size in fwformat.parse_sections(body)
                  if kind == fwformat.SECTION_PE32][0] + 4
        assert offset % pe.section_alignment == 0
    return fwformat.build_file(fwformat.guid_bytes(guid), fwformat.FILE_TYPES[file_type], body,
                               alignment)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--type", required=True, choices=sorted(t for t in fwformat.FILE_TYPES
                                                                if t not in ("pad", "raw")))
    parser.add_argument("--guid", required=True, help="file name GUID, 8-4-4-4-12")
    parser.add_argument("--name", required=True, help="user interface name")
    parser.add_argument("--version", required=True, help="version string")
    parser.add_argument("--depex", help="raw dependency expression file")
    parser.add_argument("--pe32", required=True, help="PE32 or PE32+ image")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    try:
        image = open(args.pe32, "rb").read()
        depex = open(args.depex, "rb").read() if args.depex else None
        data = build(args.type, args.guid, args.name, args.version, depex, image)
    except (OSError, fwformat.FormatError) as error:
        sys.exit(f"make_ffs: {error}")
    temporary = args.output + ".tmp"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
