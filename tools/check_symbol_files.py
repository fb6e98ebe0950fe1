"""Checks that each symbol file (<name>.debug) holds the code and data of its
image (<name>.efi): every section of the image is in the symbol file under the
same name with the same bytes. The symbol file's headers are larger (its debug
sections), so its sections start at other RVAs; the check undoes that shift at
every base relocation and in every x64 instruction-relative displacement to
data before comparing, and leaves out the debug directory (the symbol file's
names its DWARF). It also checks that the symbol file has DWARF frame
information (.debug_frame) for every function of the image's map file, which
gdb needs to find a function's caller. Prints one line per pair with the
shift of each section; exits non-zero on any difference.

Also the module that tools/firmware_test/debug_machine.py uses to place a symbol
file at the address where the firmware loaded the image, and (with
--plain-symbol-table IMAGE FILE) the last step of each symbol file's link."""
import os
import re
import struct
import sys

import pefile

from tools import firmware_map, fwformat


class Pe:
    def __init__(self, path):
        self.path = path
        self.data = open(path, "rb").read()
        try:
            header = fwformat.PeImage(self.data, path)
        except fwformat.FormatError as error:
            raise SystemExit(str(error))
        self.header = header
        self.wide = header.wide
        self.directories = header.directories
        # Name: (RVA, virtual size, file offset, size in the file).
        self.sections = {name: (rva, vsize, raw_ptr, raw_size)
                         for name, vsize, rva, raw_size, raw_ptr in header.sections}

    def loaded(self):
        """Sections the loader maps: everything but the DWARF."""
        return {n: s for n, s in self.sections.items() if not n.startswith((".debug", "/"))}

    def bytes_at(self, rva, size):
        for va, vsize, raw_ptr, raw_size in self.sections.values():
            if va <= rva and rva + size <= va + max(vsize, raw_size):
                start = raw_ptr + rva - va
                chunk = self.data[start:start + min(size, raw_size - (rva - va))]
                return chunk + b"\0" * (size - len(chunk))
        raise ValueError(f"{self.path}: RVA {rva:#x} is in no section")

    def relocations(self):
        """RVAs of the absolute addresses the loader adjusts, with their width."""
        try:
            return self.header.relocations()
        except fwformat.FormatError as error:
            raise SystemExit(str(error))

    def debug_records(self):
        """(RVA, size) of the debug directory's entries and of what each names."""
        pe = self.header.pe
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
        return [(entry.struct.AddressOfRawData, entry.struct.SizeOfData)
                for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])]

    def section_of(self, rva):
        for name, (va, vsize, _, raw_size) in self.sections.items():
            if va <= rva < va + max(vsize, raw_size, 1):
                return name
        return None


def shifts(image, symbols):
    """Per loaded section of the image: the symbol file's RVA minus the image's."""
    result = {}
    for name, (va, _, _, _) in image.loaded().items():
        if name == ".reloc":
            continue
        if name not in symbols.sections:
            raise SystemExit(f"{symbols.path}: no section {name}")
        result[name] = symbols.sections[name][0] - va
    return result


def accept_rip_relative(ours, theirs, moved):
    """x64 code reaches data through 32-bit displacements from the instruction;
    where the symbol file's data moved further than its code, they differ by
    exactly that distance. Such a field is taken as equal; nothing else is."""
    distances = {delta - moved[".text"] for delta in moved.values()} - {0}
    i = 0
    while i < len(ours):
        if ours[i] == theirs[i]:
            i += 1
            continue
        for start in range(max(i - 3, 0), min(i, len(ours) - 4) + 1):
            mine, = struct.unpack_from("<i", ours, start)
            other, = struct.unpack_from("<i", theirs, start)
            if other - mine in distances:
                theirs[start:start + 4] = ours[start:start + 4]
                i = start + 4
                break
        else:
            return


def debug_records_after(symbols, start):
    """The bytes from start to the end of the symbol file's debug directory and
    the records it points to, when they all lie there and nothing else does
    (with constant data merged into the code section the linker appends them
    to the code); 0 when they do not."""
    rva, size = symbols.directories[6]
    if not size:
        return 0
    end = rva + size
    for data_rva, data_size in symbols.debug_records():
        if data_rva and data_rva < start:
            return 0
        end = max(end, data_rva + data_size)
    # Before the directory: the padding to its 4-byte alignment (code fill).
    if not 0 <= rva - start < 4 or set(symbols.bytes_at(start, rva - start)) - {0, 0xCC}:
        return 0
    return end - start


def compare(image, symbols):
    """A list of differences, empty when the symbol file holds the image's code and data."""
    moved = shifts(image, symbols)
    problems = []
    # The symbol file's bytes, moved back to the image's addresses.
    patched = {}
    for name, delta in moved.items():
        va, vsize, _, _ = symbols.sections[name]
        patched[name] = bytearray(symbols.bytes_at(va, vsize))
    for site, width in symbols.relocations():
        name = symbols.section_of(site)
        if name not in patched:
            continue
        offset = site - symbols.sections[name][0]
        form = "<Q" if width == 8 else "<I"
        value, = struct.unpack_from(form, patched[name], offset)
        target = symbols.section_of(value)
        if target is None and value < min(va for va, _, _, _ in symbols.sections.values()):
            continue  # the image base itself (the headers), at 0 in both
        if target not in moved:
            problems.append(f"{name}+{offset:#x}: address {value:#x} in no loaded section")
            continue
        struct.pack_into(form, patched[name], offset, value - moved[target])
    debug_dir = [(image.directories[6], image), (symbols.directories[6], symbols)]
    for name, delta in moved.items():
        va, vsize, _, _ = image.sections[name]
        ours = bytearray(image.bytes_at(va, vsize))
        theirs = patched[name][:vsize]
        if name == ".text" and symbols.sections[name][1] != vsize:
            extra = debug_records_after(symbols, symbols.sections[name][0] + vsize)
            if symbols.sections[name][1] != vsize + extra:
                problems.append(f".text is {symbols.sections[name][1]:#x} bytes, the image's {vsize:#x}")
        if len(theirs) < vsize:
            problems.append(f"{name} is shorter than the image's")
            continue
        # The debug directories differ by design (the symbol file names its DWARF).
        for (rva, size), owner in debug_dir:
            start = rva - (va + (delta if owner is symbols else 0))
            for i in range(max(start, 0), min(start + size, vsize)):
                ours[i] = theirs[i] = 0
        if symbols.wide and name == ".text":
            accept_rip_relative(ours, theirs, moved)
        if bytes(ours) != bytes(theirs):
            first = next(i for i in range(vsize) if ours[i] != theirs[i])
            problems.append(f"{name} differs first at image RVA {va + first:#x}")
    return problems


def section_bytes(path, wanted):
    """The bytes of a section by its full name (a debug section's long name
    stands in the string table, the section table names it /offset)."""
    data = open(path, "rb").read()
    header = coff_header(data)
    count, = struct.unpack_from("<H", data, header + 2)
    table, symbols = struct.unpack_from("<II", data, header + 8)
    optional, = struct.unpack_from("<H", data, header + 16)
    strings = table + 18 * symbols
    for index in range(count):
        at = header + 20 + optional + 40 * index
        name = data[at:at + 8].rstrip(b"\0").decode()
        if name.startswith("/"):
            offset = strings + int(name[1:])
            name = data[offset:data.index(b"\0", offset)].decode()
        if name == wanted:
            raw_size, raw_at = struct.unpack_from("<II", data, at + 16)
            virtual_size, = struct.unpack_from("<I", data, at + 8)
            return data[raw_at:raw_at + min(raw_size, virtual_size or raw_size)]
    return None


def frame_starts(path, wide):
    """The start addresses of the functions .debug_frame describes."""
    frames = section_bytes(path, ".debug_frame")
    starts, at, width = set(), 0, 8 if wide else 4
    while frames and at + 8 <= len(frames):
        length, cie = struct.unpack_from("<II", frames, at)
        if length == 0 or length == 0xFFFFFFFF:
            break
        if cie != 0xFFFFFFFF:
            starts.add(struct.unpack_from("<Q" if wide else "<I", frames, at + 8)[0])
        at += 4 + length
    return starts


def frame_problems(image_path, symbols_path):
    """The functions of the image (from its map file) that the symbol file
    gives no DWARF frame information for, where gdb could not find their
    callers: a list of problems, empty when every one has it."""
    map_path = os.path.splitext(image_path)[0] + ".map"
    if not os.path.exists(map_path):
        return ["no map file %s" % map_path]
    image, symbols = Pe(image_path), Pe(symbols_path)
    moved = shifts(image, symbols)[".text"]
    starts = frame_starts(symbols_path, symbols.wide)
    _, functions = firmware_map.read_map(map_path)
    missing = [f.plain_name for f in functions
               if f.is_code and f.size and f.rva + moved not in starts]
    if missing:
        return [f"no frame information for {len(missing)} functions ({', '.join(missing[:5])})"]
    return []


# A name as llvm-undname writes it, qualified, with gdb's spelling of the
# anonymous namespace; the function's or the object's in a declaration.
_NAME = r"(?:(?:\(anonymous namespace\)|\w+)::)*\w+"
_FUNCTION = re.compile(r"__(?:cdecl|stdcall|fastcall|thiscall|vectorcall) \*?(%s)\)?\(" % _NAME)
_OBJECT = re.compile(r"(%s)\)?(?:\[\d+\])*$" % _NAME)


def source_names(decorated):
    """{decorated name: the name as gdb names the function or object from
    DWARF}: qualified, `(anonymous namespace)::StrapIsHigh`, without
    parameter types."""
    names = {}
    for name, demangled in firmware_map.undecorated(decorated):
        demangled = demangled.replace("`anonymous namespace'", "(anonymous namespace)")
        found = _FUNCTION.search(demangled) or _OBJECT.search(demangled)
        if found:
            names[name] = found.group(1)
    return names


def coff_header(data):
    """The file offset of a PE image's COFF file header."""
    return struct.unpack_from("<I", data, 0x3C)[0] + 4


def coff_symbols(data):
    """(offset of the symbol table, [(name, value, section, type, class)] of
    its symbols less their auxiliary records, the string table)."""
    table, count = struct.unpack_from("<II", data, coff_header(data) + 8)
    strings_at = table + 18 * count
    size, = struct.unpack_from("<I", data, strings_at) if strings_at + 4 <= len(data) else (4,)
    strings = data[strings_at:strings_at + size]
    symbols, index = [], 0
    while index < count:
        entry = table + 18 * index
        raw = data[entry:entry + 8]
        if raw[:4] == b"\0\0\0\0":
            offset, = struct.unpack_from("<I", raw, 4)
            name = strings[offset:strings.index(b"\0", offset)].decode()
        else:
            name = raw.rstrip(b"\0").decode()
        value, section, kind, storage, aux = struct.unpack_from("<IhHBB", data, entry + 8)
        symbols.append((name, value, section, kind, storage, aux))
        index += 1 + aux
    return table, symbols, strings


def plain_symbol_table(path, image_path):
    """The last step of each symbol file's link.

    The COFF symbol table the linker writes names functions and objects by
    their decorated names (?SetPcieSlotDefaults@@YAI...), which gdb cannot
    demangle: it is rewritten with the names gdb gives them from DWARF
    (`SetPcieSlotDefaults`, `(anonymous namespace)::StrapIsHigh`), one
    symbol per function and object, none for sections. gdb's minimal
    symbols come from it: `info symbol $pc` answers, a pointer prints with
    the object it points at, and a global variable gets its section from its
    minimal symbol of the same name (gdb places a DWARF variable it finds in
    no section with the code's offset, which is wrong for the zeroed tail of
    .data). 32-bit symbols carry the leading underscore gdb strips.

    The symbol file's code section holds the debug directory the linker
    appends to it, past the image's code and constant data: its virtual size
    is cut to the image's, so that gdb, which places the section at the
    image's code, does not see it overlap the image's .data there (an
    address in the first bytes of .data would read as the last constant
    object's)."""
    data = bytearray(open(path, "rb").read())
    image = Pe(image_path)
    pe = pefile.PE(data=bytes(data), fast_load=True)
    moved, data_header = b"", None
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        # VirtualSize, SizeOfRawData and PointerToRawData of the header.
        header = section.get_file_offset()
        if name == b".text" and image.sections[".text"][1] < section.Misc_VirtualSize:
            struct.pack_into("<I", data, header + 8, image.sections[".text"][1])
        if name == b".data" and section.Misc_VirtualSize > section.SizeOfRawData:
            # The zeroed tail of .data, which BFD leaves out of the section
            # when the file holds less of it: written out in full below.
            size = -(-section.Misc_VirtualSize // pe.OPTIONAL_HEADER.FileAlignment) \
                * pe.OPTIONAL_HEADER.FileAlignment
            moved = bytes(section.get_data()[:section.SizeOfRawData]).ljust(size, b"\0")
            data_header = header
    # No debug directory: it lay in the part of .text cut off above, and
    # names nothing gdb uses (the DWARF is in sections of its own).
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[6].get_file_offset()
    struct.pack_into("<II", data, directory, 0, 0)
    table, symbols, strings = coff_symbols(data)
    if not table:
        open(path, "wb").write(data)
        return
    end = table + 18 * sum(1 + s[5] for s in symbols) + len(strings)
    # After the string table at most the padding to the file alignment.
    if not 0 <= len(data) - end < 0x200 or any(data[end:]):
        raise SystemExit(f"{path}: the symbol and string tables are not the end of the file")
    leading = "_" if not image.wide else ""
    wanted = [s for s in symbols if s[2] > 0 and s[5] == 0 and s[4] in (2, 3)
              and not s[0].startswith((".", "$"))]
    names = source_names(s[0] for s in wanted if s[0].startswith("?"))
    strings = bytearray(strings)
    entries = bytearray()
    for name, value, section, kind, storage, _ in wanted:
        plain = names.get(name) if name.startswith("?") else name[len(leading):] \
            if leading and name.startswith(leading) else name
        if not plain:
            continue
        encoded = (leading + plain).encode()
        if len(encoded) <= 8:
            raw = encoded.ljust(8, b"\0")
        else:
            raw = struct.pack("<II", 0, len(strings))
            strings += encoded + b"\0"
        entries += raw + struct.pack("<IhHBB", value, section, kind, storage, 0)
    struct.pack_into("<I", strings, 0, len(strings))
    tail = bytes(-table % 0x20)
    if moved:
        # SizeOfRawData and PointerToRawData.
        struct.pack_into("<II", data, data_header + 16, len(moved), table + len(tail))
        tail += moved
    struct.pack_into("<II", data, coff_header(data) + 8, table + len(tail), len(entries) // 18)
    open(path, "wb").write(bytes(data[:table]) + tail + bytes(entries) + bytes(strings))


def main():
    if sys.argv[1:2] == ["--plain-symbol-table"]:
        plain_symbol_table(sys.argv[3], sys.argv[2])
        return 0
    failed = 0
    for directory in sys.argv[1:]:
        pairs = sorted(f for f in os.listdir(directory) if f.endswith(".efi"))
        for name in pairs:
            image_path = os.path.join(directory, name)
            symbols_path = os.path.splitext(image_path)[0] + ".debug"
            if not os.path.exists(symbols_path):
                print(f"{symbols_path}: missing")
                failed += 1
                continue
            image, symbols = Pe(image_path), Pe(symbols_path)
            problems = compare(image, symbols)
            frames = frame_problems(image_path, symbols_path)
            if problems or frames:
                failed += 1
                print(f"{symbols_path}: " + "; ".join(
                    (["not the code of %s: %s" % (name, "; ".join(problems))] if problems else [])
                    + frames))
            else:
                moved = ", ".join(f"{n} +{d:#x}" for n, d in shifts(image, symbols).items())
                print(f"{symbols_path}: code and data equal {name} ({moved}), frame information "
                      "for every function")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
