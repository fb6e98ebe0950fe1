"""The board facts the Python side shares with the C++ test worlds, read from
the headers that define them: the integer #defines of test/BoardFacts.h,
include/PadId.h (the chip bytes) and firmware-test/common/Sideband.h, the
rows of the board facts' constant tables (the pads' places, each checked
against the group table as the C++ side checks it, a wrong one named by its
line), and the field offsets that include/SiliconContext.h pins with
static_assert. Nothing here is typed in a second time."""
import collections
import ast
import operator
import os
import re

import tools

BOARD_FACTS = os.path.join(tools.ROOT, "test", "BoardFacts.h")
SIDEBAND = os.path.join(tools.ROOT, "firmware-test", "common", "Sideband.h")
SILICON_CONTEXT = os.path.join(tools.ROOT, "include", "SiliconContext.h")
PAD_ID = os.path.join(tools.ROOT, "include", "PadId.h")

_DEFINE = re.compile(r"^#define\s+(\w+)\s+(.+?)\s*(?://.*)?$", re.MULTILINE)
_INTEGER = re.compile(r"\b(0[xX][0-9A-Fa-f]+|\d+)[uUlL]*\b")
_OFFSET = re.compile(r"static_assert\(\s*offsetof\((\w+),\s*(\w+)\)\s*==\s*(\w+)")
_OPERATORS = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul,
              ast.LShift: operator.lshift, ast.RShift: operator.rshift,
              ast.BitOr: operator.or_, ast.BitAnd: operator.and_}


def _evaluate(node, known):
    if isinstance(node, ast.Constant) and isinstance(node.value, int):
        return node.value
    if isinstance(node, ast.Name) and node.id in known:
        return known[node.id]
    if isinstance(node, ast.BinOp) and type(node.op) in _OPERATORS:
        return _OPERATORS[type(node.op)](_evaluate(node.left, known), _evaluate(node.right, known))
    raise ValueError("not an integer expression")


def defines(*paths):
    """{name: value} of every #define whose value is an integer expression
    of literals and earlier such names (C suffixes dropped)."""
    known = {}
    for path in paths:
        for name, text in _DEFINE.findall(open(path, encoding="utf-8").read()):
            try:
                tree = ast.parse(_INTEGER.sub(r"\1", text), mode="eval")
                known[name] = _evaluate(tree.body, known)
            except (SyntaxError, ValueError):
                continue
    return known


def offsets(path, struct):
    """{field: byte offset} of a structure, as its header pins them."""
    text = open(path, encoding="utf-8").read()
    return {field: int(value, 0) for name, field, value in _OFFSET.findall(text) if name == struct}


_TABLE = r"inline constexpr \w+ %s\[\] = \{(.*?)\n\};"
_ROW = re.compile(r"\{([^{}]*)\}")

PadPlace = collections.namedtuple("PadPlace", "pad owner_register owner_shift config_word")


def table_rows(path, name, width, lines=False):
    """The rows of the constant table `name` of a header, each a tuple of
    `width` integers; comments are skipped. With lines, (line, row) pairs:
    the line of the header each row starts on."""
    text = open(path, encoding="utf-8").read()
    match = re.search(_TABLE % re.escape(name), text, re.DOTALL)
    if match is None:
        raise ValueError("%s: no table %s" % (path, name))
    # Comments blanked to spaces of their length, so offsets keep their lines.
    body = re.sub(r"//[^\n]*", lambda comment: " " * len(comment.group(0)), match.group(1))
    rows = []
    for row in _ROW.finditer(body):
        line = text.count("\n", 0, match.start(1) + row.start()) + 1
        values = [int(_INTEGER.sub(r"\1", v).strip(), 0) for v in row.group(1).split(",")
                  if v.strip()]
        if len(values) != width:
            raise ValueError("%s:%d: a row of %s has %d values, not %d: {%s}"
                             % (relative(path), line, name, len(values), width,
                                row.group(1).strip()))
        rows.append((line, tuple(values)) if lines else tuple(values))
    return rows


def relative(path):
    return os.path.relpath(path, tools.ROOT)


def place_problem(place, groups, facts):
    """What is wrong with a pad's place, by the group table (the PCH's
    register description as the board facts hold it), or None."""
    group, number = place.pad >> 16 & 0xFF, place.pad & 0xFFFF
    if group >= len(groups):
        return "group %d, and kPchPadGroups has groups 0 to %d" % (group, len(groups) - 1)
    port, owner_offset, config_offset, count = groups[group]
    if number >= count:
        return "pad %d of group %d, which has %d pads" % (number, group, count)
    window = facts["PAD_SIDEBAND_BASE"] | port << 16
    expected = [
        ("owner register", place.owner_register, window | (owner_offset + number // 8 * 4)),
        ("owner shift", place.owner_shift, number % 8 * facts["PAD_OWNER_FIELD_BITS"]),
        ("configuration word", place.config_word,
         window | (config_offset + number * facts["PAD_CONFIG_STRIDE"])),
    ]
    for what, written, where in expected:
        if written != where:
            form = "%d" if what == "owner shift" else "0x%08X"
            return ("%s %s, where kPchPadGroups puts pad %d of group %d: %s"
                    % (what, form % written, number, group, form % where))
    return None


def pad_places():
    """Every pad the modules read, with its sideband place, as the board
    facts list them: the board strap first, then the setup straps in the
    order of their bits. A row whose place is not where the group table
    puts its pad is refused, naming the row's line and the value."""
    facts = defines(BOARD_FACTS)
    groups = table_rows(BOARD_FACTS, "kPchPadGroups", 4)
    places = []
    for line, row in table_rows(BOARD_FACTS, "kBoardPadPlaces", 4, lines=True):
        place = PadPlace(*row)
        problem = place_problem(place, groups, facts)
        if problem:
            raise ValueError("%s:%d: the row of pad 0x%08X in kBoardPadPlaces: %s"
                             % (relative(BOARD_FACTS), line, place.pad, problem))
        places.append(place)
    return places


def board():
    """The board's pad places, the pad chip bytes, and the firmware tests'
    sideband window, mailbox and scenario flags."""
    return defines(PAD_ID, BOARD_FACTS, SIDEBAND)
