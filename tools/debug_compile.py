"""Compiler launcher for the symbol files: compiles one source as the image
does, and once more with DWARF debug information, and keeps the object with
debug information only if its code and data are the image's, byte for byte
and relocation for relocation.

clang 14 at -Oz does not always give the same code with -g: on IA32 the stack
adjustment after a call becomes one or two POPs, but not when a debug value
instruction follows the call. Every debug object is made in two steps: the
source to optimised IR with debug information, then the IR to an object
without optimising again. Between the two, the linkage names go (see
without_linkage_names) and, level by level, variable locations, until the
object gives the image's code, the first of:

  all        every location (the x64 code is always the same);
  lasting    dropping the locations of values that come from a call and
             those written directly after a call;
  arguments  the same, keeping only the locations of function arguments;
  lines      the same, keeping no locations: functions, lines and types only.

A variable whose location was dropped reads <optimized out>. The level each
object got is written beside it (<object>.level). If not even line tables give
the same code the compile fails.

Frame information (with --frames): the images carry none, and clang writes
none for these Windows targets (their exception model is Windows' own, whose
x64 tables the images leave out and whose IA32 form describes no frames).
gdb needs DWARF frame information (.debug_frame) to find a function's caller
in code without a frame pointer. LLVM's code generator writes it for the
DWARF exception model, which clang refuses for a Windows target but llc
takes: the IR of the chosen level is turned into an object once more by llc
with -exception-model=dwarf and the options clang's code generator gets
(relocation model, sections per function and per object, no zeros in .bss).
That object is kept when its code and data are the image's too, which is
checked like the level (the frame information is a debug section; the code
generator only writes it). Otherwise the object stays without frame
information and the symbol file's link, which checks that every function has
it, fails (tools/debug_link.py).

A link-time optimised compile gives bitcode, whose code is generated only at
the link, so there is nothing to compare here: the object is the -g IR taken
with every location, and beside it go its variants
<object>.lasting, .arguments and .lines; tools/debug_link.py chooses among
them at the link.

A link-time optimised object gets its frame information at the link, where
lld-link's code generator takes -exception-model=dwarf (/mllvm:, see
tarnel_add_symbol_file in cmake/Firmware.cmake).

Usage, as CMake's CXX_COMPILER_LAUNCHER:
python3 -m tools.debug_compile [--frames] clang++ ARGS... -o OBJ -c SRC
"""
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys

from tools import relative_source

# Debug information: DWARF, sources named relative to the tree (gdb finds them
# with `directory`).
DEBUG_FLAGS = ["-gdwarf", "-fdebug-compilation-dir=.", "-mllvm", "-dwarf-linkage-names=Abstract"]
# A linkage name in the debug information of a function or variable.
LINKAGE_NAME = re.compile(r'linkageName: "[^"]*", ')

CALL = re.compile(r"\s+(?:(%[\w.]+) = )?(?:tail |musttail |notail )?call ")
DEBUG_VALUE = re.compile(r"\s+call void @llvm\.dbg\.value\(metadata [^,]*?(%[\w.]+)?, ")
DEFINITION = re.compile(r"\s+(%[\w.]+) = (.*)")
OPERAND = re.compile(r"%[\w.]+")
USE_LIST_ORDER = re.compile(r"\s*uselistorder (.*), \{[\d, ]*\}$")


def without_linkage_names(lines):
    """The IR without the linkage names of its debug information. The
    images use Microsoft's decorated names, which gdb cannot demangle; a
    function or variable that has a linkage name in DWARF is named by it, so
    gdb would show `?PeiEnableAcpiIoDecode@?A0x28078805@@YAIXZ` where it
    stops in an inlined function. clang emits them at least on the abstract
    entries of inlined functions (-dwarf-linkage-names has no "none"); with
    none, gdb names everything from the DWARF names and scopes, as written.
    The names are metadata only: the code does not change."""
    return [LINKAGE_NAME.sub("", line) if line.startswith("!") else line for line in lines]


def level_lines(lines, level, keep):
    """The IR of one level: as it is for all, else filtered."""
    return lines if level == "all" else filter_locations(lines, keep)


def filter_locations(lines, keep):
    """The IR with the debug value calls that keep(operand, after_call,
    from_call, arguments) accepts. Use-list orders of what only the dropped
    calls used go too: the IR parser would count other uses."""
    out, dropped = [], []
    from_call, arguments, after_call = set(), set(), False
    for line in lines:
        if line.startswith("define "):
            from_call = set()
            arguments = set(re.findall(r"(%[\w.]+)[,)]", line[line.index("("):]))
        location = DEBUG_VALUE.match(line)
        if location:
            if keep(location.group(1), after_call, from_call, arguments):
                out.append(line)
            else:
                dropped.append(line)
            continue
        call = CALL.match(line)
        after_call = bool(call) and "@llvm." not in line
        definition = DEFINITION.match(line)
        if definition:
            uses = set(OPERAND.findall(definition.group(2).split(", !dbg")[0]))
            if after_call or uses & from_call:
                from_call.add(definition.group(1))
        out.append(line)
    dropped_text = "\n".join(dropped)
    kept = []
    for line in out:
        order = USE_LIST_ORDER.match(line)
        if order and (order.group(1).endswith("@llvm.dbg.value") or order.group(1) in dropped_text):
            continue
        kept.append(line)
    return kept


LEVELS = [
    ("all", lambda value, after_call, from_call, arguments: True),
    ("lasting", lambda value, after_call, from_call, arguments:
        not after_call and value not in from_call),
    ("arguments", lambda value, after_call, from_call, arguments:
        not after_call and value in arguments),
    ("lines", lambda value, after_call, from_call, arguments: False),
]


def coff_contents(path):
    """Every section but the debug ones, in order: name, bytes, relocations
    (offset, type, symbol name). The address-significance table is left out
    too: it names symbols by their index in the symbol table, which the debug
    symbols shift; whatever the linker does with it, the linked symbol file
    is compared with the image again (tools/check_symbol_files.py)."""
    data = open(path, "rb").read()
    machine, count, _, symtab, symbols, optional, _ = struct.unpack_from("<HHIIIHH", data, 0)
    strings = symtab + 18 * symbols

    def name_of(raw):
        if raw[:4] == b"\0\0\0\0" and len(raw) == 8:
            offset, = struct.unpack_from("<I", raw, 4)
            return data[strings + offset:data.index(b"\0", strings + offset)].decode()
        if raw[:1] == b"/":
            offset = int(raw[1:].rstrip(b"\0"))
            return data[strings + offset:data.index(b"\0", strings + offset)].decode()
        return raw.rstrip(b"\0").decode()

    symbol_names = {}
    index = 0
    while index < symbols:
        entry = symtab + 18 * index
        symbol_names[index] = name_of(data[entry:entry + 8])
        index += 1 + data[entry + 17]
    sections = []
    for i in range(count):
        header = 20 + optional + 40 * i
        name = name_of(data[header:header + 8])
        size, pointer, relocations_at = struct.unpack_from("<I I I", data, header + 16)
        relocation_count, = struct.unpack_from("<H", data, header + 32)
        if name.startswith(".debug") or name == ".llvm_addrsig":
            continue
        relocations = []
        for r in range(relocation_count):
            offset, symbol, kind = struct.unpack_from("<IIH", data, relocations_at + 10 * r)
            relocations.append((offset, kind, symbol_names.get(symbol)))
        sections.append((name, data[pointer:pointer + size] if pointer else size, relocations))
    return machine, sections


def without_dependency_file(args):
    out, skip = [], 0
    for arg in args:
        if skip:
            skip -= 1
        elif arg in ("-MT", "-MF"):
            skip = 1
        elif arg not in ("-MD", "-MMD"):
            out.append(arg)
    return out


def run(command):
    subprocess.run(command, check=True)


BITCODE = b"BC\xc0\xde"


def optimised_ir(args, source, output, with_output):
    """The source compiled with debug information to optimised IR (its lines),
    and the command that turns that IR, once filtered, into the object."""
    ir = output + ".ll"
    # Use-list order decides some of the code; the IR keeps it.
    run(with_output(args, ir) + DEBUG_FLAGS + ["-S", "-emit-llvm", "-Xclang", "-emit-llvm-uselists"])
    lines = without_linkage_names(open(ir).read().split("\n"))
    # The IR to an object: the same options, less the dependency file (the
    # first step wrote it), without optimising again.
    to_object = [ir if a == source else a for a in without_dependency_file(args) + DEBUG_FLAGS]
    to_object += ["-Xclang", "-disable-llvm-passes", "-Wno-unused-command-line-argument"]
    return ir, lines, to_object


def link_time_variants(args, source, output, with_output):
    """A link-time optimised object is bitcode: its code exists only once the
    image is linked, so nothing can be compared here. The object gets -g as
    is, and beside it one variant per fallback level (<object>.<level>);
    tools/debug_link.py links the symbol file from those, object by object
    at the level that gives the image's code."""
    ir, lines, to_object = optimised_ir(args, source, output, with_output)
    # Every variant, the one with all locations too, takes the same way from
    # the IR: a direct -g compile linked beside the filtered ones gives other
    # code than either kind alone.
    for level, keep in LEVELS:
        filtered = output + "." + level + ".ll"
        open(filtered, "w").write("\n".join(level_lines(lines, level, keep)))
        target = output if level == "all" else output + "." + level
        run(with_output([filtered if a == ir else a for a in to_object], target))
        os.remove(filtered)
    os.remove(ir)
    return 0


# clang's code generator options (cc1) and llc's for the same.
LLC_FLAGS = {"-ffunction-sections": "-function-sections", "-fdata-sections": "-data-sections",
             "-fno-zero-initialized-in-bss": "-nozero-initialized-in-bss", "-faddrsig": "-addrsig"}
# clang's optimisation levels to the code generator's (-Os and -Oz generate
# code at the default level, their size choices are in the IR's attributes).
LLC_LEVELS = {"-O0": "-O0", "-O1": "-O1", "-O2": "-O2", "-Os": "-O2", "-Oz": "-O2", "-O3": "-O3"}


def llc_command(args, source):
    """llc's command that generates code from this compile's IR as clang's
    code generator does, with DWARF frame information, less input and
    output."""
    probe = subprocess.run(without_dependency_file(args) + ["-###"], capture_output=True,
                           text=True, check=True).stderr
    cc1 = shlex.split([line for line in probe.splitlines() if line.startswith(' "')][-1])
    llc = shutil.which(subprocess.run([args[0], "-print-prog-name=llc"], capture_output=True,
                                      text=True).stdout.strip() or "llc") or "llc"
    command = [llc, "-filetype=obj", "-exception-model=dwarf",
               "-relocation-model=" + cc1[cc1.index("-mrelocation-model") + 1]]
    command += [LLC_FLAGS[a] for a in cc1 if a in LLC_FLAGS]
    command += [LLC_LEVELS[a] for a in cc1 if a in LLC_LEVELS][-1:]
    return command


def with_frames(args, source, ir, output, expected):
    """The object generated by llc from the level's IR with DWARF frame
    information, in place of clang's, when its code and data are the same."""
    framed = output + ".frames.obj"
    run(llc_command(args, source) + [ir, "-o", framed])
    if coff_contents(framed) == expected:
        os.replace(framed, output)
        return True
    os.remove(framed)
    print(f"{source}: llc's object with frame information is not the image's code; "
          "the symbol file gets none for it", file=sys.stderr)
    return False


def link_time_optimised(args):
    """True when the compile's last -flto or -fno-lto option is an -flto."""
    chosen = [a for a in args if a == "-fno-lto" or a == "-flto" or a.startswith("-flto=")]
    return bool(chosen) and chosen[-1] != "-fno-lto"


def main(argv):
    frames = argv[1:2] == ["--frames"]
    # The source named as the image's compile names it (tools/relative_source.py).
    args = relative_source.relative(argv[2:] if frames else argv[1:])
    output = args[args.index("-o") + 1]
    source = args[args.index("-c") + 1]

    def with_output(command, path):
        command = list(command)
        command[command.index("-o") + 1] = path
        return command

    # A link-time optimised compile gives bitcode: nothing to compare here,
    # so not compiled as the image is first (it would be thrown away).
    if link_time_optimised(args):
        return link_time_variants(args, source, output, with_output)
    # What the image is made of.
    reference = output + ".image.obj"
    run(with_output(without_dependency_file(args), reference))
    if open(reference, "rb").read(4) == BITCODE:
        os.remove(reference)
        return link_time_variants(args, source, output, with_output)
    expected = coff_contents(reference)
    os.remove(reference)

    ir, lines, to_object = optimised_ir(args, source, output, with_output)
    for level, keep in LEVELS:
        filtered = output + "." + level + ".ll"
        open(filtered, "w").write("\n".join(level_lines(lines, level, keep)))
        run([filtered if a == ir else a for a in to_object])
        if coff_contents(output) == expected:
            if frames:
                with_frames(args, source, filtered, output, expected)
            os.remove(filtered)
            open(output + ".level", "w").write(level + "\n")
            os.remove(ir)
            return 0
        os.remove(filtered)
    os.remove(output)
    sys.exit(f"{source}: no debug build gives the image's code")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
