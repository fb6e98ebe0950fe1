"""One line per firmware image: file, bytes, machine, subsystem, entry RVA,
base relocations, the largest stack frame a function of the image sets up
(from its disassembly; tools/firmware_map.py) and the size of the image's
firmware file (.ffs); then each image against its flash budget
(tools/image_budget.py), from the same frames."""
import os
import sys

from tools import fwformat, image_budget

MACHINES = {0x14C: "i386", 0x8664: "x64"}
SUBSYSTEMS = {10: "EFI application", 11: "EFI boot service driver", 12: "EFI runtime driver"}


def pe_facts(path):
    data = open(path, "rb").read()
    try:
        pe = fwformat.PeImage(data, path)
    except fwformat.FormatError as error:
        raise SystemExit(str(error))
    kind = "PE32+" if pe.wide else "PE32"
    return len(data), kind, pe.machine, pe.subsystem, pe.entry, pe.reloc_size


def main():
    images = sys.argv[1:]
    deepest = {}
    for path in images:
        size, kind, machine, subsystem, entry, relocs = pe_facts(path)
        frame, function = deepest[path] = image_budget.deepest_frame(path)
        ffs = os.path.splitext(path)[0] + ".ffs"
        packaged = f", FFS {os.path.getsize(ffs)} bytes" if os.path.exists(ffs) else ""
        print(f"{os.path.relpath(path)}: {size} bytes, {kind}, machine 0x{machine:X} "
              f"({MACHINES.get(machine, '?')}), subsystem {subsystem} "
              f"({SUBSYSTEMS.get(subsystem, '?')}), entry RVA 0x{entry:X}, "
              f"relocations {relocs} bytes, largest stack frame {frame} bytes ({function}){packaged}")

    budgets, _ = image_budget.read_budgets(image_budget.BUDGETS)
    image_budget.against_budget(images, budgets, deepest)


if __name__ == "__main__":
    main()
