"""Which release of the modules does a flash image hold?

  tools/run image_versions IMAGE [--bundle BUNDLE]

IMAGE is any flash image or firmware volume: one tools/run flash_image
wrote, one EDK II's build wrote, one read from a board's flash chip. Every
firmware volume in it is read, with the volumes nested in volume image
sections and in LZMA-compressed sections. For each of our modules found
(by the file GUID of the bundle's INF) one line: the file GUID, the
module, whether its PE32 bytes equal the bundle's image, the version of its
VERSION section, the version in its PE header, and where it lies. The PEI module runs in place, so the image in
flash is rebased to its address there: it is compared after undoing that
rebase (applying its relocations back to the bundle image's base). Bytes
past a section's virtual size, which EDK II's loader zeroes when it rebases
and which are never loaded, are not compared; the line says when they
differ.

BUNDLE is a release bundle (directory or .tar.gz, tools/run release);
by default build/release/tarnel-firmware-V of today's VERSION. Exit
status 0 when every module found equals the bundle's, 1 otherwise, 2 when
the image holds none of our modules."""
import argparse
import lzma
import os
import struct
import sys
import tempfile

from tools import ROOT, fwformat, release, version as versions

LZMA_GUID = fwformat.guid_bytes("EE4E5898-3914-4259-9D6E-DC7BD79403CF")
SECTION_TE = 0x12
SECTION_COMPRESSION = 0x01
# GUID-defined section attribute: the data must be processed (decoded).
PROCESSING_REQUIRED = 0x01


class Found:
    """One of our files: where, its VERSION section, its image."""

    def __init__(self, where, ffs):
        self.where = where
        self.guid = fwformat.guid_text(ffs.guid)
        self.version = None
        self.build = None
        self.image = None
        self.te = False


def sections(data, where, found, notes, guids):
    """Walks the sections of `data`, into encapsulations; fills `found`."""
    for offset, kind, header, size in fwformat.parse_sections(data):
        body = data[offset + header:offset + size]
        if kind == fwformat.SECTION_FIRMWARE_VOLUME_IMAGE:
            volume_files(body, f"volume in {where}", found, notes, guids)
        elif kind == fwformat.SECTION_GUID_DEFINED and len(body) >= 20:
            data_offset, attributes = struct.unpack_from("<HH", body, 16)
            inner = body[data_offset - header:]
            if body[:16] == LZMA_GUID:
                try:
                    inner = lzma.decompress(inner, format=lzma.FORMAT_ALONE)
                except lzma.LZMAError as error:
                    notes.append(f"{where}: LZMA section does not decompress ({error})")
                    continue
            elif attributes & PROCESSING_REQUIRED:
                notes.append(f"{where}: section encoded as {fwformat.guid_text(body[:16])}, "
                             f"not read")
                continue
            sections(inner, where, found, notes, guids)
        elif kind == SECTION_COMPRESSION:
            notes.append(f"{where}: EFI-compressed section, not read")


def volume_files(data, where, found, notes, guids):
    try:
        volume = fwformat.Volume(data, where)
        files = volume.files()
    except fwformat.FormatError as error:
        notes.append(str(error))
        return
    if volume.ext_header_offset:
        # Named by the volume's own GUID (its extended header), as UEFITool does.
        where = "volume " + fwformat.guid_text(
            volume.data[volume.ext_header_offset:volume.ext_header_offset + 16])
    for offset, ffs in files:
        here = f"{where} offset 0x{offset:X}"
        name = guids.get(fwformat.guid_text(ffs.guid))
        if name is None:
            try:
                sections(ffs.body, here, found, notes, guids)
            except fwformat.FormatError:
                pass  # raw and pad files hold no sections
            continue
        module = Found(here, ffs)
        for section_offset, kind, header, size in ffs.section_offsets():
            body = ffs.raw[section_offset + header:section_offset + size]
            if kind == fwformat.SECTION_VERSION and len(body) >= 2:
                module.build = struct.unpack_from("<H", body)[0]
                module.version = body[2:].decode("utf-16-le", "replace").split("\0")[0]
            elif kind in (fwformat.SECTION_PE32, SECTION_TE):
                module.image, module.te = body, kind == SECTION_TE
        found.append((name, module))


def scan(image, guids):
    """[(module, Found)] and notes for every volume of the image; `guids`:
    {file GUID: module}."""
    found, notes = [], []
    position, end_of_last = 0, 0
    while True:
        index = image.find(fwformat.FV_SIGNATURE, position)
        if index < 0:
            break
        position = index + 1
        start = index - 40
        if start < end_of_last or start < 0:
            continue
        length = struct.unpack_from("<Q", image, start + 32)[0]
        header_length = struct.unpack_from("<H", image, start + 48)[0]
        if not 0x48 <= length <= len(image) - start or not 0x48 <= header_length <= length \
                or header_length % 2:
            continue
        if sum(struct.unpack_from(f"<{header_length // 2}H", image, start)) & 0xFFFF:
            continue
        volume_files(image[start:start + length], f"volume at 0x{start:X}", found, notes,
                     guids)
        end_of_last = start + length
    return found, notes


def loader_padding(pe):
    """(start, end) of each section's file bytes past its virtual size: EDK
    II's loader copies only a section's virtual size, so in an image it
    loaded and rebased (GenFv's in place) these come back zero."""
    return [(raw + virtual, raw + raw_size) for _, virtual, _, raw_size, raw in pe.sections
            if virtual < raw_size]


def compare(name, data, reference):
    """What the image found says against the bundle's: (equal, words)."""
    try:
        pe = fwformat.PeImage(data, name)
        ours = fwformat.PeImage(reference, "bundle")
    except fwformat.FormatError as error:
        return False, f"not a PE image ({error})"
    if data == reference:
        return True, "equal to the bundle's image"
    data = bytearray(data)
    undone = ""
    if pe.image_base != ours.image_base:
        old = pe.image_base
        count = pe.rebase(data, ours.image_base)
        undone = f" after undoing the rebase to 0x{old:X} ({count} relocations)"
    mine, theirs = bytearray(reference), bytearray(data)
    zeroed = 0
    for start, end in loader_padding(ours):
        if start < len(theirs):
            zeroed += sum(1 for a, b in zip(mine[start:end], theirs[start:end]) if a != b)
        mine[start:end] = theirs[start:end] = bytes(max(0, min(end, len(theirs)) - start))
    if len(mine) != len(theirs):
        return False, f"DIFFERS from the bundle's image: {len(theirs)} bytes, the bundle's {len(mine)}"
    differ = [i for i in range(len(mine)) if mine[i] != theirs[i]]
    if differ:
        return False, (f"DIFFERS from the bundle's image{undone}: {len(differ)} bytes, first at "
                       f"offset 0x{differ[0]:X}")
    note = f"; {zeroed} padding bytes past the sections zero, as EDK II's loader leaves them" \
        if zeroed else ""
    return True, f"equal to the bundle's image{undone}{note}"


def bundle_images(bundle, work):
    """{module: image bytes}, {file GUID: module} and the bundle's name,
    after checking it."""
    if os.path.isfile(bundle):
        bundle = release.unpack(bundle, work)
    failures = [what for ok, what in release.verify(bundle) if not ok]
    if failures:
        raise release.ReleaseError(f"{bundle}: the bundle cannot be trusted:\n  "
                                   + "\n  ".join(failures))
    guids = {versions.define(open(os.path.join(bundle, module + ".inf")).read(), "FILE_GUID"):
             module for module in versions.MODULES}
    return ({module: open(os.path.join(bundle, module + ".efi"), "rb").read()
             for module in versions.MODULES}, guids, os.path.basename(os.path.normpath(bundle)))


def report(image_path, bundle):
    """The lines to print and the exit status."""
    image = open(image_path, "rb").read()
    with tempfile.TemporaryDirectory() as work:
        references, guids, name = bundle_images(bundle, work)
    found, notes = scan(image, guids)
    lines = [f"{image_path}: against {name}"]
    status = 0
    for module, item in found:
        pe_version = "none"
        if item.image is not None and not item.te:
            try:
                pe_version = versions.image_version(item.image, module)
            except fwformat.FormatError:
                pe_version = "unreadable"
        if item.image is None:
            equal, words = False, "no PE32 section"
        elif item.te:
            equal, words = False, "a TE image (built from source), not the bundle's PE32 image"
        else:
            equal, words = compare(module, item.image, references[module])
        status |= not equal
        said = "none" if item.version is None else f"{item.version} (build {item.build})"
        lines.append(f"{item.guid} {module}: {words}; version {said}, image version "
                     f"{pe_version}; in {item.where}")
    lines += [f"note: {note}" for note in notes]
    if not found:
        named = ", ".join(f"{module} {guid}" for guid, module in guids.items())
        lines.append(f"none of our modules ({named}) in the image")
        status = 2
    return lines, status


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("image", help="flash image or firmware volume")
    parser.add_argument("--bundle", help="release bundle, directory or .tar.gz (default: "
                        "build/release/tarnel-firmware-V of VERSION)")
    args = parser.parse_args()
    try:
        bundle = args.bundle or os.path.relpath(os.path.join(
            ROOT, "build", "release", release.bundle_name(versions.read())))
        if not os.path.exists(bundle):
            raise release.ReleaseError(f"{bundle}: no such bundle; make release writes it, or "
                                       f"give the one received with --bundle")
        lines, status = report(args.image, bundle)
    except (OSError, fwformat.FormatError, release.ReleaseError, versions.VersionError) as error:
        sys.exit(f"image_versions: {error}")
    print("\n".join(lines))
    return status


if __name__ == "__main__":
    sys.exit(main())
