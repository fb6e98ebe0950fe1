"""Checks the figures and examples of the documents against the build, so that
none goes stale without `make test` failing. What it checks is marked in the
Markdown itself (HTML comments, invisible where the repository is browsed):

  <!--fig NAME ARGS-->VALUE   the value right after the marker is the figure
                              NAME (a size, a budget, a relocation count, ...)
                              computed from the build: see FIGURES below.
  <!--run-->                  before a code block: the block's `$ ` line is a
                              command, run from the tree's root; every other
                              line of the block must be a line of its output,
                              in order.
  <!--excerpt PATH-->         before a code block: every line of the block
                              that is not a command (`$ `, `(gdb) `) must be
                              a line of the file PATH (a log or a file the
                              build or `make test` wrote), in order. The tree's
                              path reads as relative paths, or /path/to/tree.
                              A gdb log older than the images and symbol
                              files it describes fails: see EXCERPT_SOURCES.
  FILE:LINE<!--holds TEXT-->  a source line named in the text must still hold
                              TEXT. A FILE:LINE outside a checked block
                              without this marker fails.
  <!--machines-->             before a table: its first column names exactly
                              the firmware-test runner's machines.
  <!--fig pad strap-->0x...   a pad of the board facts (test/BoardFacts.h);
  <!--pad other-->0x...       a pad of the PCH that is none of the board's.
                              Every pad number outside the CHANGELOG carries
                              one of the two: see check_pads.

In checked blocks a line `...` stands for any lines, and a line ending in
`...` for any line that starts with the text before it; runs of white space
compare equal. In an excerpt, an address (0x and six or more hex digits)
matches any address: where the firmware loaded an image moves with the size
of every test program, which is not what an excerpt shows; what it shows
(file and line, function, source text, argument names, values) is compared.
`--update` writes the addresses of today's logs into the excerpts, as it
writes the figures, and into a run block whose output moved today's line in
place of each line it lacks (the closest one after the last line found; a
failing command, or a line with no close line, is left to the writer). Links to files of the tree must lead to a file, and their
#anchors to a heading of it or an `<a id="...">` in it.

Under a heading "## Faults found and fixed" (CHANGELOG.md) every entry (a
list item) is a mend and must say what it did to the modules: `Behaviour:`
and a link to an entry of docs/behaviour.md (with its #anchor), or
`Behaviour: as designed`.

Outside the CHANGELOG no document runs a tool as `python3 -m tools.NAME`
(with a tool's name): the documents run them as tools/run NAME.

Prints one PASS or FAIL line per check and ends with 'N passed, N failed'."""
import argparse
import difflib
import functools
import glob
import json
import os
import re
import subprocess
import sys

import pefile

from tools import ROOT, board_facts, fwformat, image_budget, report_checks
from tools.firmware_test import run as runner


def documents():
    names = ["README.md", "CHANGELOG.md"] + sorted(glob.glob("docs/*.md", root_dir=ROOT))
    return [name for name in names if os.path.exists(os.path.join(ROOT, name))]


def run(command):
    done = subprocess.run(command, cwd=ROOT, shell=isinstance(command, str), capture_output=True,
                          text=True, timeout=600)
    return done.returncode, done.stdout + done.stderr


# Figures of the build, each computed by a command or read from a file the
# build wrote. Every function returns the figure as text.

def firmware(image):
    return os.path.join(ROOT, "build", "firmware", image)


@functools.lru_cache(maxsize=None)
def pe_headers(image):
    code, text = run(["llvm-readobj", "--file-headers", firmware(image)])
    if code:
        raise ValueError(text.strip())
    return dict(re.findall(r"^\s*(\w+): (\S+)$", text, re.M))


@functools.lru_cache(maxsize=None)
def budgets():
    table = {}
    for line in open(os.path.join(ROOT, "cmake", "image-budgets.txt")):
        fields = line.split()
        if len(fields) == 2 and not line.startswith("#"):
            table[fields[0]] = int(fields[1])
    return table


@functools.lru_cache(maxsize=None)
def deepest_frame():
    """(bytes, function) of the largest stack frame of either image, as the
    image summary of `make firmware` measures it."""
    images = [firmware(name) for name in ("TarnelPeiDriver.efi", "TarnelDxeDriver.efi")]
    code, text = run([sys.executable, "-m", "tools.image_summary"] + images)
    frames = [(int(size), name) for size, name in
              re.findall(r"largest stack frame (\d+) bytes \((\w+)\)", text)]
    if code or len(frames) != len(images):
        raise ValueError("tools/image_summary.py: " + text.strip())
    return max(frames)


def relocation_count(image):
    code, text = run(["llvm-readobj", "--coff-basereloc", firmware(image)])
    if code:
        raise ValueError(text.strip())
    return len([kind for kind in re.findall(r"Type: (\w+)", text) if kind != "ABSOLUTE"])


@functools.lru_cache(maxsize=None)
def footprint(image):
    return image_budget.footprint(firmware(image))


@functools.lru_cache(maxsize=None)
def name_record(image):
    """{part: bytes} of the record naming the image in its debug directory:
    the directory entry, the CodeView header before the name, the name with
    its NUL, and all of it."""
    pe = pefile.PE(firmware(image))
    entries = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
    if len(entries) != 1:
        raise ValueError("%s: %d debug directory entries" % (image, len(entries)))
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[6].Size
    record = entries[0].struct.SizeOfData
    name = len(entries[0].entry.PdbFileName)
    return {"entry": directory, "codeview": record - name, "name": name,
            "total": directory + record}


def debug_levels(module):
    path = firmware(module + ".debug.levels")
    return [line.split() for line in open(path) if line.strip()]


def left(name):
    used = deepest_frame()[0] if name == "stack-frame" else os.path.getsize(firmware(name))
    return budgets()[name] - used


def level_of(module, source):
    found = [level for level, obj in debug_levels(module) if obj.endswith("/" + source + ".obj")]
    if len(found) != 1:
        raise ValueError("%s.debug.levels: %d objects for %s" % (module, len(found), source))
    return found[0]


def setup_pad_count():
    """The number of pads of the DXE module's setup strap table."""
    text = open(os.path.join(ROOT, "dxe", "TarnelDxeDriver.h")).read()
    table = re.search(r"mSetupStrapPads\[\] = \{([^}]*)\}", text)
    if table is None:
        raise ValueError("dxe/TarnelDxeDriver.h: no mSetupStrapPads table")
    return len([pad for pad in table.group(1).split(",") if pad.strip()])


def pad_text(pad):
    return "0x%08X" % pad


def board_pad(role, index=None):
    """A pad of the board facts (test/BoardFacts.h, kBoardPadPlaces): the
    board strap, or setup pad INDEX (bit INDEX of the setup strap value)."""
    places = board_facts.pad_places()
    if role == "strap" and index is None:
        return pad_text(places[0].pad)
    if role == "setup" and index is not None and index.isdigit():
        setup = places[1:]
        if int(index) >= len(setup):
            raise ValueError("the board facts have %d setup pads, none of index %s"
                             % (len(setup), index))
        return pad_text(setup[int(index)].pad)
    raise ValueError("a pad is `pad strap` or `pad setup INDEX`")


def board_pad_roles():
    """{pad: its role in the board facts, as a fig marker names it}."""
    places = board_facts.pad_places()
    roles = {places[0].pad: "pad strap"}
    roles.update({place.pad: "pad setup %d" % index for index, place in enumerate(places[1:])})
    return roles


@functools.lru_cache(maxsize=None)
def source_build():
    """What the EDK II build from source wrote (make edk2-test)."""
    return json.load(open(os.path.join(ROOT, "build", "edk2", "source", "image.json")))


def gcc5_size(image, build):
    """Bytes of a GCC5 image of the EDK II build from source: build platform
    (OVMF, DEBUG), package (TarnelPkg.dsc alone) or stub (the package with
    stub entry-point libraries)."""
    return source_build()["sizes"][image][build]


# The EDK II builds' directories under build/edk2, by configuration.
EDK2_CONFIGURATIONS = {"debug": "", "release-smm": "release-smm"}


@functools.lru_cache(maxsize=None)
def edk2_build(configuration):
    """What the EDK II build of a configuration wrote (make edk2-test)."""
    return json.load(open(os.path.join(ROOT, "build", "edk2", EDK2_CONFIGURATIONS[configuration],
                                       "image.json")))


def volume_added(configuration, volume):
    """Bytes the board's modules add to a volume of an EDK II build: what it
    uses with them less what the same build uses without them."""
    used = edk2_build(configuration)["volumes"][volume]
    return used["with"] - used["without"]


FIGURES = {
    # size IMAGE: bytes of the image in build/firmware.
    "size": lambda image: os.path.getsize(firmware(image)),
    # budget IMAGE|stack-frame: the figure in cmake/image-budgets.txt.
    "budget": lambda name: budgets()[name],
    # left IMAGE|stack-frame: the budget minus what is used.
    "left": left,
    # frame, frame-function: the largest stack frame of either image.
    "frame": lambda: deepest_frame()[0],
    "frame-function": lambda: deepest_frame()[1],
    # headers IMAGE: the PE headers' size (SizeOfHeaders).
    "headers": lambda image: int(pe_headers(image)["SizeOfHeaders"], 0),
    # relocation-bytes IMAGE, relocations IMAGE: the base relocation table's
    # size and the number of addresses it relocates.
    "relocation-bytes": lambda image: int(pe_headers(image)["BaseRelocationTableSize"], 0),
    "relocations": relocation_count,
    # memory IMAGE: bytes the loader allocates for the image (SizeOfImage);
    # compressed IMAGE: what its .ffs adds to the compressed section of
    # OVMF's flash (DXE images; tools/image_budget.py --memory).
    "memory": lambda image: footprint(image)[1],
    "compressed": lambda image: footprint(image)[2],
    # name-record IMAGE PART: bytes of the record that names the image in
    # its debug directory (entry, codeview, name or total).
    "name-record": lambda image, part: name_record(image)[part],
    # objects MODULE, levels MODULE LEVEL, level MODULE SOURCE: the symbol
    # file's objects, how many keep a level, the level of one source.
    "objects": lambda module: len(debug_levels(module)),
    "levels": lambda module, level: len([1 for lv, _ in debug_levels(module) if lv == level]),
    "level": level_of,
    # setup-pad-count: the pads of the setup notice's strap table.
    "setup-pad-count": setup_pad_count,
    # pad strap, pad setup INDEX: a pad of the board facts, as 0x01030017
    # (every pad number the documents name is marked: see check_pads).
    "pad": board_pad,
    # gcc5-size IMAGE BUILD: a GCC5 image of the EDK II build from source;
    # gcc5-share IMAGE BUILD: its size in percent of the image's budget,
    # rounded up; gcc5-entry IMAGE: what the entry-point library adds to the
    # image built alone (package minus stub). Sizes without GenFw's record
    # of the build directory (tools/edk2_build.py, path_free_size).
    "gcc5-size": gcc5_size,
    "gcc5-share": lambda image, build: -(-100 * gcc5_size(image, build) // budgets()[image]),
    "gcc5-entry": lambda image: gcc5_size(image, "package") - gcc5_size(image, "stub"),
    # volume-added CONFIGURATION VOLUME: bytes the board's modules add to
    # PEIFV, DXEFV or the compressed section holding both, in the EDK II
    # build of a configuration (debug, release-smm); volume-used
    # CONFIGURATION VOLUME with|without: what the volume uses.
    "volume-added": volume_added,
    "volume-used": lambda configuration, volume, which:
        edk2_build(configuration)["volumes"][volume][which],
}


def same_value(written, computed):
    plain = written.replace(",", "")
    if isinstance(computed, int):
        return plain.isdigit() and int(plain) == computed
    return written == str(computed)


# Matching the lines of a block against the lines of an output or a file.

ADDRESS = re.compile(r"\b0[xX][0-9A-Fa-f]{6,}\b")


def normal(line, addresses=False):
    """The line with runs of white space as one; with addresses, every
    address as one placeholder."""
    line = " ".join(line.split())
    return ADDRESS.sub("0x@", line) if addresses else line


def matched_lines(expected, actual, addresses=False):
    """[(index in expected, the actual line it matched)] for every expected
    line found in order, and the first expected line that is not (or None)."""
    compared = [normal(line, addresses) for line in actual]
    position, pairs = 0, []
    for index, line in enumerate(expected):
        want = normal(line, addresses)
        if want == "...":
            continue
        prefix = want.endswith("...")
        want = want[:-3].rstrip() if prefix else want
        while position < len(compared):
            got = compared[position]
            position += 1
            if got == want or (prefix and got.startswith(want)):
                pairs.append((index, actual[position - 1]))
                break
        else:
            return pairs, line
    return pairs, None


def match_lines(expected, actual, addresses=False):
    """None when every expected line is found in order, else the first one
    that is not."""
    return matched_lines(expected, actual, addresses)[1]


def tree_relative(text):
    return text.replace(ROOT + "/", "").replace(ROOT, "/path/to/tree")


LINE_REFERENCE = re.compile(r"\b((?:[\w.-]+/)+[\w.-]+\.(?:cpp|h|py|cmake|txt|sh)):(\d+)\b")


def source_holds(path, number, text):
    full = os.path.join(ROOT, path)
    if not os.path.exists(full):
        return "%s does not exist" % path
    lines = open(full).read().split("\n")
    if not 1 <= number <= len(lines):
        return "%s has no line %d" % (path, number)
    if normal(text) not in normal(lines[number - 1]):
        holders = [str(n) for n, line in enumerate(lines, 1) if normal(text) in normal(line)]
        return "%s:%d reads %r; %r is on line %s" % (path, number, lines[number - 1].strip(),
                                                      text, ", ".join(holders) or "none")
    return None


def run_block_parts(block):
    """(command, [index in the block of every line of output it shows]) of
    a run block: the `$ ` lines and their continuations are the command."""
    commands, shown, continued = [], [], False
    for index, line in enumerate(block):
        if line.startswith("$ ") or continued:
            commands.append(line[2:] if line.startswith("$ ") else line)
            continued = line.endswith("\\")
        else:
            shown.append(index)
    return "\n".join(commands), shown


def todays_lines(expected, actual):
    """The shown lines of a run block with every line that today's output
    lacks replaced by the closest line of today's output after the last one
    found (`...` lines and lines found kept); None when a line has no close
    line to stand for, or nothing changed."""
    compared = [normal(line) for line in actual]
    position, written, changed = 0, [], False
    for line in expected:
        want = normal(line)
        if want == "...":
            written.append(line)
            continue
        prefix = want.endswith("...")
        want = want[:-3].rstrip() if prefix else want
        found = next((n for n in range(position, len(compared))
                      if compared[n] == want or (prefix and compared[n].startswith(want))), None)
        if found is None:
            close = difflib.get_close_matches(want, compared[position:], 1, 0.6)
            if not close:
                return None
            found = compared.index(close[0], position)
            line, changed = actual[found], True
        written.append(line)
        position = found + 1
    return written if changed else None


def update_run_blocks(lines):
    """Writes today's output into the run blocks whose command's output
    moved (a line that changed, as an image's entry address does when its
    code does); returns how many lines changed. A command that fails, or a
    line with no close line in today's output, is left to the writer."""
    changed, number = 0, 0
    while number < len(lines):
        if lines[number].strip() != "<!--run-->" or number + 1 >= len(lines) \
                or not lines[number + 1].startswith("```"):
            number += 1
            continue
        start = number + 2
        end = start
        while end < len(lines) and not lines[end].startswith("```"):
            end += 1
        command, shown = run_block_parts(lines[start:end])
        code, output = run(command)
        written = None if code else todays_lines([lines[start + n] for n in shown],
                                                 output.split("\n"))
        for n, line in zip(shown, written or []):
            if lines[start + n] != line:
                lines[start + n] = line
                changed += 1
        number = end + 1
    return changed


def check_block(kind, argument, block):
    """(passed, what) for one marked code block."""
    if kind == "run":
        command, shown = run_block_parts(block)
        expected = [block[n] for n in shown]
        code, output = run(command)
        missing = match_lines(expected, output.split("\n"))
        what = "the output of `%s`" % normal(command.replace("\\\n", " "))
        if code:
            return False, what + ": exit status %d\n%s" % (code, output)
        if missing is not None:
            return False, what + ": no line %r in today's output:\n%s" % (missing, output)
        return True, what
    path = os.path.join(ROOT, argument)
    if not os.path.exists(path):
        return False, "%s does not exist (run `make %s`, which writes it)" % (
            argument, excerpt_writer(argument))
    newer = newer_inputs(argument)
    if newer:
        return False, ("%s is older than %s, which it describes: it shows an earlier build "
                       "(run `make %s`, which writes it again; `make docs-check` does so itself)"
                       % (argument, ", ".join(newer), excerpt_writer(argument)))
    actual = excerpt_source(argument)
    commands = [line for line in block if line.startswith(("$ ", "(gdb) "))]
    shown = [line for line in block if not line.startswith(("$ ", "(gdb) "))]
    missing = match_lines(shown, actual, addresses=True)
    if missing is not None:
        closest = difflib.get_close_matches(normal(missing, True),
                                            [normal(a, True) for a in actual], 1, 0.5)
        return False, "excerpt of %s: no line %r there (in this order)%s" % (
            argument, missing, "; closest: %r" % closest[0] if closest else "")
    # A source line a command names must show in what the excerpt checks.
    for command in commands:
        for path, number in LINE_REFERENCE.findall(command):
            forms = ("%s:%s" % (path, number), "%s, line %s" % (path, number))
            if not any(form in line for line in shown for form in forms):
                return False, "excerpt of %s: %r names %s:%s, which no checked line shows" % (
                    argument, command, path, number)
    return True, "excerpt of %s" % argument


def excerpt_source(argument):
    """The lines of the file an excerpt quotes, with the tree's path as the
    documents write it."""
    path = os.path.join(ROOT, argument)
    return tree_relative(open(path, errors="replace").read()).split("\n")


def excerpt_blocks(lines):
    """(path, first line, end) of every excerpt block of a document's lines."""
    number = 0
    while number < len(lines):
        marker = re.match(r"^<!--excerpt\s*(\S*)\s*-->$", lines[number].strip())
        if marker and number + 1 < len(lines) and lines[number + 1].startswith("```"):
            end = number + 2
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            yield marker.group(1), number + 2, end
            number = end
        number += 1


def update_addresses(lines):
    """Writes the addresses of today's logs into the excerpt lines that
    match them but for their addresses; returns how many lines changed."""
    changed = 0
    for argument, start, end in excerpt_blocks(lines):
        if not os.path.exists(os.path.join(ROOT, argument)):
            continue
        shown = [n for n in range(start, end) if not lines[n].startswith(("$ ", "(gdb) "))]
        pairs, _ = matched_lines([lines[n] for n in shown], excerpt_source(argument), True)
        for index, got in pairs:
            line = lines[shown[index]]
            today = iter(ADDRESS.findall(got))
            updated = ADDRESS.sub(lambda _: next(today), line)
            if updated != line:
                lines[shown[index]] = updated
                changed += 1
    return changed


# The files the excerpts quote, by where they lie: the make target that
# writes them, and the files of the build each describes (patterns under the
# tree's root). A quoted file older than one of those is stale evidence: the
# gdb check's commands and logs name the addresses, lines and values of the
# images and symbol files it ran, so after a rebuild of either they show
# yesterday's build. The EDK II build's FDF and DSC quote no image.
EXCERPT_SOURCES = [
    ("build/edk2/", "edk2-test", []),
    ("build/firmware-test/runs/", "firmware-test", ["build/firmware/*.efi"]),
    ("build/firmware-test/debug/", "debug-check",
     ["build/firmware/*.efi", "build/firmware/*.debug"]),
]


def excerpt_source_rule(path):
    """(make target, patterns of the files it describes) of a quoted file."""
    for prefix, target, describes in EXCERPT_SOURCES:
        if path.startswith(prefix):
            return target, describes
    return "debug-check", []


def excerpt_writer(path):
    """The make target that writes a file the excerpts quote: the EDK II
    build's FDF or the gdb check's commands and logs."""
    return excerpt_source_rule(path)[0]


def excerpt_inputs(path):
    """The files of today's build that a quoted file describes."""
    return sorted(found for pattern in excerpt_source_rule(path)[1]
                  for found in glob.glob(os.path.join(ROOT, pattern)))


def newer_inputs(path):
    """The files a quoted file describes that were written after it, as
    paths under the tree: it shows an older build of them."""
    written = os.stat(os.path.join(ROOT, path)).st_mtime_ns
    return [os.path.relpath(found, ROOT) for found in excerpt_inputs(path)
            if os.stat(found).st_mtime_ns > written]


def stale_excerpt_sources(names):
    """The files the documents' excerpts quote that are not there or are
    older than the files they describe: (path, why), sorted by path."""
    stale = {}
    for name in names:
        lines = open(os.path.join(ROOT, name)).read().split("\n")
        for argument, _, _ in excerpt_blocks(lines):
            if not os.path.exists(os.path.join(ROOT, argument)):
                stale[argument] = "not there"
            elif newer_inputs(argument):
                stale[argument] = "older than " + newer_inputs(argument)[0]
    return sorted(stale.items())


def missing_excerpt_sources(names):
    """The files the documents' excerpts quote that are not there."""
    return [path for path, why in stale_excerpt_sources(names) if why == "not there"]


def runner_machines():
    """The names in the firmware-test runner's machine table."""
    def name(row):
        if isinstance(row, (tuple, list)):
            return row[0]
        return row["name"] if isinstance(row, dict) else row.name
    return [name(row) for row in runner.MACHINES]


def heading_anchor(heading):
    anchor = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return anchor.replace(" ", "-")


def anchors_of(path):
    """The #anchors of a Markdown file: its headings and its <a id="...">."""
    text = open(path).read()
    return ({heading_anchor(h) for h in re.findall(r"^#+ (.*)$", text, re.M)}
            | set(re.findall(r'<a (?:id|name)="([^"]+)"', text)))


# The integration contract: its tables of interfaces and settings against
# what the modules are built with, so the page cannot drift from the code.

MODULES = ("TarnelPeiDriver", "TarnelDxeDriver")
# The CMake lists naming the GUIDs each image is built with.
MODULE_GUID_LISTS = {"TarnelPeiDriver": "TARNEL_PEI_GUIDS", "TarnelDxeDriver": "TARNEL_DXE_GUIDS"}


def cmake_list(name):
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    found = re.search(r"^set\(%s\s+([^)]*)\)" % name, text, re.M)
    if not found:
        raise ValueError("CMakeLists.txt: no list %s" % name)
    return found.group(1).split()


@functools.lru_cache(maxsize=None)
def mdepkg_dec():
    """MdePkg.dec of the EDK II tree the firmware build compiled against."""
    cache = os.path.join(ROOT, "build", "fw-ia32", "CMakeCache.txt")
    found = re.search(r"^TARNEL_EDK2:PATH=(.*)$", open(cache).read(), re.M)
    if not found:
        raise ValueError("%s names no TARNEL_EDK2" % cache)
    return os.path.join(found.group(1), "MdePkg", "MdePkg.dec")


@functools.lru_cache(maxsize=None)
def code_guids():
    """{name: GUID text} of every GUID the modules can be built with: MdePkg's
    and the board headers' value macros."""
    headers = sorted(glob.glob(os.path.join(ROOT, "include", "*.h")))
    return {name: fwformat.guid_text(value)
            for name, value in fwformat.known_guids([mdepkg_dec()], headers).items()}


@functools.lru_cache(maxsize=None)
def depex_guids(module):
    data = open(firmware(module + ".depex"), "rb").read()
    return {fwformat.guid_text(guid) for _, guid in fwformat.decode_depex(data) if guid}


def inf_usage(module):
    """{GUID or setting name: usage} from the package INF's usage comments
    (## CONSUMES, ## PRODUCES, ...)."""
    text = open(os.path.join(ROOT, "TarnelPkg", module + ".inf")).read()
    return {name.split(".")[-1]: usage for name, usage in
            re.findall(r"^\s+([\w.]+)\s+##\s*(\w+)", text, re.M)}


def table_cells(rows):
    """[{header: cell}] of a Markdown table's rows (header, rule, data), the
    cells without their backticks; "" holds the row's index in `rows`."""
    def cells(row):
        return [cell.strip().strip("`") for cell in row.strip().strip("|").split("|")]
    header = cells(rows[0])
    return [dict(zip(header, cells(row)), **{"": index})
            for index, row in enumerate(rows[2:], 2)]


def row_place(where, row):
    """The place of a table row: the marker's line moved down to the row."""
    name, line = where.rsplit(":", 2)[0], int(where.rsplit(":", 2)[1])
    return "%s:%d: " % (name, line + 1 + row[""])


def module_list(cell):
    return [name for name in MODULES if name in cell]


def check_interface_table(where, rows):
    """Each row's GUID is the code's for its name, lies in each image it
    names, is in that module's dependency expression exactly when the row
    says so, with the usage the package INF gives it; each module's rows
    name exactly the GUIDs its image is built with."""
    results, listed = [], {module: set() for module in MODULES}
    guids = code_guids()
    marker = where
    for row in table_cells(rows):
        where = row_place(marker, row)
        name, text = row.get("Name", ""), row.get("GUID", "").upper()
        modules = module_list(row.get("Module", ""))
        if not modules:
            results.append((False, where + "%s: the row names no module" % name))
            continue
        want = guids.get(name)
        results.append((want == text, where + "%s is %s in the code (page: %s)" % (
            name, want or "not defined", text)))
        for module in modules:
            listed[module].add(name)
            image = open(firmware(module + ".efi"), "rb").read()
            results.append((want is not None and fwformat.guid_bytes(want) in image,
                            where + "%s: its bytes lie in %s.efi" % (name, module)))
            depex = (want or text) in depex_guids(module)
            said = row.get("Dependency", "").lower().startswith("yes")
            results.append((depex == said, where + "%s: %s in %s's dependency expression "
                            "(page: %s)" % (name, "is" if depex else "is not", module,
                                            "yes" if said else "no")))
            usage = inf_usage(module).get(name)
            results.append((usage is not None and usage == row.get("Usage"),
                            where + "%s: %s's INF says %s (page: %s)" % (
                                name, module, usage, row.get("Usage", ""))))
    where = marker
    for module in MODULES:
        built = set(cmake_list(MODULE_GUID_LISTS[module]))
        results.append((listed[module] == built, where + "%s: the table names the %d GUIDs "
                        "its image is built with%s" % (module, len(built), "" if listed[module]
                                                       == built else " (missing: %s; extra: %s)"
                                                       % (sorted(built - listed[module]),
                                                          sorted(listed[module] - built)))))
    return results


def header_tokens():
    """{TOKEN_ name: number} of the board's token header."""
    text = open(os.path.join(ROOT, "include", "tokens", "TarnelTokens.h")).read()
    return {name: int(value, 0) for name, value in
            re.findall(r"^#define\s+(TOKEN_\w+)\s+(\w+?)u?\s*$", text, re.M)}


def dec_settings():
    """{setting: (type, number)} of the package declaration."""
    text = open(os.path.join(ROOT, "TarnelPkg", "TarnelPkg.dec")).read()
    return {name: (kind, int(number, 0)) for name, kind, number in
            re.findall(r"^\s*gTarnelTokenSpaceGuid\.(\w+)\|.*\|([\w*]+)\|(0x[0-9A-Fa-f]+)\s*$",
                       text, re.M)}


def package_token_names():
    """{TOKEN_ name: setting} of the package's TarnelTokens.h."""
    text = open(os.path.join(ROOT, "TarnelPkg", "Include", "TarnelTokens.h")).read()
    return dict(re.findall(r"^#define\s+(TOKEN_\w+)\s+_PCD_TOKEN_(\w+)", text, re.M))


def check_token_table(where, rows):
    """Each row's number (decimal, and hex in brackets) is the board's, its
    setting the one the package maps the token to, with that number and
    type in the DEC, read by exactly the modules whose INF lists it; every
    token of the board's header has a row."""
    results, seen = [], set()
    numbers, settings, mapped = header_tokens(), dec_settings(), package_token_names()
    marker = where
    for row in table_cells(rows):
        where = row_place(marker, row)
        token, setting = row.get("Token", ""), row.get("Setting", "")
        seen.add(token)
        written = [int(value, 0) for value in re.findall(r"0x[0-9A-Fa-f]+|\d+",
                                                         row.get("Number", ""))]
        want = numbers.get(token)
        results.append((bool(written) and all(value == want for value in written),
                        where + "%s is %s in the board's header (page: %s)" % (
                            token, want, row.get("Number", ""))))
        results.append((mapped.get(token) == setting, where + "%s: the package maps it to %s "
                        "(page: %s)" % (token, mapped.get(token), setting)))
        kind, number = settings.get(setting, (None, None))
        results.append((number == want and kind == row.get("Type"), where + "%s: the DEC gives "
                        "%s number %s (page: %s)" % (setting, kind, number, row.get("Type"))))
        readers = [module for module in MODULES if setting in inf_usage(module)]
        results.append((readers == module_list(row.get("Read by", "")),
                        where + "%s is read by %s" % (setting, ", ".join(readers) or "none")))
    results.append((seen == set(numbers), marker + "the table names the %d tokens of the board's "
                    "header%s" % (len(numbers), "" if seen == set(numbers) else
                                  " (missing: %s)" % sorted(set(numbers) - seen))))
    return results


CONTRACT_TABLES = {"interfaces": check_interface_table, "tokens": check_token_table}


# Mends: the entries under this heading must each name what they did to
# the modules' behaviour.
MEND_HEADING = "## Faults found and fixed"
BEHAVIOUR_PAGE = os.path.join(ROOT, "docs", "behaviour.md")


def mend_entries(lines):
    """(line number, text) of every list item under MEND_HEADING; an item
    runs on over its indented lines."""
    entries, inside, current = [], False, None
    for number, line in enumerate(lines, 1):
        if re.match(r"^#{1,2} ", line):
            inside = line.strip() == MEND_HEADING
            current = None
        elif inside and line.startswith("- "):
            current = [number, line[2:]]
            entries.append(current)
        elif current is not None and line.startswith(" ") and line.strip():
            current[1] += " " + line.strip()
        else:
            current = None
    return [tuple(entry) for entry in entries]


def check_mend(name, number, text):
    """(passed, what) for one mend entry."""
    where = "%s:%d: " % (name, number)
    first = text.split(";")[0].split(". ")[0]
    if len(first) > 60:
        first = first[:60].rsplit(" ", 1)[0] + " ..."
    said = text.partition("Behaviour:")[2]
    if re.match(r"\s*as designed\b", said):
        return True, where + "mend %r: behaviour as designed" % first
    links = []
    for link in re.findall(r"\]\(([^)\s]+)\)", said):
        target, _, anchor = link.partition("#")
        full = os.path.normpath(os.path.join(ROOT, os.path.dirname(name), target))
        if target and full == BEHAVIOUR_PAGE:
            links.append((link, anchor))
    entries = [link for link, anchor in links if anchor]
    if entries:
        return True, where + "mend %r: behaviour %s" % (first, ", ".join(entries))
    if links:
        return False, where + ("mend %r: its behaviour link %s names no entry of "
                               "docs/behaviour.md: add the #anchor of the entry"
                               % (first, links[0][0]))
    return False, where + ("mend %r without its behaviour: end it with `Behaviour:` and a link "
                           "to the entry of docs/behaviour.md that says what the code does "
                           "instead of what was designed and why (add one with "
                           "<a id=\"...\"></a>), or `Behaviour: as designed.`" % first)


def check_document(name):
    """[(passed, what)] for one document."""
    results = []
    lines = open(os.path.join(ROOT, name)).read().split("\n")
    number = 0
    while number < len(lines):
        line = lines[number]
        where = "%s:%d: " % (name, number + 1)
        marker = re.match(r"^<!--(run|excerpt|machines|interfaces|tokens)\s*(\S*)\s*-->$",
                          line.strip())
        if marker and marker.group(1) in CONTRACT_TABLES:
            row = number + 1
            while row < len(lines) and lines[row].startswith("|"):
                row += 1
            try:
                results += CONTRACT_TABLES[marker.group(1)](where, lines[number + 1:row])
            except (OSError, ValueError) as error:
                results.append((False, where + "%s table: %s" % (marker.group(1), error)))
            number = row
            continue
        if marker and marker.group(1) != "machines":
            start = number + 1
            if start >= len(lines) or not lines[start].startswith("```"):
                results.append((False, where + "a %s marker not right before a code block"
                                % marker.group(1)))
                number += 1
                continue
            end = start + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            ok, what = check_block(marker.group(1), marker.group(2), lines[start + 1:end])
            results.append((ok, where + what))
            number = end + 1
            continue
        if marker:
            rows = []
            row = number + 1
            while row < len(lines) and lines[row].startswith("|"):
                rows.append(lines[row].split("|")[1].strip().strip("`"))
                row += 1
            written, expected = rows[2:], runner_machines()
            results.append((sorted(written) == sorted(expected),
                            where + "the machine table names the runner's machines (table: %s; "
                            "runner: %s)" % (", ".join(written), ", ".join(expected))))
            number = row
            continue
        # Lines of unmarked code blocks are checked too: a source line named
        # there has no place for a holds marker, so it fails.
        results += check_line(name, number + 1, line)
        number += 1
    results += [check_mend(name, number, text) for number, text in mend_entries(lines)]
    results += check_tool_commands(name, lines)
    if os.path.basename(name) == "CHANGELOG.md" and MEND_HEADING not in lines:
        results.append((False, "%s: no heading %r, under which the mends check finds the "
                        "mends" % (name, MEND_HEADING)))
    return results


FIGURE = re.compile(r"<!--fig ([\w-]+)((?: [^\s>]+)*)\s*-->`?([0-9A-Za-z_,.+]*[0-9A-Za-z_])")


def written_like(written, computed):
    """The computed figure spelt as the document spells its figures."""
    if isinstance(computed, int) and ("," in written or computed >= 10000):
        return "{:,}".format(computed)
    return str(computed)


def update_document(name):
    """Writes today's value after every fig marker; returns how many changed."""
    path = os.path.join(ROOT, name)
    text = open(path).read()
    changed = 0

    def replace(match):
        nonlocal changed
        try:
            computed = FIGURES[match.group(1)](*match.group(2).split())
        except (OSError, KeyError, ValueError, TypeError):
            return match.group(0)
        if same_value(match.group(3), computed):
            return match.group(0)
        changed += 1
        return match.group(0)[:match.start(3) - match.start(0)] + written_like(match.group(3),
                                                                             computed)
    text = FIGURE.sub(replace, text)
    lines = text.split("\n")
    changed += update_addresses(lines)
    changed += update_run_blocks(lines)
    open(path, "w").write("\n".join(lines))
    return changed


# A pad number as the modules write a PAD_ID: chip byte 1 (server) or 2
# (low-power), group byte, 16-bit pad number.
PAD_NUMBER = re.compile(r"(?<![\w])0[xX]0[12][0-9A-Fa-f]{6}(?![0-9A-Fa-f])")
PAD_MARKER = re.compile(r"<!--(?:fig pad(?: [^\s>]+)*|(pad other))\s*-->`?$")
HISTORY = ("CHANGELOG.md",)


def check_pads(name, line, where):
    """Every pad number a document names is a pad of the board facts, in
    the role a marker names, or marked as none of the board's: a pad that
    moved leaves no mention behind. History (the CHANGELOG) is exempt."""
    if os.path.basename(name) in HISTORY:
        return []
    results = []
    for match in PAD_NUMBER.finditer(line):
        written = match.group(0)
        pad = int(written, 16)
        marker = PAD_MARKER.search(line, 0, match.start())
        if marker and marker.group(1) is None:
            continue  # a fig marker: compared with the board facts as a figure
        try:
            roles = board_pad_roles()
            groups = board_facts.table_rows(board_facts.BOARD_FACTS, "kPchPadGroups", 4)
        except (OSError, ValueError) as error:
            results.append((False, where + "pad %s: %s" % (written, error)))
            continue
        if marker:
            group, number = pad >> 16 & 0xFF, pad & 0xFFFF
            if pad in roles:
                results.append((False, where + "pad %s is marked as no pad of the board, but the "
                                "board facts (test/BoardFacts.h) have it: <!--fig %s-->"
                                % (written, roles[pad])))
            elif group >= len(groups) or number >= groups[group][3]:
                results.append((False, where + "pad %s (group %d, pad %d) is no pad of the PCH's "
                                "group table (kPchPadGroups, test/BoardFacts.h)"
                                % (written, group, number)))
            else:
                results.append((True, where + "pad %s is a pad of the PCH and none of the board's"
                                % written))
            continue
        if pad in roles:
            what = "the board facts' <!--fig %s-->" % roles[pad]
        else:
            strap = [p for p, role in roles.items() if role == "pad strap"]
            setup = [pad_text(p) for p, role in roles.items() if role != "pad strap"]
            what = "no pad of the board facts: the strap is %s, the setup pads %s" % (
                pad_text(strap[0]), ", ".join(setup))
        results.append((False, where + (
            "pad %s without a marker (%s, test/BoardFacts.h): in text put <!--fig pad strap-->, "
            "<!--fig pad setup N--> (`tools/run check_docs --update` keeps them) or "
            "<!--pad other--> (no pad of the board) before it; in a code block name the module's "
            "constant (BOARD_STRAP_PAD, mSetupStrapPads)" % (written, what))))
    return results


# The tools run as tools/run NAME (README.md, Running the tools): a
# `python3 -m tools.NAME` takes whichever python3 comes first on PATH.
TOOL_BY_MODULE = re.compile(r"\bpython3? -m\s+tools\.([\w.]+)")


def check_tool_commands(name, lines):
    """A tool run as `python3 -m tools.NAME` anywhere in a document, also
    across a line break, fails; history is exempt."""
    if os.path.basename(name) in HISTORY:
        return []
    text = "\n".join(lines)
    return [(False, "%s:%d: `python3 -m tools.%s`: the documents run the tools as `tools/run %s` "
             "(README.md, Running the tools), which finds an interpreter that has what they "
             "need" % (name, text.count("\n", 0, match.start()) + 1, match.group(1),
                       match.group(1)))
            for match in TOOL_BY_MODULE.finditer(text) if match.group(1) != "NAME"]


def check_line(name, number, line):
    results = []
    # A marker inside inline code is shown as an example, not a check.
    line = re.sub(r"`[^`]*<!--[^`]*`", "``", line)
    where = "%s:%d: " % (name, number)
    results += check_pads(name, line, where)
    for match in FIGURE.finditer(line):
        figure, arguments, written = match.group(1), match.group(2).split(), match.group(3)
        if figure not in FIGURES:
            results.append((False, where + "no figure named %r" % figure))
            continue
        try:
            computed = FIGURES[figure](*arguments)
        except (OSError, KeyError, ValueError, TypeError) as error:
            results.append((False, where + "%s %s: %s" % (figure, " ".join(arguments), error)))
            continue
        source = "the board facts (test/BoardFacts.h) give" if figure == "pad" else "the build gives"
        results.append((same_value(written, computed), where + "%s %s: written %s, %s %s"
                        % (figure, " ".join(arguments), written, source, computed)))
    if "<!--fig" in line and not re.search(r"<!--fig [^>]*-->`?[0-9A-Za-z_]", line):
        results.append((False, where + "a fig marker with no value after it"))
    for match in LINE_REFERENCE.finditer(line):
        path, line_number = match.group(1), int(match.group(2))
        holds = re.compile(r"<!--holds (.*?)-->").search(line, match.end())
        if not holds:
            results.append((False, where + "%s:%d is named without a holds marker"
                            % (path, line_number)))
            continue
        problem = source_holds(path, line_number, holds.group(1))
        results.append((problem is None, where + "%s:%d holds %r%s" % (
            path, line_number, holds.group(1), ": " + problem if problem else "")))
    for link in re.findall(r"\]\(([^)\s]+)\)", line):
        if re.match(r"^[a-z]+:", link):
            continue
        target, _, anchor = link.partition("#")
        full = os.path.normpath(os.path.join(ROOT, os.path.dirname(name), target or name))
        if not os.path.exists(full):
            results.append((False, where + "link %s leads to no file" % link))
        elif anchor and full.endswith(".md") and anchor not in anchors_of(full):
            results.append((False, where + "link %s: no such heading or anchor" % link))
        else:
            results.append((True, where + "link %s leads to its target" % link))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("documents", nargs="*", help="default: README.md, CHANGELOG.md, docs/*.md")
    parser.add_argument("--update", action="store_true",
                        help="write today's figure after every fig marker, today's addresses "
                        "into the excerpts and today's lines into the command blocks whose "
                        "output moved first (a failing command, or a line with no close line "
                        "today, is left to you: the check prints today's output)")
    parser.add_argument("--sources-present", action="store_true",
                        help="only say whether the files the excerpts quote are there and newer "
                        "than the images they describe: when one is not, exit 1 with one line "
                        "on stderr saying why and the make targets that write them on stdout")
    args = parser.parse_args()
    if args.sources_present:
        stale = stale_excerpt_sources(args.documents or documents())
        if stale:
            order = [target for _, target, _ in EXCERPT_SOURCES]
            targets = sorted(set(excerpt_writer(path) for path, _ in stale), key=order.index)
            print("%d files the excerpts quote are not there yet or older than the images they "
                  "describe (%s): `make %s` writes them" % (
                      len(stale), ", ".join("%s: %s" % item for item in stale),
                      " ".join(targets)), file=sys.stderr)
            print(" ".join(targets))
            return 1
        return 0
    if args.update:
        for name in args.documents or documents():
            print("%s: %d figures updated" % (name, update_document(name)))
    return report_checks((name, check_document(name)) for name in args.documents or documents())


if __name__ == "__main__":
    sys.exit(main())
