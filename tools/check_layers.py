#!/usr/bin/env python3
"""The module code's layers point only down.

  check_layers.py [ROOT]   exit 1 naming every #include that reaches a layer
                           its file may not use, or that names no file

Each folder of module code may include from the folders listed for it and
from nothing else: the shared definitions lie at the bottom, the two modules
at the top, and the PEI and DXE modules never see each other's code.
"""
import os
import re
import sys

# Folder: the folders its sources may include from (itself always allowed).
MAY_USE = {
    "include": [],
    "compiler_runtime": ["include"],
    "hw": ["include"],
    "platform": ["include", "hw"],
    "register_access": ["include", "hw", "platform"],
    "pch": ["include", "hw"],
    "pei": ["include", "hw", "platform", "register_access", "pch"],
    "dxe": ["include", "hw", "platform", "pch"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def layer_of(root, path):
    return os.path.relpath(path, root).split(os.sep)[0]


def resolve(root, source, name):
    """The file a quoted include names, searched as the builds search it:
    beside the source, then the tree's root, then include/."""
    for base in (os.path.dirname(source), root, os.path.join(root, "include")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def check(root):
    faults = []
    for layer, allowed in MAY_USE.items():
        for directory, _, files in os.walk(os.path.join(root, layer)):
            for file in sorted(files):
                if not file.endswith((".cpp", ".h")):
                    continue
                source = os.path.join(directory, file)
                text = open(source, encoding="utf-8").read()
                for match in INCLUDE.finditer(text):
                    line = text.count("\n", 0, match.start()) + 1
                    where = f"{os.path.relpath(source, root)}:{line}"
                    target = resolve(root, source, match.group(1))
                    if target is None:
                        faults.append(f'{where}: "{match.group(1)}" names no file')
                        continue
                    used = layer_of(root, target)
                    if used != layer and used not in allowed:
                        faults.append(f'{where}: {layer}/ includes "{match.group(1)}" from '
                                      f"{used}/, which lies above it or beside it")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    missing = [layer for layer in MAY_USE if not os.path.isdir(os.path.join(root, layer))]
    if missing:
        print("check_layers: no folder " + ", ".join(missing))
        return 1
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the layers")
        return 1
    print(f"check_layers: every include of {', '.join(MAY_USE)} points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
