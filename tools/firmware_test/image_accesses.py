"""The machine accesses of the firmware-only routines, read from the built
images: each exact-width MMIO routine makes one memory access of its width
and direction, and the debug console routine writes single bytes to port
0xE9. A simulated device in RAM cannot tell a 16-bit read from an 8-bit one,
and nothing in the firmware runs answers the module's console text, so these
are checked on the instructions themselves (llvm-objdump's default syntax:
source operand first, operand width in the mnemonic's last letter).

The modules are optimised as a whole at the link, which inlines these
routines into their callers; the firmware-test programs are built by the
same toolchain from the same source without that, so there each routine is
a function of its own. Every routine is checked wherever an image keeps it
as one, and must be found as one in an image of each width."""
import os
import re
import subprocess

from tools import firmware_map

# Routine: (direction, bytes).
MMIO = {
    "MmioRead8": ("read", 1), "MmioRead16": ("read", 2), "MmioRead32": ("read", 4),
    "MmioWrite8": ("write", 1), "MmioWrite16": ("write", 2), "MmioWrite32": ("write", 4),
}
WIDTHS = {"b": 1, "w": 2, "l": 4, "q": 8}
DEBUG_CONSOLE_PORT = 0xE9
# Per width: the modules, then the test programs built from the same source.
IMAGES = {
    "IA32": ["firmware/TarnelPeiDriver", "firmware-test/FirmwareTestIa32",
             "firmware-test/FirmwareTestPei"],
    "X64": ["firmware/TarnelDxeDriver", "firmware-test/FirmwareTestX64",
            "firmware-test/FirmwareTestDxe"],
}
# Stack slots (arguments, spills) are not machine accesses.
STACK = re.compile(r"\(%(e|r)(sp|bp)\b")
# A zero- or sign-extending move names the width it reads first.
EXTENDING = re.compile(r"mov[sz]([bw])[wlq]")


def routines(map_path):
    """{plain name: (start, end)} of the map's code symbols."""
    _, symbols = firmware_map.read_map(map_path)
    return {symbol.plain_name: (symbol.rva, symbol.rva + symbol.size)
            for symbol in symbols if symbol.is_code}


def disassemble(image, start, end):
    output = subprocess.run(
        ["llvm-objdump", "-d", "--no-show-raw-insn",
         "--start-address=%#x" % start, "--stop-address=%#x" % end, image],
        check=True, capture_output=True, text=True).stdout
    return [line.split(":", 1)[1].strip() for line in output.splitlines()
            if re.match(r"^\s+[0-9a-f]+:\s", line)]


def memory_accesses(instructions):
    """(direction, bytes) of every non-stack memory operand."""
    accesses = []
    for instruction in instructions:
        mnemonic, operands = (instruction.split(None, 1) + [""])[:2]
        # Operands split at the commas outside a memory operand's parentheses.
        operands = re.findall(r"(?:[^,(]|\([^)]*\))+", operands)
        for position, operand in enumerate(operands):
            if "(" in operand and not STACK.search(operand) and not mnemonic.startswith("lea"):
                write = position == len(operands) - 1 and mnemonic.startswith("mov")
                extending = EXTENDING.fullmatch(mnemonic)
                width = WIDTHS[extending.group(1) if extending else mnemonic[-1]]
                accesses.append(("write" if write else "read", width))
    return accesses


def checks(build):
    """[(passed, text)]: every routine found as a function, and at least once
    per width."""
    results = []
    for width, images in IMAGES.items():
        checked = set()
        for path in images:
            name = os.path.basename(path)
            image = os.path.join(build, path + ".efi")
            map_path = os.path.join(build, path + ".map")
            if not os.path.exists(image) or not os.path.exists(map_path):
                results.append((False, "%s: image or map file missing" % name))
                continue
            found = routines(map_path)
            for routine, expected in MMIO.items():
                if routine not in found:
                    continue  # inlined, or not linked into this image
                checked.add(routine)
                accesses = memory_accesses(disassemble(image, *found[routine]))
                results.append((accesses == [expected],
                                "%s: %s makes one %d-byte %s (found %s)" %
                                (name, routine, expected[1], expected[0], accesses)))
            if "DebugConsoleWrite" in found:
                checked.add("DebugConsoleWrite")
                outs = [i for i in disassemble(image, *found["DebugConsoleWrite"])
                        if i.startswith("out")]
                port = re.fullmatch(r"outb\s+%al,\s*\$(\d+)", outs[0]) if len(outs) == 1 else None
                results.append((port is not None and int(port.group(1)) == DEBUG_CONSOLE_PORT,
                                "%s: DebugConsoleWrite writes bytes to port 0x%X (found %s)" %
                                (name, DEBUG_CONSOLE_PORT, outs)))
        for routine in sorted(set(MMIO) | {"DebugConsoleWrite"}):
            results.append((routine in checked,
                            "%s: %s found as a routine of its own in an image" % (width, routine)))
    return results
