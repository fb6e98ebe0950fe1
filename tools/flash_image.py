"""Adds FFS files to the PEI and DXE volumes of an OVMF flash image.

  tools/run flash_image --input IN.fd --output OUT.fd [--pei FILE.ffs ...] [--dxe FILE.ffs ...]
                                   [--pei-apriori FILE.ffs|GUID ...]

Both volumes sit inside one LZMA-compressed, GUID-defined section of the
image's main volume. The tool decompresses that section, appends the files
in the order given to the free space of the volume each belongs to (8-byte
file alignment, the file's own data alignment honoured with a pad file, the
state bits as the volume's erase polarity wants them), recompresses it with
the original's LZMA settings and rebuilds every size and checksum on the way
out. Files already in the image keep their place and their bytes.

A PEI module runs in place at its address in the PEI volume, so its PE32
image is rebased there; that address is where the volume's PEI core is
linked minus the core's offset in the volume. One line per file tells where
it landed.

--pei-apriori names PEI modules of the volume (added with --pei or already
there) that the PEI core starts first, before permanent memory, in the
order given after the names already listed: the volume's apriori file is
rewritten where it stands, growing into the pad file after it, or created
in the free space where the volume has none. No other file moves. On any
error nothing is written, and the message says what was found and what to
give instead."""
import argparse
import lzma
import os
import struct
import sys

from tools import fwformat
from tools.fwformat import FormatError

LZMA_SECTION_GUID = fwformat.guid_bytes("EE4E5898-3914-4259-9D6E-DC7BD79403CF")
CORE_TYPES = {"PEI": fwformat.FILE_TYPES["pei-core"], "DXE": fwformat.FILE_TYPES["dxe-core"]}
ACCEPTED_TYPES = {
    "PEI": {fwformat.FILE_TYPES["peim"], fwformat.FILE_TYPES["combined-peim-driver"]},
    "DXE": {fwformat.FILE_TYPES["driver"], fwformat.FILE_TYPES["combined-peim-driver"],
            fwformat.FILE_TYPES["application"], fwformat.FILE_TYPES["smm"]},
}
# The file whose RAW section lists, by file name, the PEI modules the core
# starts before all others.
PEI_APRIORI_GUID = fwformat.guid_bytes("1B45CC0A-156A-428A-AF62-49864DA0E6E6")
PEI_MODULE_TYPES = {fwformat.FILE_TYPES["peim"], fwformat.FILE_TYPES["combined-peim-driver"]}
# The file system of a variable store (OVMF_VARS*.fd), as its volume header names it.
VARIABLE_STORE_GUID = fwformat.guid_bytes("FFF12B8D-7696-4C8B-A985-2747075B4F50")
MACHINE_NAMES = {0x14C: "IA32", 0x8664: "x64"}

# What --input takes, said in every refusal of an input that is not one.
INPUT_REMEDY = ("--input takes the code part of an OVMF flash image: OVMF_CODE_4M.fd (x64 DXE, "
                "both modules) or OVMF32_CODE_4M.secboot.fd (IA32, the PEI module only), from "
                "Debian's ovmf and ovmf-ia32 packages in /usr/share/OVMF/")
# Where the modules' firmware files come from.
FFS_REMEDY = "make firmware writes the modules' FFS files to build/firmware/<Module>.ffs"


def type_name(file_type):
    return fwformat.FILE_TYPE_NAMES.get(file_type, hex(file_type))


def looks_like(data):
    """A few words on what some bytes look like, for a refusal."""
    if data[:2] == b"MZ":
        return "a PE image (it starts with MZ), such as a module's .efi"
    if len(data) >= 0x30 and data[40:44] == fwformat.FV_SIGNATURE:
        return "a firmware volume"
    return "not a flash image (first bytes %s)" % data[:8].hex(" ")


def top_volumes(image):
    """(offset, Volume) of the volumes laid end to end from the image start."""
    volumes = []
    offset = 0
    if image[40:44] == fwformat.FV_SIGNATURE and image[16:32] == VARIABLE_STORE_GUID:
        raise FormatError(f"the input is a variable store (OVMF_VARS), not firmware code; "
                          f"{INPUT_REMEDY}")
    while offset + 0x48 <= len(image) and image[offset + 40:offset + 44] == fwformat.FV_SIGNATURE:
        length = struct.unpack_from("<Q", image, offset + 32)[0]
        if length < 0x48 or offset + length > len(image):
            raise FormatError(f"volume at 0x{offset:X} claims 0x{length:X} bytes, past the image "
                              f"end: the input is cut short or not a whole flash image; "
                              f"{INPUT_REMEDY}")
        try:
            volumes.append((offset, fwformat.Volume(image[offset:offset + length],
                                                    f"volume at 0x{offset:X}")))
        except FormatError as error:
            raise FormatError(f"{error}: the input is damaged or not an OVMF code image; "
                              f"{INPUT_REMEDY}") from error
        offset += length
    if not volumes:
        raise FormatError(f"no firmware volume at the start of the input, which looks like "
                          f"{looks_like(image)}; {INPUT_REMEDY}")
    return volumes


def find_compressed(volumes):
    """The volume, file and section offsets of the LZMA GUID-defined section."""
    for volume_offset, volume in volumes:
        for file_offset, ffs in volume.files():
            if ffs.type != fwformat.FILE_TYPES["firmware-volume-image"]:
                continue
            for section_offset, kind, header, size in ffs.section_offsets():
                start = file_offset + section_offset
                if kind == fwformat.SECTION_GUID_DEFINED and \
                        volume.data[start + header:start + header + 16] == LZMA_SECTION_GUID:
                    return volume_offset, volume, file_offset, ffs, section_offset, header, size
    raise FormatError("no LZMA-compressed section (GUID EE4E5898-3914-4259-9D6E-DC7BD79403CF) "
                      "in a volume image file of the main volume: the tool edits the PEI and DXE "
                      "volumes that OVMF keeps compressed there; " + INPUT_REMEDY)


def pe32_of(ffs):
    """(offset in the file, image bytes) of the file's PE32 section, or None."""
    for offset, kind, header, size in ffs.section_offsets():
        if kind == fwformat.SECTION_PE32:
            return offset + header, ffs.raw[offset + header:offset + size]
    return None


class InnerVolume:
    def __init__(self, phase, stream_offset, volume):
        self.phase = phase
        self.stream_offset = stream_offset
        self.volume = volume
        offset = volume.ext_header_offset
        self.guid = fwformat.guid_text(volume.data[offset:offset + 16]) if offset else "-"
        core = [(offset, ffs) for offset, ffs in volume.files() if ffs.type == CORE_TYPES[phase]]
        if not core or pe32_of(core[0][1]) is None:
            raise FormatError(f"the {phase} volume has no {phase} core with a PE32 image; "
                              f"{INPUT_REMEDY}")
        core_offset, core_file = core[0]
        image_offset, image = pe32_of(core_file)
        pe = fwformat.PeImage(image, f"{phase} core")
        self.machine = pe.machine
        # Where the volume's first byte sits when its PEI modules run.
        self.run_base = pe.image_base - (core_offset + image_offset)
        self.free = volume.free_start()

    def add(self, name, ffs):
        if ffs.type not in ACCEPTED_TYPES[self.phase]:
            other = "DXE" if self.phase == "PEI" else "PEI"
            remedy = (f"give it with --{other.lower()}" if ffs.type in ACCEPTED_TYPES[other] else
                      "neither volume takes it")
            raise FormatError(f"{name}: a {type_name(ffs.type)} file does not belong in the "
                              f"{self.phase} volume, which takes "
                              f"{', '.join(sorted(type_name(t) for t in ACCEPTED_TYPES[self.phase]))} "
                              f"files; {remedy}")
        if any(existing.guid == ffs.guid for _, existing in self.volume.files()):
            raise FormatError(f"{name}: file {fwformat.guid_text(ffs.guid)} is already in the "
                              f"{self.phase} volume: give each file once, and start from a stock "
                              f"image, not one this tool wrote")
        volume = self.volume
        offset = self.free
        pad = 0
        # The file's data must start on its alignment, counted from the volume start.
        while (offset + pad + ffs.header_size) % ffs.alignment:
            pad = pad + 8 if pad >= fwformat.FILE_HEADER_SIZE else fwformat.FILE_HEADER_SIZE
        end = offset + pad + ffs.size
        if end > len(volume.data):
            raise FormatError(f"{name}: {ffs.size} bytes do not fit in the {self.phase} volume "
                              f"(0x{len(volume.data) - offset:X} bytes free): leave out another "
                              f"file given with --{self.phase.lower()}, or make this one smaller")
        if any(byte != volume.erase_byte for byte in volume.data[offset:end]):
            raise FormatError(f"the {self.phase} volume is not free past 0x{offset:X}: the input "
                              f"is damaged or not a stock image; {INPUT_REMEDY}")
        data = bytearray(ffs.raw)
        data[23] = fwformat.FILE_STATE_VALID ^ (0xFF if volume.erase_polarity else 0)
        file_offset = offset + pad
        where = ""
        pe32 = pe32_of(ffs)
        if pe32 is not None:
            image_offset, image = pe32
            try:
                pe = fwformat.PeImage(image, f"{name}: PE32 image")
            except FormatError as error:
                raise FormatError(f"{error}; write the file again ({FFS_REMEDY})") from error
            if pe.machine != self.machine:
                mine = MACHINE_NAMES.get(pe.machine, f"machine 0x{pe.machine:X}")
                core = MACHINE_NAMES.get(self.machine, f"machine 0x{self.machine:X}")
                wanted = ("an image whose DXE phase is x64: OVMF_CODE_4M.fd, which takes both "
                          "modules (its PEI phase is IA32)" if pe.machine == 0x8664 else
                          "a module built for " + core)
                raise FormatError(f"{name}: {mine} code (PE32 machine 0x{pe.machine:X}), but this "
                                  f"image's {self.phase} phase runs {core} code (its {self.phase} "
                                  f"core's machine 0x{self.machine:X}); it needs {wanted}")
            if self.phase == "PEI":
                image = bytearray(image)
                try:
                    pe.check_runs_in_place(len(image))
                except FormatError as error:
                    raise FormatError(f"{error}: a PEI module run in place needs its file and "
                                      f"memory layouts alike; build it as make firmware builds "
                                      f"TarnelPeiDriver") from error
                address = self.run_base + file_offset + image_offset
                if address % pe.section_alignment:
                    raise FormatError(f"{name}: PE32 image would sit at 0x{address:X}, off its "
                                      f"0x{pe.section_alignment:X} alignment: write the file with "
                                      f"tools.make_ffs, which gives it the image's alignment")
                old_base = pe.image_base
                count = pe.rebase(image, address)
                data[image_offset:image_offset + len(image)] = image
                if ffs.attributes & fwformat.ATTRIB_CHECKSUM:
                    data[17] = fwformat.checksum8(data[ffs.header_size:])
                where = (f", PE32 image at 0x{address:08X} (runs in place; rebased from "
                         f"0x{old_base:X}, {count} relocations)")
        if pad:
            volume.data[offset:file_offset] = fwformat.build_pad_file(pad, volume.erase_polarity)
            offset = file_offset
        volume.data[file_offset:end] = data
        self.free = fwformat.align(end, 8)
        return (f"{name}: {self.phase} volume {self.guid} offset 0x{file_offset:X}, "
                f"{ffs.size} bytes, file {fwformat.guid_text(ffs.guid)}{where}")

    def extend_apriori(self, names, elsewhere=None):
        """Appends the (label, file GUID, FFS file or None) names to the
        apriori list. elsewhere: {file GUID: file type} of the files of the
        other volume, named in a refusal."""
        volume = self.volume
        files = volume.files()
        by_guid = {ffs.guid: ffs for _, ffs in files}
        guids = []
        for label, guid, given in names:
            ffs = by_guid.get(guid)
            name = fwformat.guid_text(guid)
            not_pei = None
            if ffs is None and given is not None and given.type not in PEI_MODULE_TYPES:
                not_pei = given.type
            elif ffs is None and guid in (elsewhere or {}):
                not_pei = elsewhere[guid]
            elif ffs is not None and ffs.type not in PEI_MODULE_TYPES:
                not_pei = ffs.type
            if not_pei is not None:
                started = {fwformat.FILE_TYPES["pei-core"]: "SEC starts the PEI core",
                           fwformat.FILE_TYPES["driver"]: "the DXE core starts a driver once its "
                           "dependencies hold; give its file with --dxe"}
                raise FormatError(f"--pei-apriori {label}: file {name} is a {type_name(not_pei)} "
                                  f"file, not a PEI module: only PEI modules go in the PEI "
                                  f"apriori list"
                                  + ("; " + started[not_pei] if not_pei in started else ""))
            if ffs is None:
                raise FormatError(f"--pei-apriori {label}: file {name} is not in the PEI volume "
                                  f"nor in the DXE volume: if it is a PEI module, add its FFS file "
                                  f"with --pei in the same command ({FFS_REMEDY}); a DXE driver "
                                  f"goes with --dxe and never in the PEI apriori list")
            # It runs in place and changes its own data, after which a data
            # checksum no longer holds and the core's searches pass it by.
            if ffs.attributes & fwformat.ATTRIB_CHECKSUM:
                raise FormatError(f"--pei-apriori {label}: file {name} carries a data checksum, "
                                  f"which a module run in place breaks: write the file with "
                                  f"tools.make_ffs, which sets none")
            if guid in guids:
                raise FormatError(f"--pei-apriori {label}: named twice; name each module once")
            guids.append(guid)
        found = [(index, offset, ffs) for index, (offset, ffs) in enumerate(files)
                 if ffs.guid == PEI_APRIORI_GUID]
        if not found:
            body = fwformat.section(fwformat.SECTION_RAW, b"".join(guids))
            data = bytearray(fwformat.build_file(PEI_APRIORI_GUID, fwformat.FILE_TYPES["freeform"],
                                                 body))
            data[23] ^= 0xFF if volume.erase_polarity else 0
            offset = self.free
            if offset + len(data) > len(volume.data):
                raise FormatError(f"--pei-apriori: no room for an apriori file of {len(data)} bytes "
                                  f"(0x{len(volume.data) - offset:X} bytes free): leave out a file "
                                  f"given with --pei, or name fewer modules")
            volume.data[offset:offset + len(data)] = data
            self.free = fwformat.align(offset + len(data), 8)
            return (f"PEI apriori file: created at offset 0x{offset:X} of the PEI volume, "
                    f"{len(guids)} names: {', '.join(fwformat.guid_text(g) for g in guids)}")
        index, offset, old = found[0]
        sections = old.section_offsets()
        if len(sections) != 1 or sections[0][1] != fwformat.SECTION_RAW or \
                (sections[0][3] - sections[0][2]) % 16:
            raise FormatError("the PEI apriori file is not one RAW section of file names: the input "
                              "is damaged or not a stock image; " + INPUT_REMEDY)
        start = sections[0][0] + sections[0][2]
        listed = [old.raw[at:at + 16] for at in range(start, sections[0][0] + sections[0][3], 16)]
        for label, guid, _ in names:
            if guid in listed:
                raise FormatError(f"--pei-apriori {label}: already in the apriori list, so the "
                                  f"core starts it first already; leave it out")
        # Room: up to the next file that is not a pad file; with none, the
        # volume's free space.
        limit = next((at for at, ffs in files[index + 1:] if ffs.type != fwformat.FILE_TYPES["pad"]),
                     None)
        header = bytearray(old.raw[:old.header_size])
        body = fwformat.section(fwformat.SECTION_RAW, b"".join(listed + guids))
        size = old.header_size + len(body)
        header[20:23] = size.to_bytes(3, "little")
        header[16] = fwformat.file_header_checksum(header)
        header[17] = (fwformat.checksum8(body) if old.attributes & fwformat.ATTRIB_CHECKSUM
                      else fwformat.FIXED_CHECKSUM)
        end = fwformat.align(offset + size, 8)
        if limit is None:
            if end > len(volume.data):
                raise FormatError(f"--pei-apriori: no room for {len(guids)} more names in the "
                                  f"apriori file at the end of the PEI volume: name fewer modules")
            limit = max(self.free, end)
            volume.data[offset:limit] = (bytes(header) + body
                                         + bytes([volume.erase_byte]) * (limit - offset - size))
            self.free = end
            return (f"PEI apriori file: rewritten at offset 0x{offset:X} of the PEI volume, "
                    f"{len(listed) + len(guids)} names: "
                    f"{', '.join(fwformat.guid_text(g) for g in listed + guids)}")
        def fits(count):
            pad = limit - fwformat.align(offset + old.header_size + 4 + 16 * (len(listed) + count),
                                         8)
            return pad == 0 or pad >= fwformat.FILE_HEADER_SIZE

        pad = limit - end
        if not fits(len(guids)):
            room = max(count for count in range(len(guids)) if fits(count))
            raise FormatError(f"--pei-apriori: no room for {len(guids)} more names in the apriori "
                              f"file; it and the pad after it have 0x{limit - offset:X} bytes, "
                              f"0x{size:X} needed (plus a whole pad file or none after it): "
                              f"name at most {room} modules with --pei-apriori in this image")
        # Same length in, same length out: nothing after the pad moves.
        volume.data[offset:limit] = (bytes(header) + body
                                     + bytes([volume.erase_byte]) * (end - offset - size)
                                     + (fwformat.build_pad_file(pad, volume.erase_polarity)
                                        if pad else b""))
        assert len(volume.data) == volume.length
        return (f"PEI apriori file: rewritten at offset 0x{offset:X} of the PEI volume, "
                f"{len(listed) + len(guids)} names: "
                f"{', '.join(fwformat.guid_text(g) for g in listed + guids)}; "
                f"pad file after it 0x{pad:X} bytes")


def apriori_name(argument):
    """(label, file GUID, FfsFile or None) of a --pei-apriori argument: a
    GUID, or an FFS file."""
    try:
        return argument, fwformat.guid_bytes(argument), None
    except FormatError:
        pass
    label = os.path.basename(argument)
    if not os.path.isfile(argument):
        raise FormatError(f"--pei-apriori {argument}: neither a file nor a GUID; give the module's "
                          f"FFS file (such as build/firmware/TarnelPeiDriver.ffs) or its file "
                          f"GUID (FILE_GUID in its .inf), 8-4-4-4-12")
    ffs = read_ffs(argument, "--pei-apriori " + label)
    return label, ffs.guid, ffs


def read_ffs(path, label):
    """The FFS file at path, whole; a refusal that says what it is if not."""
    try:
        raw = open(path, "rb").read()
    except FileNotFoundError:
        raise FormatError(f"{label}: no such file; {FFS_REMEDY}") from None
    try:
        ffs = fwformat.FfsFile(raw, 0, label)
    except FormatError as error:
        if raw[:2] == b"MZ":
            raise FormatError(f"{label} is {looks_like(raw)}, not an FFS file: give the module's "
                              f"firmware file, {os.path.splitext(os.path.basename(path))[0]}.ffs "
                              f"({FFS_REMEDY})") from error
        raise FormatError(f"{error}: not an FFS file, or changed or cut short since it was "
                          f"written; write it again ({FFS_REMEDY}; tools.make_ffs writes "
                          f"one)") from error
    if len(raw) != ffs.size:
        raise FormatError(f"{label}: the file's size field says {ffs.size} bytes, the file has "
                          f"{len(raw)}: not one whole FFS file; write it again ({FFS_REMEDY})")
    return ffs


def rebuild(image_bytes, pei_files, dxe_files, pei_apriori=()):
    """The new image and the report lines."""
    image = bytearray(image_bytes)
    volumes = top_volumes(image)
    (volume_offset, volume, file_offset, container, section_offset, section_header,
     section_size) = find_compressed(volumes)
    start = file_offset + section_offset
    data_offset = struct.unpack_from("<H", volume.data, start + section_header + 16)[0]
    compressed = bytes(volume.data[start + data_offset:start + section_size])
    try:
        stream = bytearray(lzma.decompress(compressed, format=lzma.FORMAT_ALONE))
    except lzma.LZMAError as error:
        raise FormatError(f"the compressed section does not decompress ({error}): the input is "
                          f"damaged; {INPUT_REMEDY}") from error
    properties = compressed[0]
    dictionary = struct.unpack_from("<I", compressed, 1)[0]

    inner = {}
    for offset, kind, header, size in fwformat.parse_sections(stream):
        if kind != fwformat.SECTION_FIRMWARE_VOLUME_IMAGE:
            continue
        candidate = fwformat.Volume(stream[offset + header:offset + size],
                                    f"inner volume at 0x{offset + header:X}")
        types = {ffs.type for _, ffs in candidate.files()}
        for phase, core in CORE_TYPES.items():
            if core in types:
                inner[phase] = InnerVolume(phase, offset + header, candidate)
    lines = []
    for phase, files in (("PEI", pei_files), ("DXE", dxe_files)):
        if not files:
            continue
        if phase not in inner:
            raise FormatError(f"the compressed section holds no {phase} volume; {INPUT_REMEDY}")
        for path in files:
            name = os.path.basename(path)
            lines.append(inner[phase].add(name, read_ffs(path, name)))
    if pei_apriori:
        if "PEI" not in inner:
            raise FormatError(f"the compressed section holds no PEI volume; {INPUT_REMEDY}")
        elsewhere = {ffs.guid: ffs.type for _, ffs in inner["DXE"].volume.files()} \
            if "DXE" in inner else {}
        lines.append(inner["PEI"].extend_apriori([apriori_name(a) for a in pei_apriori],
                                                 elsewhere))
    for volume_inner in inner.values():
        offset = volume_inner.stream_offset
        stream[offset:offset + len(volume_inner.volume.data)] = volume_inner.volume.data

    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": properties % 9,
                "lp": properties // 9 % 5, "pb": properties // 45}]
    packed = bytearray(lzma.compress(bytes(stream), format=lzma.FORMAT_ALONE, filters=filters))
    struct.pack_into("<Q", packed, 5, len(stream))

    header = bytearray(volume.data[start:start + data_offset])
    new_size = data_offset + len(packed)
    if new_size >= fwformat.MAX_SIZE24:
        raise FormatError("the recompressed section does not fit a 24-bit size")
    header[0:3] = new_size.to_bytes(3, "little")
    new_section = bytes(header) + bytes(packed)

    body = bytearray()
    for offset, kind, head, size in container.section_offsets():
        piece = container.raw[offset:offset + size] if offset != section_offset else new_section
        body += b"\0" * (fwformat.align(len(body), 4) - len(body)) + piece
    file_header = bytearray(container.raw[:fwformat.FILE_HEADER_SIZE])
    new_file_size = fwformat.FILE_HEADER_SIZE + len(body)
    if container.header_size != fwformat.FILE_HEADER_SIZE or new_file_size > fwformat.MAX_SIZE24:
        raise FormatError("the volume image file does not fit a 24-bit size")
    file_header[20:23] = new_file_size.to_bytes(3, "little")
    file_header[16] = fwformat.file_header_checksum(file_header)
    file_header[17] = (fwformat.checksum8(body) if container.attributes & fwformat.ATTRIB_CHECKSUM
                       else fwformat.FIXED_CHECKSUM)
    new_file = bytes(file_header) + bytes(body)

    later = [offset for offset, _ in volume.files() if offset > file_offset]
    limit = later[0] if later else len(volume.data)
    if file_offset + len(new_file) > limit:
        raise FormatError(f"the recompressed volume file (0x{len(new_file):X} bytes) does not fit "
                          f"the main volume (0x{limit - file_offset:X} bytes from its place): add "
                          f"fewer or smaller files")
    old_end = fwformat.align(file_offset + container.size, 8)
    grown = volume.data[old_end:file_offset + len(new_file)]
    if any(byte != volume.erase_byte for byte in grown):
        raise FormatError("the main volume is not free after the volume image file: the input is "
                          "not a stock image; " + INPUT_REMEDY)
    volume.data[file_offset:max(old_end, file_offset + len(new_file))] = \
        new_file + bytes([volume.erase_byte]) * max(0, old_end - file_offset - len(new_file))
    image[volume_offset:volume_offset + len(volume.data)] = volume.data
    lines.append(f"compressed section: 0x{section_size:X} -> 0x{new_size:X} bytes, "
                 f"main volume space left after it 0x{limit - file_offset - len(new_file):X}")
    return bytes(image), lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", required=True, help="OVMF flash image (code part)")
    parser.add_argument("--output", required=True)
    parser.add_argument("--pei", action="append", default=[], help="FFS file for the PEI volume")
    parser.add_argument("--dxe", action="append", default=[], help="FFS file for the DXE volume")
    parser.add_argument("--pei-apriori", action="append", default=[], metavar="FILE.ffs|GUID",
                        help="PEI module of the volume to list in its apriori file (started "
                             "first, before permanent memory)")
    args = parser.parse_args()
    try:
        try:
            image_bytes = open(args.input, "rb").read()
        except FileNotFoundError:
            raise FormatError(f"--input {args.input}: no such file; {INPUT_REMEDY} "
                              f"(apt-get install ovmf ovmf-ia32)") from None
        image, lines = rebuild(image_bytes, args.pei, args.dxe, args.pei_apriori)
    except (OSError, FormatError) as error:
        sys.exit(f"flash_image: {error}; no image written")
    temporary = args.output + ".tmp"
    with open(temporary, "wb") as out:
        out.write(image)
    os.replace(temporary, args.output)
    for line in lines:
        print(line)


if __name__ == "__main__":
    main()
