"""The board facts the Python side shares with the C++ test worlds, read from
the headers that define them: the integer #defines of test/BoardFacts.h and
firmware-test/common/Sideband.h, and the field offsets that
include/SiliconContext.h pins with static_assert. Nothing here is typed in a
second time."""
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


def board():
    """The board's pad places and the firmware tests' sideband window,
    mailbox and scenario flags."""
    return defines(BOARD_FACTS, SIDEBAND)
