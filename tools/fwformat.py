"""Firmware file formats the packaging tools share: GUIDs, FFS files and
their sections, dependency expressions, firmware volumes and the parts of
PE/COFF the tools need (read with Debian's python3-pefile)."""
import re
import struct
import uuid

import pefile


class FormatError(Exception):
    """Input that is not what it claims to be; the message says what."""


# ---- GUIDs ----

def guid_bytes(text):
    """'8-4-4-4-12' text to the 16 bytes a firmware file stores (first three
    fields little-endian)."""
    try:
        return uuid.UUID(text).bytes_le
    except ValueError as error:
        raise FormatError(f"not a GUID: {text!r}") from error


def guid_text(data):
    return str(uuid.UUID(bytes_le=bytes(data))).upper()


# A GUID initializer: {0x..., 0x..., 0x..., {eight bytes}}.
_GUID_VALUE = (r"\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,"
               r"\s*\{([^}]*)\}\s*\}")
# A value macro of a board header: #define BOARD_HOOKS_PPI_GUID {...}.
# (matched with the header's continued lines joined).
_HEADER_GUID_MACRO = re.compile(r"^#define\s+(\w+_GUID)\s*" + _GUID_VALUE, re.M)
# The declaration beside it: extern "C" EFI_GUID gBoardHooksPpiGuid;
_HEADER_GUID_NAME = re.compile(r'^extern\s+"C"\s+EFI_GUID\s+(g\w+)\s*;', re.M)
# A GUID of a package declaration (DEC): gPcdPpiGuid = {...}.
_DEC_GUID = re.compile(r"^\s*(g\w+)\s*=\s*" + _GUID_VALUE, re.M)


def _guid_value(path, name, d1, d2, d3, rest):
    tail = [int(value, 16) for value in rest.replace(" ", "").split(",") if value]
    if len(tail) != 8:
        raise FormatError(f"{path}: {name} does not have eight trailing bytes")
    return struct.pack("<IHH8B", int(d1, 16), int(d2, 16), int(d3, 16), *tail)


def guid_macro_name(name):
    """The value macro of a GUID name, as EDK II spells them:
    gBoardHooksPpiGuid -> BOARD_HOOKS_PPI_GUID."""
    return re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name[1:]).upper()


def header_guid_macros(paths):
    """Every GUID a board header declares (`extern "C" EFI_GUID gName;`), by
    name: (header, value macro, stored bytes). The macro is the name's
    (guid_macro_name) and must be defined in the same header."""
    found = {}
    for path in paths:
        text = re.sub(r"\\\n", " ", open(path, encoding="utf-8").read())
        macros = {match.group(1): _guid_value(path, *match.groups())
                  for match in _HEADER_GUID_MACRO.finditer(text)}
        for match in _HEADER_GUID_NAME.finditer(text):
            name = match.group(1)
            macro = guid_macro_name(name)
            if macro not in macros:
                raise FormatError(f"{path}: {name} is declared without its value macro {macro}")
            found[name] = (path, macro, macros[macro])
    return found


def dec_guids(paths):
    """Every GUID a package declaration (DEC) lists, by name, as stored bytes."""
    found = {}
    for path in paths:
        for match in _DEC_GUID.finditer(open(path, encoding="utf-8").read()):
            found[match.group(1)] = _guid_value(path, *match.groups())
    return found


def known_guids(decs, headers):
    """The GUIDs of the package declarations and of the board headers, by
    name, as stored bytes: the values the modules are built with."""
    found = dec_guids(decs)
    found.update({name: value for name, (_, _, value) in header_guid_macros(headers).items()})
    return found


# ---- Dependency expressions ----

DEPEX_OPCODES = {"BEFORE": 0x00, "AFTER": 0x01, "PUSH": 0x02, "AND": 0x03, "OR": 0x04,
                 "NOT": 0x05, "TRUE": 0x06, "FALSE": 0x07, "END": 0x08, "SOR": 0x09}
DEPEX_NAMES = {code: name for name, code in DEPEX_OPCODES.items()}
_DEPEX_WITH_GUID = {0x00, 0x01, 0x02}


def decode_depex(data):
    """The opcodes of a dependency expression as (name, GUID bytes or None);
    refuses one that runs short or does not end with its first END."""
    result = []
    offset = 0
    while offset < len(data):
        code = data[offset]
        if code not in DEPEX_NAMES:
            raise FormatError(f"dependency expression: unknown opcode 0x{code:02X} at {offset}")
        offset += 1
        operand = None
        if code in _DEPEX_WITH_GUID:
            if offset + 16 > len(data):
                raise FormatError("dependency expression: GUID operand runs past the end")
            operand = bytes(data[offset:offset + 16])
            offset += 16
        result.append((DEPEX_NAMES[code], operand))
        if code == DEPEX_OPCODES["END"]:
            if offset != len(data):
                raise FormatError("dependency expression: bytes after END")
            return result
    raise FormatError("dependency expression: no END")


# ---- Sections ----

SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_DXE_DEPEX = 0x13
SECTION_VERSION = 0x14
SECTION_USER_INTERFACE = 0x15
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
SECTION_RAW = 0x19
SECTION_PEI_DEPEX = 0x1B
MAX_SIZE24 = 0xFFFFFF


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def section(kind, body):
    """One section with the 4-byte common header (24-bit size)."""
    size = 4 + len(body)
    if size >= MAX_SIZE24:
        raise FormatError(f"section of {size} bytes does not fit a 24-bit size")
    return struct.pack("<I", size | kind << 24) + bytes(body)


def ucs2z(text):
    return text.encode("utf-16-le") + b"\0\0"


def parse_sections(data, base=0):
    """(offset, type, header length, total size) of each section in `data`,
    sections on 4-byte boundaries; the extended header (size 0xFFFFFF) too."""
    result = []
    offset = 0
    while offset < len(data):
        if offset + 4 > len(data):
            raise FormatError(f"section header at 0x{base + offset:X} runs past its file")
        size = int.from_bytes(data[offset:offset + 3], "little")
        kind = data[offset + 3]
        header = 4
        if size == MAX_SIZE24:
            if offset + 8 > len(data):
                raise FormatError(f"section header at 0x{base + offset:X} runs past its file")
            size = struct.unpack_from("<I", data, offset + 4)[0]
            header = 8
        if size < header or offset + size > len(data):
            raise FormatError(f"section at 0x{base + offset:X} has a bad size {size}")
        result.append((offset, kind, header, size))
        offset = align(offset + size, 4)
    return result


# ---- FFS files ----

FILE_TYPES = {"raw": 0x01, "freeform": 0x02, "security-core": 0x03, "pei-core": 0x04,
              "dxe-core": 0x05, "peim": 0x06, "driver": 0x07, "combined-peim-driver": 0x08,
              "application": 0x09, "smm": 0x0A, "firmware-volume-image": 0x0B, "pad": 0xF0}
FILE_TYPE_NAMES = {code: name for name, code in FILE_TYPES.items()}
ATTRIB_LARGE_FILE = 0x01
ATTRIB_DATA_ALIGNMENT = 0x38
ATTRIB_CHECKSUM = 0x40
FIXED_CHECKSUM = 0xAA
# A file whose header and data are both complete; stored inverted in a
# volume whose erase polarity is 1.
FILE_STATE_VALID = 0x07
FILE_HEADER_SIZE = 24
# Data alignment the three attribute bits select.
DATA_ALIGNMENTS = [1, 16, 128, 512, 1024, 4096, 32768, 65536]


def checksum8(data):
    """The byte that makes `data` plus it sum to zero."""
    return (-sum(data)) & 0xFF


def file_header_checksum(header):
    """Header checksum: the sum of the header (24 bytes, or 32 for a large
    file) with the file checksum and the state taken as zero must be zero."""
    view = bytearray(header)
    view[16] = view[17] = 0
    view[23] = 0
    return checksum8(view)


def build_file(guid, file_type, body, alignment=1, state=FILE_STATE_VALID):
    """One FFS file: 24-byte header, `body` the concatenated sections. No data
    checksum (FFS_ATTRIB_CHECKSUM clear, file checksum 0xAA): a module run in
    place changes its own data, after which a data checksum no longer holds
    and the PEI core's file searches skip the file."""
    size = FILE_HEADER_SIZE + len(body)
    if size > MAX_SIZE24:
        raise FormatError(f"file of {size} bytes does not fit a 24-bit size")
    if alignment not in DATA_ALIGNMENTS:
        raise FormatError(f"no file data alignment of {alignment}")
    attributes = DATA_ALIGNMENTS.index(alignment) << 3
    header = bytearray(guid + struct.pack("<BBBB", 0, FIXED_CHECKSUM, file_type, attributes)
                       + size.to_bytes(3, "little") + bytes([state]))
    header[16] = file_header_checksum(header)
    return bytes(header) + bytes(body)


def build_pad_file(size, erase_polarity):
    """A pad file of `size` bytes (at least a header) for a volume of the
    given erase polarity: data of erased bytes, state bits stored as such."""
    erased = 0xFF if erase_polarity else 0x00
    header = bytearray(b"\xFF" * 16 + struct.pack("<BBBB", 0, FIXED_CHECKSUM, FILE_TYPES["pad"], 0)
                       + size.to_bytes(3, "little") + bytes([FILE_STATE_VALID ^ erased]))
    header[16] = file_header_checksum(header)
    return bytes(header) + bytes([erased]) * (size - FILE_HEADER_SIZE)


class FfsFile:
    """A parsed FFS file; `state` as the file's own bits (polarity undone)."""

    def __init__(self, data, erase_polarity=0, where="file"):
        if len(data) < FILE_HEADER_SIZE:
            raise FormatError(f"{where}: shorter than a file header")
        self.guid = bytes(data[:16])
        self.type = data[18]
        self.attributes = data[19]
        self.state = data[23] ^ (0xFF if erase_polarity else 0)
        size = int.from_bytes(data[20:23], "little")
        header_size = FILE_HEADER_SIZE
        if self.attributes & ATTRIB_LARGE_FILE:
            if len(data) < 32:
                raise FormatError(f"{where}: shorter than a large file header")
            size = struct.unpack_from("<Q", data, 24)[0]
            header_size = 32
        if size < header_size or size > len(data):
            raise FormatError(f"{where}: size {size} does not fit the {len(data)} bytes given")
        self.size = size
        self.header_size = header_size
        self.raw = bytes(data[:size])
        self.body = self.raw[header_size:]
        self.alignment = DATA_ALIGNMENTS[(self.attributes & ATTRIB_DATA_ALIGNMENT) >> 3]
        if file_header_checksum(self.raw[:header_size]) != self.raw[16]:
            raise FormatError(f"{where}: bad header checksum")
        expected = checksum8(self.body) if self.attributes & ATTRIB_CHECKSUM else FIXED_CHECKSUM
        if self.raw[17] != expected:
            raise FormatError(f"{where}: bad file checksum 0x{self.raw[17]:02X} "
                              f"(0x{expected:02X} expected)")

    def section_offsets(self):
        """(offset in the file, type, header length, size) of each section."""
        return [(self.header_size + offset, kind, header, size)
                for offset, kind, header, size in parse_sections(self.body)]


# ---- Firmware volumes ----

FV_SIGNATURE = b"_FVH"
FVB2_ERASE_POLARITY = 0x00000800


class Volume:
    """A firmware volume held in a bytearray: header facts and its files."""

    def __init__(self, data, where="volume"):
        if len(data) < 0x48 or data[40:44] != FV_SIGNATURE:
            raise FormatError(f"{where}: no firmware volume header")
        self.data = bytearray(data)
        self.where = where
        (self.length, _, self.attributes, self.header_length, _,
         self.ext_header_offset) = struct.unpack_from("<QIIHHH", self.data, 32)
        if self.length != len(self.data):
            raise FormatError(f"{where}: header says 0x{self.length:X} bytes, "
                              f"0x{len(self.data):X} given")
        if sum(struct.unpack_from(f"<{self.header_length // 2}H", self.data)) & 0xFFFF:
            raise FormatError(f"{where}: bad header checksum")
        self.erase_polarity = 1 if self.attributes & FVB2_ERASE_POLARITY else 0
        self.erase_byte = 0xFF if self.erase_polarity else 0x00

    def files(self):
        """(offset, FfsFile) of every file, in order; stops at free space."""
        result = []
        offset = align(self.header_length, 8)
        while offset + FILE_HEADER_SIZE <= len(self.data):
            header = self.data[offset:offset + FILE_HEADER_SIZE]
            if all(byte == self.erase_byte for byte in header):
                break
            ffs = FfsFile(self.data[offset:], self.erase_polarity,
                          f"{self.where}: file at 0x{offset:X}")
            result.append((offset, ffs))
            offset = align(offset + ffs.size, 8)
        return result

    def free_start(self):
        files = self.files()
        if not files:
            return align(self.header_length, 8)
        offset, ffs = files[-1]
        return align(offset + ffs.size, 8)


# ---- PE/COFF ----

class PeImage:
    """The header facts of a PE32 or PE32+ image that the tools use (placing,
    rebasing, the image summary, the size report, the symbol file check),
    read by pefile. `sections`: (name, virtual size, RVA, size in the file,
    file offset); `directories`: (RVA, size) of each data directory, 5 the
    base relocations, 6 debug."""

    def __init__(self, data, where="image"):
        self.where = where
        try:
            self.pe = pefile.PE(data=bytes(data), fast_load=True)
        except pefile.PEFormatError as error:
            raise FormatError(f"{where}: not a PE image ({error.value})") from error
        header = self.pe.OPTIONAL_HEADER
        self.machine = self.pe.FILE_HEADER.Machine
        self.wide = self.pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
        self.entry = header.AddressOfEntryPoint
        self.subsystem = header.Subsystem
        self.image_base = header.ImageBase
        self.section_alignment, self.file_alignment = header.SectionAlignment, header.FileAlignment
        self.size_of_image, self.size_of_headers = header.SizeOfImage, header.SizeOfHeaders
        self.directories = [(entry.VirtualAddress, entry.Size) for entry in header.DATA_DIRECTORY]
        self.directories += [(0, 0)] * (16 - len(self.directories))
        self.reloc_rva, self.reloc_size = self.directories[5]
        self.sections = [(section.Name.rstrip(b"\0").decode("ascii", "replace"), section.Misc_VirtualSize,
                          section.VirtualAddress, section.SizeOfRawData, section.PointerToRawData)
                         for section in self.pe.sections]

    def relocations(self):
        """(RVA, bytes) of every absolute address the loader adjusts."""
        self.pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
        sites = []
        for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", []):
            for entry in block.entries:
                if entry.type not in _RELOCATION_BYTES:
                    raise FormatError(f"{self.where}: relocation type {entry.type} not supported")
                if _RELOCATION_BYTES[entry.type]:
                    sites.append((entry.rva, _RELOCATION_BYTES[entry.type]))
        if self.reloc_size and not hasattr(self.pe, "DIRECTORY_ENTRY_BASERELOC"):
            raise FormatError(f"{self.where}: unreadable relocation table")
        return sites

    def check_runs_in_place(self, length):
        """A file whose layout equals its memory layout can run where it lies."""
        if self.section_alignment != self.file_alignment:
            raise FormatError(f"{self.where}: section alignment 0x{self.section_alignment:X} differs "
                              f"from file alignment 0x{self.file_alignment:X}; it cannot run in place")
        for name, virtual_size, rva, raw_size, raw_offset in self.sections:
            if raw_size and rva != raw_offset:
                raise FormatError(f"{self.where}: section {name} lies at file offset 0x{raw_offset:X} "
                                  f"but RVA 0x{rva:X}; it cannot run in place")
            if virtual_size > raw_size:
                raise FormatError(f"{self.where}: section {name} needs 0x{virtual_size:X} bytes of "
                                  f"memory but has 0x{raw_size:X} in the file; it cannot run in place")
        if self.size_of_image > length:
            raise FormatError(f"{self.where}: SizeOfImage 0x{self.size_of_image:X} exceeds the "
                              f"0x{length:X} bytes of the file; it cannot run in place")

    def rebase(self, data, new_base):
        """Applies the base relocations for `new_base` to `data` (a bytearray
        holding this image, whose layout is its memory layout) and sets
        ImageBase; returns the number of addresses adjusted."""
        count = len(self.relocations())
        self.pe.relocate_image(new_base)
        data[:] = self.pe.write()
        self.image_base = new_base
        return count


# Base relocation type: bytes of the address it adjusts (0: padding entry).
_RELOCATION_BYTES = {0: 0, 3: 4, 10: 8}
