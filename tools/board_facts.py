"""The board facts the Python side shares with the C++ test worlds, read from
the headers that define them: the integer #defines of test/BoardFacts.h and
firmware-test/common/Sideband.h, the rows of its constant tables (the pads'
places), and the field offsets that include/SiliconContext.h pins with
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


def table_rows(path, name, width):
    """The rows of the constant table `name` of a header, each a tuple of
    `width` integers; comments are skipped."""
    text = open(path, encoding="utf-8").read()
    match = re.search(_TABLE % re.escape(name), text, re.DOTALL)
    if match is None:
        raise ValueError("%s: no table %s" % (path, name))
    body = re.sub(r"//[^\n]*", "", match.group(1))
    rows = []
    for row in _ROW.findall(body):
        values = [int(_INTEGER.sub(r"\1", v).strip(), 0) for v in row.split(",") if v.strip()]
        if len(values) != width:
            raise ValueError("%s: a row of %s has %d values, not %d: {%s}"
                             % (path, name, len(values), width, row.strip()))
        rows.append(tuple(values))
    return rows


def pad_places():
    """Every pad the modules read, with its sideband place, as the board
    facts list them: the board strap first, then the setup straps in the
    order of their bits."""
    return [PadPlace(*row) for row in table_rows(BOARD_FACTS, "kBoardPadPlaces", 4)]


def board():
    """The board's pad places and the firmware tests' sideband window,
    mailbox and scenario flags."""
    return defines(BOARD_FACTS, SIDEBAND)
