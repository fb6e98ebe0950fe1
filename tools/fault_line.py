"""Names the source line of an address in a loaded image: the function, file
and line, and the source around it, read by gdb from the image's symbol file.
For a CPU exception banner: the image is the one whose FWTEST IMAGE range
holds RIP/EIP, the base is its load address.

    tools/run fault_line build/firmware/TarnelPeiDriver.efi 0xEF35000 0xEF352A1
"""
import os
import subprocess
import sys

from tools import ROOT
from tools.firmware_test import debug_machine


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__.strip())
    efi, base, address = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)
    debug = os.path.splitext(efi)[0] + ".debug"
    if not os.path.exists(debug):
        raise SystemExit("%s: no symbol file (make firmware writes it)" % debug)
    # The architecture from the image: 32-bit code needs i386.
    architecture = "i386:x86-64" if debug_machine.symbol_files.Pe(efi).wide else "i386"
    command = ["gdb", "-nx", "-batch", "-ex", "set architecture " + architecture,
               "-ex", "directory " + ROOT,
               "-ex", debug_machine.add_symbol_file(efi, debug, base),
               "-ex", "info line *0x%X" % address, "-ex", "list *0x%X" % address]
    output = subprocess.run(command, capture_output=True, text=True).stdout
    print("\n".join(line for line in output.splitlines()
                    if not line.startswith(("add symbol table", "\t.", "The target architecture"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
