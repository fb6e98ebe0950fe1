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
    or the hook computed,
  - names every function at a stop and in a frame as written, never by a
    Microsoft decorated name (`?Name@...`).

On a one-image machine (the board's shape) it debugs both phases of the one
image: the DXE hook as above, and the PEI phase under qemu-system-i386 with
TarnelPeiDriver running in place where the flash image tool put it: the
entry gets the file handle the PEI core passes (the address of the module's
file in the PEI volume) and a services pointer in temporary RAM, and slot 7
stops, with the test module's block as its argument, once before permanent
memory and once after (at the end of PEI).

Prints one PASS or FAIL line per check and ends with 'N passed, N failed'."""
import argparse
import concurrent.futures
import os
import re
import struct
import subprocess
import sys

from tools import ROOT, firmware_map, fwformat, report_checks
from tools.firmware_test import debug_machine, run as runner
from tools.flash_image import pe32_of


def image_facts(machine, images, hook, module=None):
    """(image path, load address, hook RVA from the map file)."""
    module = module or machine.firmware["module"]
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

# The machine of the board's shape: its DXE phase is a case like the others,
# its PEI phase one of its own (run_pei_case).
ONE_IMAGE = "x64 one image strap high"
ONE_IMAGE_LOW = "x64 one image strap low"
# Every function of a module that other code calls: the entry, the slots of
# the hook table and the notify functions (docs/debugging.md names them).
PEI_HOOKS = ["TarnelPeiDriverEntry", "ReturnFalse", "GetFixedBytes", "ReturnTrue", "GetFiveFlags",
             "SetPcieSlotDefaults"]
DXE_HOOKS = ["TarnelDxeDriverEntry", "BoardHookReturnFalse", "BoardHookReturnSuccess",
             "GetLanStationAddresses", "OnSetupNoticeProtocol", "OnReadyToBoot"]
DXE_HOOKS_LOW = ["TarnelDxeDriverEntry", "OnSlotFixTrigger", "OnSetupNoticeProtocol",
                 "OnReadyToBoot"]
CASES = [
    {"machine": machine, "hook": "SetPcieSlotDefaults", "source": "pei/SlotDefaults.cpp",
     "stop_at": None, "values": SLOT_VALUES}
    for machine in ("ia32 strap high", "ia32 PEI core strap high")
] + [
    {"machine": machine, "hook": "GetLanStationAddresses", "source": "dxe/LanStationAddress.cpp",
     "stop_at": LAN_STOP, "values": LAN_VALUES}
    for machine in ("x64 strap high", "x64 DXE core strap high", "x64 U-Boot strap high")
] + [
    {"machine": ONE_IMAGE, "phase": "dxe", "hook": "GetLanStationAddresses",
     "source": "dxe/LanStationAddress.cpp", "stop_at": LAN_STOP, "values": LAN_VALUES},
    {"machine": ONE_IMAGE, "phase": "pei", "hook": "SetPcieSlotDefaults",
     "source": "pei/SlotDefaults.cpp", "values": SLOT_VALUES},
] + [
    # Every hook of each module on the board's image, each phase: the PPI's
    # slots and the entry in PEI (slot 7 at each of the test module's two
    # calls, at the table's installation and at the end of PEI), the
    # protocol's slots, the entry and the notify functions in DXE; the
    # SMBIOS fix-up's notification is armed only with the strap low.
    {"machine": ONE_IMAGE, "phase": "pei", "hook": "every PEI hook",
     "hooks": PEI_HOOKS, "every_call": [("SetPcieSlotDefaults", 2)]},
    {"machine": ONE_IMAGE, "phase": "dxe", "hook": "every DXE hook", "hooks": DXE_HOOKS},
    {"machine": ONE_IMAGE_LOW, "phase": "dxe", "hook": "every DXE hook", "hooks": DXE_HOOKS_LOW},
]

# OVMF's temporary RAM, where the PEI phase's stack and services table live
# until permanent memory is installed (the SEC phase's fixed window of the
# x64 image).
TEMPORARY_RAM = (0x810000, 0x820000)
# Where SEC decompresses OVMF's PEI volume (PEIFV), which the PEI core runs
# the modules of the apriori list from in place.
PEI_VOLUME = 0x820000
FV_SIGNATURE = 0x4856465F  # "_FVH"

# A Microsoft decorated name, as gdb shows a function it knows only by its
# linkage name: ?Name@... (an operator or special name starts ??).
DECORATED = re.compile(r"\?\??[A-Za-z_$][\w$]*@[\w@?$]*")
# The lines where gdb names a function: a stop, a frame, a breakpoint set.
NAMING_LINE = re.compile(r"^(?:Breakpoint \d+, |Temporary breakpoint \d+, |#\d+ |Breakpoint \d+ at )")


def names_as_written(where, output):
    """One result: no stop or frame line of gdb's output names a function by
    a decorated name."""
    mangled = [line for line in output.splitlines()
               if NAMING_LINE.match(line) and DECORATED.search(line)]
    return (not mangled, where + "every stop and frame names functions as written, no decorated "
            "name (%d lines checked%s)" % (
                sum(1 for line in output.splitlines() if NAMING_LINE.match(line)),
                "; got: " + " | ".join(mangled[:3]) if mangled else ""))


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
            problems = files.frame_problems(image, symbols)
            results.append((not problems, "%s: the symbol file has DWARF frame information for "
                            "every function of the image%s" % (
                                name, " (" + "; ".join(problems) + ")" if problems else "")))
    return results


# The check's own gdb commands (check-frames, hook-stops).
CHECK_COMMANDS = os.path.join(ROOT, "tools", "firmware_test", "gdb_check_frames.py")


def run_gdb(machine, images, steps, timeout, log="gdb-check.log"):
    """Writes the machine's gdb commands, boots it paused and runs gdb in
    batch mode with the steps after them; gdb's output (its warnings where
    gdb printed them), kept in the machine's log (gdb-check.log)."""
    commands_path = os.path.join(machine.dir, "gdb-commands")
    with open(commands_path, "w") as f:
        f.write(machine.gdb_commands(images))
    machine.start_paused(timeout)
    try:
        command = ["gdb", "-nx", "-batch", "-x", commands_path, "-x", CHECK_COMMANDS]
        for step in steps + ["kill"]:
            command += ["-ex", step]
        try:
            done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, timeout=timeout)
            output = done.stdout
        except subprocess.TimeoutExpired as expired:
            output = (expired.stdout or b"").decode() + "\n(gdb timed out)"
    finally:
        machine.stop()
    with open(os.path.join(machine.dir, log), "w") as f:
        f.write(output)
    return output


def placement_results(where, output, hook, image_path, base, rva):
    """gdb places the hook at load address + map RVA, and the machine holds
    the image's bytes there (the output of the address and bytes steps)."""
    address = re.search(r"@@address@@\n.*is a function at address (0x[0-9a-f]+)", output)
    got = int(address.group(1), 16) if address else None
    dump = output.partition("@@bytes@@\n")[2].partition("@@end@@")[0]
    memory = [int(b, 16) for b in re.findall(r"\t0x([0-9a-f]{2})", dump)]
    expected = loaded_bytes(image_path, base, rva, 16)
    return [(got == base + rva, where + "gdb places %s at 0x%X, load address + map RVA 0x%X "
             "(got %s)" % (hook, base + rva, rva, "0x%X" % got if address else "nothing")),
            (memory == expected, where + "the machine holds the image's code at %s "
             "(16 bytes)" % hook)]


def stop_results(where, text, number, hook, source):
    """gdb stopped at breakpoint <number> in the hook, frame #0 names it
    inside its source lines, and list shows its first line (text: the output
    from the stop on)."""
    first, last = function_lines(source, hook)
    stopped = re.search(r"^Breakpoint %d, (?:0x[0-9a-f]+ in )?%s \(" % (number, re.escape(hook)),
                        text, re.M)
    frame = re.search(r"^#0\s+(?:0x[0-9a-f]+ in )?%s \(.*\) at (\S+):(\d+)$" % re.escape(hook),
                      text, re.M)
    line = int(frame.group(2)) if frame else 0
    listed = re.search(r"^%d\s+.*%s\(" % (first, re.escape(hook)), text, re.M)
    return [(bool(stopped), where + "gdb stops at breakpoint %d 'break %s'" % (number, hook)),
            (bool(frame) and frame.group(1) == source and first <= line <= last,
             where + "backtrace frame #0 names %s at %s, lines %d to %d (got %s)" %
             (hook, source, first, last,
              "%s:%d" % (frame.group(1), line) if frame else "no such frame")),
            (bool(listed), where + "list shows the hook's source line %d" % first)]


# gdb's lines that are no backtrace: a warning, an error, a stop of the
# unwinding. gdb warns once that it has no executable when the machine is
# killed at the end, which says nothing about the frames.
TROUBLE = re.compile(r"^(?!warning: No executable has been specified)(?:warning|.*[Ee]rror"
                     r"|Backtrace stopped|.*[Cc]orrupt stack)")
FRAME_LINE = re.compile(r"^#(\d+)\s+(?:(0x[0-9a-f]+) in )?(.+?) \(.*\)(?: at (\S+):(\d+))?$")


def frames_of(text):
    """The frame lines of the first backtrace in text: [(level, pc or None,
    function, file or None)]."""
    frames = []
    for line in text.splitlines():
        found = FRAME_LINE.match(line)
        if found:
            if frames and int(found.group(1)) <= frames[-1][0]:
                break
            frames.append((int(found.group(1)), found.group(2), found.group(3), found.group(4)))
    return frames


def backtrace_results(where, text, hook):
    """bt from a stop (text: its output, with check-frames after the bt):
    frame #0 is the hook; every frame up to the last names a function with
    its source; the last is the first frame of the firmware core (no
    symbols, outside every image); each caller's return address follows a
    call instruction, a direct call calling the frame below; no warning,
    error or stop of the unwinding."""
    frames = frames_of(text.partition("@@frame")[0])
    summary = re.search(r"^@@frames (\d+) calls (\d+) direct (\d+) last (0x[0-9a-f]+) "
                        r"(outside|inside)@@$", text, re.M)
    wrong_calls = [line for line in text.splitlines() if line.startswith("@@frame ")
                   and ("after no call" in line or ", not the" in line)]
    trouble = [line for line in text.splitlines() if TROUBLE.match(line)]
    named = frames[:-1]
    last = frames[-1] if frames else None
    ok = (bool(frames) and frames[0][2] == hook and all(f[2] != "??" and f[3] for f in named)
          and last[2] == "??" and last[1] is not None and bool(summary)
          and int(summary.group(1)) == len(frames) and summary.group(5) == "outside"
          and int(last[1], 16) == int(summary.group(4), 16) and not wrong_calls and not trouble)
    return [(ok, where + "bt from %s: %s" % (hook, (
        "%d frames, %s, up to the first frame of the firmware core %s (no symbols) and no "
        "further; every return address after a call (%d direct, each to the frame below); "
        "no warning" % (len(frames), " <- ".join(f[2] for f in named), last[1],
                        int(summary.group(3)))) if ok else "got %s" % (
        "; ".join(wrong_calls + trouble)[:300] or " | ".join(
            "#%d %s %s" % (f[0], f[1] or "", f[2]) for f in frames)[:400] or "no backtrace")))]


def finish_results(where, text, hook, caller):
    """`finish` from the hook returns to its caller: gdb runs until the
    frame returns and stops in the caller frame of the hook's backtrace
    (caller: (pc, function) of frame #1's real frame), at its pc."""
    # The caller's frame where gdb stopped, with its pc unless that starts a
    # line (in batch mode gdb does not print "Run till exit").
    back = re.search(r"^(?:0x[0-9a-f]+ in )?(.+?) \(.*\) at (\S+):(\d+)$", text, re.M)
    pc = re.search(r"^@@pc@@\n\$\d+ = (0x[0-9a-f]+)$", text, re.M)
    returned = re.search(r"^Value returned is \$\d+ = ", text, re.M)
    ok = bool(back and pc and caller and int(pc.group(1), 16) == int(caller[0], 16)
              and back.group(1) == caller[1])
    return [(ok, where + "finish from %s returns to its caller %s at %s%s (got %s)" % (
        hook, caller[1] if caller else "?", caller[0] if caller else "?",
        ", with the value returned" if returned else "",
        "%s at %s" % (back.group(1), pc.group(1) if pc else "?") if back else
        "no stop in a caller"))]


def caller_of(frames):
    """(pc, function) of the frame the innermost real function returns to:
    the first frame with a pc after #0 (inlined frames share their pc)."""
    for level, pc, function, _ in frames[1:]:
        if pc:
            return pc, function
    return None


def hook_stop_results(where, output, hooks, every_call=()):
    """The output of hook-stops: each hook stopped (once per call: a
    breakpoint at its first instruction), with bt checked at each stop."""
    results = []
    stops = re.findall(r"^@@stop (\S+)@@\n(.*?)^@@end stop@@", output, re.M | re.S)
    for hook in hooks:
        mine = [text for name, text in stops if name == hook]
        if not mine:
            results.append((False, where + "%s stops ('break *%s'; got no stop)" % (hook, hook)))
            continue
        for index, text in enumerate(mine):
            results += backtrace_results(where + ("call %d: " % (index + 1) if len(mine) > 1
                                                  else ""), text, hook)
    for hook, calls in every_call:
        got = sum(1 for name, _ in stops if name == hook)
        results.append((got == calls, where + "'break *%s' stops once per call: %d stops for the "
                        "%d calls (got %d)" % (hook, calls, calls, got)))
    return results


def value_steps(values, tag=""):
    """Each value between markers, so that its output is found exactly."""
    steps = []
    for index, (expression, _, _) in enumerate(values):
        steps += ["echo @@value%s%d@@\\n" % (tag, index), expression]
    return steps


def value_results(where, output, values, tag=""):
    results = []
    for index, (expression, expected, why) in enumerate(values):
        value = re.search(r"@@value%s%d@@\n\$\d+ = (.*)$" % (tag, index), output, re.M)
        got = value.group(1).strip() if value else "nothing"
        results.append((got == expected,
                        where + "%s: '%s' gives %s (got %s)" % (why, expression, expected, got)))
    return results


def learned(case, machine):
    """The machine's load addresses, and where they came from noted in the
    case for the report. Taken from the firmware tests' record of the same
    boot or learned by a boot, they are checked all the same: the placement
    results fail when gdb's place of the hook or the machine's bytes there
    are not the image's at that address."""
    images = machine.learn_load_addresses()
    case["addresses_from"] = machine.addresses_from
    return images


def run_case(case, build, port, timeout):
    """[(passed, text)] for one case."""
    if case.get("hooks"):
        return run_hooks_case(case, build, port, timeout)
    if case.get("phase") == "pei":
        return run_pei_case(case, build, port, timeout)
    name, hook, source = case["machine"], case["hook"], case["source"]
    machine = debug_machine.Machine(name, build, port, case.get("phase"))
    images = learned(case, machine)
    image_path, base, rva = image_facts(machine, images, hook)
    steps = ["echo @@address@@\\n", "info address " + hook,
             "break " + hook, "continue", "echo @@bt@@\\n", "bt", "check-frames",
             "echo @@btend@@\\n", "info args", "info locals", "list",
             # Read once the machine stopped in the hook: the image is loaded.
             "echo @@bytes@@\\n", "x/16xb " + hook, "echo @@end@@\\n"]
    if case["stop_at"]:
        # Only the line's breakpoint may stop the machine now: resumed from
        # the hook's first instruction, a pending timer interrupt can run
        # first and return there, which gdb reports as the hook's breakpoint
        # hit once more (it did under load, and Bus read <optimized out>).
        steps += ["break %s:%d" % (source, line_of(source, case["stop_at"])), "disable 1",
                  "continue", "info locals"]
    steps += value_steps(case["values"])
    # Back to the caller, no breakpoint in the way.
    steps += ["disable", "echo @@finish@@\\n", "finish", "echo @@pc@@\\n", "print/x $pc"]
    output = run_gdb(machine, images, steps, timeout)

    where = "%s%s: " % (name, " (%s phase)" % case["phase"].upper() if case.get("phase") else "")
    results = placement_results(where, output, hook, image_path, base, rva)
    results += stop_results(where, output, 1, hook, source)
    backtrace = output.partition("@@bt@@\n")[2].partition("@@btend@@")[0]
    results += backtrace_results(where, backtrace, hook)
    results += value_results(where, output, case["values"])
    results += finish_results(where, output.partition("@@finish@@\n")[2], hook,
                              caller_of(frames_of(backtrace)))
    results.append(names_as_written(where, output))
    return results


def run_hooks_case(case, build, port, timeout):
    """Every hook of a module on one machine (a phase of the board's image):
    a breakpoint at each hook's first instruction, bt at its first stop
    (each call's for those in every_call, which must stop once per call)."""
    name = case["machine"]
    machine = debug_machine.Machine(name, build, port, case["phase"], session="hooks")
    images = learned(case, machine)
    every = dict(case.get("every_call", ()))
    output = run_gdb(machine, images, ["hook-stops 40 " + " ".join(
        ("+" if hook in every else "") + hook for hook in case["hooks"])], timeout,
        log="gdb-check.log")
    where = "%s (%s phase, every hook): " % (name, case["phase"].upper())
    results = hook_stop_results(where, output, case["hooks"], case.get("every_call", ()))
    results.append(names_as_written(where, output))
    return results


def file_handle(build, image, address):
    """The file handle the PEI core passes a module run in place: the address
    of its file in the volume, the image's address less the image's offset
    in the file."""
    path = os.path.join(build, "firmware", os.path.splitext(image)[0] + ".ffs")
    ffs = fwformat.FfsFile(open(path, "rb").read(), 0, path)
    return address - pe32_of(ffs)[0]


def in_temporary_ram(value):
    return TEMPORARY_RAM[0] <= value < TEMPORARY_RAM[1]


def run_pei_case(case, build, port, timeout):
    """The PEI phase of a one-image machine: the entry and slot 7 of
    TarnelPeiDriver running in place, before and after permanent memory."""
    name, hook, source = case["machine"], case["hook"], case["source"]
    entry = "TarnelPeiDriverEntry"
    machine = debug_machine.Machine(name, build, port, "pei")
    images = learned(case, machine)
    module = "TarnelPeiDriver.efi"
    image_path, base, rva = image_facts(machine, images, hook, module)
    handle = file_handle(build, module, base)
    # The test module's notification at the end of PEI calls slot 7 once
    # more, with permanent memory.
    end_of_pei = "OnEndOfPei"
    steps = ["echo @@address@@\\n", "info address " + hook,
             "break " + entry, "break " + hook, "continue",
             # The entry's first line calls an inlined function, where gdb
             # stops; the entry's frame is the one above.
             "echo @@entry@@\\n", "bt 3", "info args", "up",
             "echo @@entryargs@@\\n", "info args", "info locals", "list " + entry,
             "echo @@before@@\\n", "continue", "bt", "check-frames", "echo @@beforebt@@\\n",
             "info args", "info locals", "list",
             "echo @@bytes@@\\n", "x/16xb " + hook, "echo @@end@@\\n",
             "echo @@esp@@\\n", "print/x $esp",
             # The PEI volume SEC decompressed into RAM: its header's
             # signature and length.
             "echo @@volume@@\\n", "print/x *(unsigned int *)0x%X" % (PEI_VOLUME + 40),
             "print/x *(unsigned long long *)0x%X" % (PEI_VOLUME + 32)] + \
        value_steps(case["values"], "before") + [
             # Back to the test module's call of slot 7, then on to the end
             # of PEI and to slot 7 again (called there once more).
             "disable 2", "echo @@finish@@\\n", "finish", "echo @@pc@@\\n", "print/x $pc",
             "echo @@finishend@@\\n",
             "break " + end_of_pei, "continue", "enable 2", "continue",
             "echo @@after@@\\n", "bt 3", "info args",
             "echo @@espafter@@\\n", "print/x $esp"] + value_steps(case["values"], "after")
    output = run_gdb(machine, images, steps, timeout)

    where = "%s (PEI phase, in place): " % name
    results = placement_results(where, output, hook, image_path, base, rva)
    at_entry = output.partition("@@entry@@\n")[2].partition("@@before@@")[0]
    # The stop at the entry: the breakpoint, and the entry's frame (#0, or
    # above the functions inlined into its first line), with its arguments.
    stopped = re.search(r"^Breakpoint 1, .* at pei/TarnelPeiDriver\.cpp:\d+$",
                        output.partition("@@entry@@")[0], re.M)
    results.append((bool(stopped), where + "gdb stops at breakpoint 1 'break %s'" % entry))
    frame = re.search(r"^#\d+\s+(?:0x[0-9a-f]+ in )?%s \(FileHandle=(0x[0-9a-f]+), "
                      r"PeiServices=(0x[0-9a-f]+)\) at pei/TarnelPeiDriver\.cpp:(\d+)$" % entry,
                      at_entry, re.M)
    first, last = function_lines("pei/TarnelPeiDriver.cpp", entry)
    results.append((bool(frame) and first <= int(frame.group(3)) <= last,
                    where + "backtrace names %s with its arguments at pei/TarnelPeiDriver.cpp, "
                    "lines %d to %d (got %s)" % (entry, first, last,
                                                 "line " + frame.group(3) if frame else "no frame")))
    arguments = at_entry.partition("@@entryargs@@\n")[2]
    got = re.search(r"^FileHandle = (0x[0-9a-f]+)$", arguments, re.M)
    results.append((bool(got) and int(got.group(1), 16) == handle,
                    where + "argument FileHandle: the module's file in the PEI volume, 0x%X "
                    "(image at 0x%X less its offset in the file; got %s)" %
                    (handle, base, got.group(1) if got else "nothing")))
    services = re.search(r"^PeiServices = (0x[0-9a-f]+)$", arguments, re.M)
    results.append((bool(services) and in_temporary_ram(int(services.group(1), 16)),
                    where + "argument PeiServices: in temporary RAM 0x%X-0x%X before memory "
                    "(got %s)" % (TEMPORARY_RAM + (services.group(1) if services else "nothing",))))
    listed = re.search(r"^%d\s+.*%s\(" % (first, re.escape(entry)), arguments, re.M)
    results.append((bool(listed), where + "list at the entry shows its source line %d" % first))

    volume = re.search(r"^@@volume@@\n\$\d+ = (0x[0-9a-f]+)\n\$\d+ = (0x[0-9a-f]+)$", output, re.M)
    signature, length = (int(volume.group(1), 16), int(volume.group(2), 16)) if volume else (0, 0)
    results.append((signature == FV_SIGNATURE and PEI_VOLUME <= handle < PEI_VOLUME + length,
                    where + "the PEI volume lies at 0x%X to 0x%X (its header's signature and "
                    "length), TarnelPeiDriver's file inside it (got signature 0x%X)" %
                    (PEI_VOLUME, PEI_VOLUME + length, signature)))
    before = output.partition("@@before@@\n")[2].partition("@@after@@")[0]
    # From the loop head, past the prologue: the frame information of
    # every instruction of the hook is what finds the callers here.
    results += backtrace_results(where + "before permanent memory, inside the hook: ",
                                 before.partition("@@beforebt@@")[0], hook)
    results += finish_results(where + "before permanent memory: ",
                              output.partition("@@finish@@\n")[2].partition("@@finishend@@")[0],
                              hook, caller_of(frames_of(before)))
    results += [(ok, text.replace(where, where + "before permanent memory: ", 1))
                for ok, text in stop_results(where, before, 2, hook, source)]
    for phase, tag, inside in (("before", "@@esp@@", True), ("after", "@@espafter@@", False)):
        esp = re.search(r"%s\n\$\d+ = (0x[0-9a-f]+)$" % tag, output, re.M)
        ok = bool(esp) and in_temporary_ram(int(esp.group(1), 16)) == inside
        results.append((ok, where + "slot 7 stops %s permanent memory: its stack %s temporary "
                        "RAM (ESP %s)" % (phase, "in" if inside else "outside",
                                          esp.group(1) if esp else "not read")))
        results += value_results(where + phase + " permanent memory: ", output, case["values"],
                                 phase)
    after = output.partition("@@after@@\n")[2]
    stopped = re.search(r"^#0\s+%s \(PeiServices=(0x[0-9a-f]+), Config=0x[0-9a-f]+\) at %s:\d+$" %
                        (hook, re.escape(source)), after, re.M)
    # With permanent memory the core's services table has moved out of
    # temporary RAM.
    results.append((bool(stopped) and not in_temporary_ram(int(stopped.group(1), 16)),
                    where + "after permanent memory: frame #0 names %s with its arguments, "
                    "PeiServices outside temporary RAM (got %s)" %
                    (hook, stopped.group(1) if stopped else "no frame")))
    results.append(names_as_written(where, output))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--timeout", type=int, default=180, help="seconds per machine")
    parser.add_argument("--only", help="run only the cases whose machine name contains this text")
    args = parser.parse_args()
    cases = [c for c in CASES if not args.only or args.only in c["machine"]]

    def one(case):
        try:
            return run_case(case, args.build, debug_machine.free_port(), args.timeout)
        except SystemExit as error:
            return [(False, "%s: %s" % (case["machine"], error))]

    # The machines side by side, each with its own gdb stub port.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        outcomes = list(pool.map(one, cases))
    # Not checks: where each case's load addresses came from.
    for case in cases:
        if case.get("addresses_from"):
            print("NOTE %s%s: load addresses from %s" % (
                case["machine"], ", %s phase" % case["phase"].upper() if case.get("phase") else "",
                case["addresses_from"]))
    sections = [("symbol files", symbol_file_results(args.build))]
    sections += [("gdb on %s%s, %s" % (c["machine"], ", %s phase" % c["phase"].upper()
                                        if c.get("phase") else "",
                                        c["hook"] if c.get("hooks") else "hook " + c["hook"]), r)
                 for c, r in zip(cases, outcomes)]
    return report_checks(sections)


if __name__ == "__main__":
    sys.exit(main())
