"""gdb script for the firmware's images (`source tools/gdb_firmware.py`; the
commands that tools/firmware_test/debug_machine.py writes source it).

A backtrace ends at the first frame of the firmware core.

The symbol files carry DWARF frame information for every function of the
images (tools/check_symbol_files.py checks it), so gdb unwinds from any
stop in a module or a test program through every caller that has symbols.
The firmware's cores (the PEI and DXE cores, SEC, U-Boot) have none here:
no frame information, no frame pointers, so gdb's guesses beyond their first
frame are junk (the stack's fill pattern 0x5aa55aa5 in temporary RAM, return
addresses taken from arbitrary stack words). This frame filter shows that
first core frame, the return address into the core, which is certain, and
stops there; `bt -no-filters` shows gdb's guesses.

Pointers print without the symbol they point at (`set print symbol off`):
for an address in an image's constant data (which shares the code section,
as `Hooks=0x84ea00`, the hook table) gdb 13 looks for a function's block
there, finds the variable's compilation unit but no block and warns
"(Internal error: pc ... in read in CU, but not in symtab.)". `info symbol
ADDRESS` names the object (the symbol files' minimal symbols) without it.
"""
import gdb
from gdb.FrameDecorator import FrameDecorator


def has_symbols(frame):
    """Whether gdb has debug information for the frame's code (its block;
    for a caller frame, gdb looks up the call, not the return address)."""
    try:
        frame.block()
        return True
    except RuntimeError:
        return False


class AsGdbNamesIt(FrameDecorator):
    """A frame named as gdb's own backtrace names it: the function without
    its parameter types, ?? where nothing is known."""

    def function(self):
        return self.inferior_frame().name() or "??"


class StopAtFirmwareCore:
    """The frames up to and including the first one without symbols."""

    def __init__(self):
        self.name = "stop at the firmware core"
        self.priority = 100
        self.enabled = True
        gdb.frame_filters[self.name] = self

    def filter(self, frames):
        for decorated in frames:
            yield AsGdbNamesIt(decorated)
            if not has_symbols(decorated.inferior_frame()):
                return


StopAtFirmwareCore()

gdb.execute("set print symbol off")
