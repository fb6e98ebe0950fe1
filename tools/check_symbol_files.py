"""Checks that each symbol file (<name>.debug) holds the code and data of its
image (<name>.efi): every section of the image is in the symbol file under the
same name with the same bytes. The symbol file's headers are larger (its debug
sections), so its sections start at other RVAs; the check undoes that shift at
every base relocation and in every x64 instruction-relative displacement to
data before comparing, and leaves out the debug directory (the symbol file's
names its DWARF). Prints one line per pair with the shift
of each section; exits non-zero on any difference.

Also the module that tools/firmware_test/debug_machine.py uses to place a symbol
file at the address where the firmware loaded the image, and (with
--drop-symbol-table FILE) the last step of each symbol file's link."""
import os
import struct
import sys

import pefile

from tools import fwformat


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


def drop_symbol_table(path):
    """Empties the COFF symbol table the linker writes with DWARF, keeping the
    string table (the long .debug_* section names live there). gdb would
    take those symbols for labels, and the symbol file's read-only data,
    longer than the image's by its debug directory, would then name the first
    bytes of the image's data after the last read-only symbol. DWARF names
    every function and variable."""
    pe = pefile.PE(path, fast_load=True)
    header = pe.FILE_HEADER
    if header.PointerToSymbolTable and header.NumberOfSymbols:
        # A COFF symbol is 18 bytes; the string table follows the last.
        header.PointerToSymbolTable += 18 * header.NumberOfSymbols
        header.NumberOfSymbols = 0
        data = pe.write()
        pe.close()
        open(path, "wb").write(data)


def main():
    if sys.argv[1:2] == ["--drop-symbol-table"]:
        drop_symbol_table(sys.argv[2])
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
            if problems:
                failed += 1
                print(f"{symbols_path}: not the code of {name}: " + "; ".join(problems))
            else:
                moved = ", ".join(f"{n} +{d:#x}" for n, d in shifts(image, symbols).items())
                print(f"{symbols_path}: code and data equal {name} ({moved})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
