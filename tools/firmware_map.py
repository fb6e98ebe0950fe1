"""What a firmware image is made of, from its lld-link map file and its code.

Symbols: every public and static symbol of the map with its RVA, its
section (code or constant data: constant data shares the code section, and
the map still names the part it came from) and its size, taken as the
distance to the next symbol or to the end of its part. Frames: the stack
frame each function sets up in its prologue (registers pushed plus the
stack pointer adjustment), read from the image's disassembly, because the
link-time optimisation decides the final frames after the compiler's
per-file stack usage report was written.
"""
import re
import shutil
import subprocess

from tools import fwformat

_PART = re.compile(r"^\s*([0-9A-Fa-f]{4}):([0-9A-Fa-f]{8}) ([0-9A-Fa-f]{8})H (\S+)\s+(\S+)")
_SYMBOL = re.compile(r"^\s*([0-9A-Fa-f]{4}):([0-9A-Fa-f]{8})\s+(\S+)\s+([0-9A-Fa-f]{16})\s+(\S+)")


class Symbol:
    def __init__(self, name, section, offset, rva, part):
        self.name, self.section, self.offset, self.rva, self.part = name, section, offset, rva, part
        self.size = 0
        # A readable name: the function or object name, or a string
        # literal's text (plain_names).
        self.plain_name = name.lstrip("_")

    @property
    def is_code(self):
        return self.part == ".text"


# In llvm-undname's output: a function or a pointer to one, then an object
# (possibly an array); the name itself may be qualified.
_FUNCTION_NAME = re.compile(r"__(?:cdecl|stdcall|fastcall|thiscall|vectorcall) \*?([\w:]+)\)?\(")
_OBJECT_NAME = re.compile(r"([\w:]+)\)?(?:\[\d+\])*$")


def undecorated(decorated):
    """[(decorated name, its llvm-undname form)], each name once."""
    decorated = sorted(set(decorated))
    if not decorated:
        return []
    listing = subprocess.run(["llvm-undname"], input="".join(name + "\n" for name in decorated),
                             capture_output=True, text=True, check=True).stdout
    # Per name: the name as given, the demangled form, an empty line.
    return [tuple(block.split("\n")[:2]) for block in listing.strip("\n").split("\n\n")]


def plain_names(decorated):
    """{decorated name: readable name} by llvm-undname: the unqualified
    function or object name, or 'string "text"' for a string literal (its
    text ending in ... where the decoration keeps only its start)."""
    result = {}
    for name, demangled in undecorated(decorated):
        demangled = demangled.replace("`anonymous namespace'::", "")
        if demangled.startswith('"'):
            result[name] = "string " + demangled
            continue
        found = _FUNCTION_NAME.search(demangled) or _OBJECT_NAME.search(demangled)
        result[name] = found.group(1).split("::")[-1] if found else demangled
    return result


def read_map(path):
    """([(section, start, length, part name)], [Symbol]) of one map file."""
    parts, symbols = [], []
    for line in open(path):
        found = _PART.match(line)
        if found and found.group(5) in ("CODE", "DATA"):
            parts.append((int(found.group(1), 16), int(found.group(2), 16),
                          int(found.group(3), 16), found.group(4)))
            continue
        found = _SYMBOL.match(line)
        if found:
            section, offset = int(found.group(1), 16), int(found.group(2), 16)
            symbols.append(Symbol(found.group(3), section, offset, int(found.group(4), 16), None))
    symbols.sort(key=lambda s: (s.section, s.offset))
    readable = plain_names(symbol.name for symbol in symbols if symbol.name.startswith("?"))
    for symbol in symbols:
        symbol.plain_name = readable.get(symbol.name, symbol.plain_name)
    for symbol in symbols:
        for section, start, length, name in parts:
            if section == symbol.section and start <= symbol.offset < start + max(length, 1):
                symbol.part = name
    for index, symbol in enumerate(symbols):
        end = None
        for section, start, length, name in parts:
            if section == symbol.section and name == symbol.part:
                end = start + length
        following = symbols[index + 1] if index + 1 < len(symbols) else None
        if following is not None and following.section == symbol.section \
                and following.offset < (end if end is not None else following.offset + 1):
            end = following.offset
        symbol.size = max((end or symbol.offset) - symbol.offset, 0)
    return parts, symbols


def preferred_base(path):
    """The address the map file's image was linked at (its symbols' RVA+base
    are RVAs plus this)."""
    for line in open(path):
        found = re.search(r"Preferred load address is ([0-9A-Fa-f]+)", line)
        if found:
            return int(found.group(1), 16)
    raise SystemExit(f"{path}: no preferred load address")


def sections(image):
    """(headers bytes, [(section name, bytes in the file)]) of a PE image."""
    pe = fwformat.PeImage(open(image, "rb").read(), image)
    return pe.size_of_headers, [(name, raw_size) for name, _, _, raw_size, _ in pe.sections]


def _objdump():
    for name in ("llvm-objdump", "llvm-objdump-14"):
        if shutil.which(name):
            return name
    raise SystemExit("llvm-objdump not found (Debian package llvm)")


_INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")


def frames(image, symbols):
    """{Symbol: frame bytes} for every code symbol of the image."""
    listing = subprocess.run([_objdump(), "-d", "--no-show-raw-insn", image], check=True,
                             capture_output=True, text=True).stdout
    code = {}
    for line in listing.splitlines():
        found = _INSTRUCTION.match(line)
        if found:
            code[int(found.group(1), 16)] = (found.group(2), found.group(3))
    ordered = sorted(code)
    position = {address: index for index, address in enumerate(ordered)}
    result = {}
    for symbol in symbols:
        if not symbol.is_code or symbol.rva not in position:
            continue
        pushed, adjust = 0, 0
        # The prologue: pushes of registers, then at most one adjustment of
        # the stack pointer, before the first transfer of control. A register
        # pushed as an argument there counts too: the figure errs high.
        for address in ordered[position[symbol.rva]:position[symbol.rva] + 16]:
            if address >= symbol.rva + symbol.size:
                break
            mnemonic, operands = code[address]
            if mnemonic.startswith(("call", "ret", "j")):
                break
            if mnemonic in ("pushl", "pushq") and operands.startswith("%"):
                pushed += 4 if mnemonic == "pushl" else 8
            adjusted = re.fullmatch(r"\$(\d+), %[er]sp\b.*", operands)
            if mnemonic in ("subl", "subq") and adjusted:
                adjust = int(adjusted.group(1))
                break
        result[symbol] = pushed + adjust
    return result
