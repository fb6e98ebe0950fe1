"""Proves that source-level debugging of the modules works: checks that each
symbol file holds its image's code and data, then for each architecture, and
for the side-loaded modules (in OVMF, and for x64 in U-Boot's UEFI too) as
for those the firmware's cores start from flash, starts a firmware-test
machine paused under QEMU's gdb stub (tools/firmware_test/debug_machine.py), runs gdb in batch mode with the commands
that script writes, and checks that gdb

  - places the hook where the image's map file says, at the address the
    firmware loaded the image, and finds the image's own code bytes there
    (relocated as the firmware relocates them),
  - stops at the hook (a breakpoint set by the function's name),
  - prints a backtrace whose innermost frame names the hook, its source file
    and a line inside the hook,
  - lists the hook's source,
  - reads an argument or a local with the value the test application gave
    or the hook computed.

Prints one PASS or FAIL line per check and ends with 'N passed, N failed'."""
import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import sys

from tools import ROOT, firmware_map, report_checks
from tools.firmware_test import debug_machine


def image_facts(machine, images, hook):
    """(image path, load address, hook RVA from the map file)."""
    module = machine.firmware["module"]
    base = images[module][0]
    stem = os.path.join(machine.build, "firmware", os.path.splitext(module)[0])
    _, symbols = firmware_map.read_map(stem + ".map")
    found = [symbol.rva for symbol in symbols if symbol.plain_name == hook]
    if len(found) != 1:
        raise SystemExit("%s.map: %d entries for %s" % (stem, len(found), hook))
    return stem + ".efi", base, found[0]


def loaded_bytes(image_path, base, rva, count):
    """The image's bytes at an RVA as they sit in memory once the firmware
    relocated the image (linked at 0) to base."""
    image = debug_machine.symbol_files.Pe(image_path)
    window = bytearray(image.bytes_at(rva - 8, count + 16))
    for site, width in image.relocations():
        offset = site - (rva - 8)
        if 0 <= offset <= len(window) - width:
            form = "<Q" if width == 8 else "<I"
            value, = struct.unpack_from(form, window, offset)
            struct.pack_into(form, window, offset, (value + base) % (1 << (8 * width)))
    return list(window[8:8 + count])


def line_of(source, text):
    """The first line of a source file that holds the text (1-based)."""
    for number, line in enumerate(open(os.path.join(ROOT, source)), 1):
        if text in line:
            return number
    raise SystemExit("%s: no line holds %r" % (source, text))


def function_lines(source, name):
    """First and last line of a function definition: from the line naming it
    to the first closing brace in column 0 after it."""
    first = line_of(source, "EFIAPI %s(" % name)
    lines = open(os.path.join(ROOT, source)).read().split("\n")
    for number in range(first, len(lines)):
        if lines[number].startswith("}"):
            return first, number + 1
    return first, len(lines)


# One case per architecture: the machine, the hook, and what gdb must read.
# Each value is (gdb expression, expected output, why that value): the
# IA32 test application hands slot 7 a block whose feature byte is 0x5A and
# whose first second code is 0x11 on its first call; the x64 application's
# LAN bridge spans buses 2 to 4 with the LAN on bus 3, which the hook's bus
# probe must find.
SLOT_VALUES = [("print/x Config->FeatureByte", "0x5a", "argument Config: feature byte"),
               ("print/x Config->Group[0].SecondCode", "0x11",
                "argument Config: first group's second code")]
LAN_VALUES = [("print Bus", "3", "local Bus: the LAN's bus found by the probe")]
# A line after the bus probe, where the local Bus holds its result.
LAN_STOP = "ReadLanFunctionRecord(MakeBdf(Bus, LAN_DEVICE, 0)"

CASES = [
    {"machine": machine, "hook": "SetPcieSlotDefaults", "source": "pei/SlotDefaults.cpp",
     "stop_at": None, "values": SLOT_VALUES}
    for machine in ("ia32 strap high", "ia32 PEI core strap high")
] + [
    {"machine": machine, "hook": "GetLanStationAddresses", "source": "dxe/LanStationAddress.cpp",
     "stop_at": LAN_STOP, "values": LAN_VALUES}
    for machine in ("x64 strap high", "x64 DXE core strap high", "x64 U-Boot strap high")
]


def symbol_file_results(build):
    """One result per image: its symbol file holds its code and data."""
    results = []
    for directory in ("firmware", "firmware-test"):
        path = os.path.join(build, directory)
        for name in sorted(f for f in os.listdir(path) if f.endswith(".efi")):
            image = os.path.join(path, name)
            symbols = os.path.splitext(image)[0] + ".debug"
            if not os.path.exists(symbols):
                results.append((False, "%s: no symbol file" % name))
                continue
            files = debug_machine.symbol_files
            problems = files.compare(files.Pe(image), files.Pe(symbols))
            results.append((not problems, "%s: the symbol file holds the image's code and data%s"
                            % (name, " (" + "; ".join(problems) + ")" if problems else "")))
    return results


def run_case(case, build, port, timeout):
    """[(passed, text)] for one case."""
    results = []
    name, hook, source = case["machine"], case["hook"], case["source"]
    first, last = function_lines(source, hook)
    machine = debug_machine.Machine(name, build, port)
    images = machine.learn_load_addresses()
    commands_path = os.path.join(machine.dir, "gdb-commands")
    with open(commands_path, "w") as f:
        f.write(machine.gdb_commands(images))
    image_path, base, rva = image_facts(machine, images, hook)
    steps = ["echo @@address@@\\n", "info address " + hook,
             "break " + hook, "continue", "bt", "info args", "info locals", "list",
             # Read once the machine stopped in the hook: the image is loaded.
             "echo @@bytes@@\\n", "x/16xb " + hook, "echo @@end@@\\n"]
    if case["stop_at"]:
        steps += ["break %s:%d" % (source, line_of(source, case["stop_at"])), "continue",
                  "info locals"]
    # Each value between markers, so that its output is found exactly.
    for index, (expression, _, _) in enumerate(case["values"]):
        steps += ["echo @@value%d@@\\n" % index, expression]
    steps += ["kill"]
    machine.start_paused(timeout)
    try:
        command = ["gdb", "-nx", "-batch", "-x", commands_path]
        for step in steps:
            command += ["-ex", step]
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
            output = done.stdout + done.stderr
        except subprocess.TimeoutExpired as expired:
            output = (expired.stdout or b"").decode() + "\n(gdb timed out)"
    finally:
        machine.stop()
    with open(os.path.join(machine.dir, "gdb-check.log"), "w") as f:
        f.write(output)

    where = "%s: " % name
    address = re.search(r"@@address@@\n.*is a function at address (0x[0-9a-f]+)", output)
    got = int(address.group(1), 16) if address else None
    results.append((got == base + rva, where + "gdb places %s at 0x%X, load address + map RVA 0x%X "
                    "(got %s)" % (hook, base + rva, rva, "0x%X" % got if address else "nothing")))
    dump = output.partition("@@bytes@@\n")[2].partition("@@end@@")[0]
    memory = [int(b, 16) for b in re.findall(r"\t0x([0-9a-f]{2})", dump)]
    expected = loaded_bytes(image_path, base, rva, 16)
    results.append((memory == expected, where + "the machine holds the image's code at %s "
                    "(16 bytes)" % hook))
    stopped = re.search(r"^Breakpoint 1, (?:0x[0-9a-f]+ in )?%s \(" % re.escape(hook),
                        output, re.M)
    results.append((bool(stopped), where + "gdb stops at breakpoint 'break %s'" % hook))
    frame = re.search(r"^#0\s+(?:0x[0-9a-f]+ in )?%s \(.*\) at (\S+):(\d+)$" % re.escape(hook),
                      output, re.M)
    line = int(frame.group(2)) if frame else 0
    results.append((bool(frame) and frame.group(1) == source and first <= line <= last,
                    where + "backtrace frame #0 names %s at %s, lines %d to %d (got %s)" %
                    (hook, source, first, last,
                     "%s:%d" % (frame.group(1), line) if frame else "no such frame")))
    listed = re.search(r"^%d\s+.*%s\(" % (first, re.escape(hook)), output, re.M)
    results.append((bool(listed), where + "list shows the hook's source line %d" % first))
    for index, (expression, expected, why) in enumerate(case["values"]):
        value = re.search(r"@@value%d@@\n\$\d+ = (.*)$" % index, output, re.M)
        got = value.group(1).strip() if value else "nothing"
        results.append((got == expected,
                        where + "%s: '%s' gives %s (got %s)" % (why, expression, expected, got)))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--timeout", type=int, default=180, help="seconds per machine")
    args = parser.parse_args()

    def one(case):
        try:
            return run_case(case, args.build, debug_machine.free_port(), args.timeout)
        except SystemExit as error:
            return [(False, "%s: %s" % (case["machine"], error))]

    # The machines side by side, each with its own gdb stub port.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(CASES)) as pool:
        outcomes = list(pool.map(one, CASES))
    sections = [("symbol files", symbol_file_results(args.build))]
    sections += [("gdb on %s, hook %s" % (c["machine"], c["hook"]), r)
                 for c, r in zip(CASES, outcomes)]
    return report_checks(sections)


if __name__ == "__main__":
    sys.exit(main())
