"""Compiler launcher of the firmware trees: compiles with the source named
relative to the build directory, as ../../pei/X.cpp, instead of by the
absolute path CMake gives.

Microsoft's decorated names, which the images' map and symbol files carry,
name an anonymous namespace by a hash of the path the compiler was given
for the source (?A0x81B224A5@@): with absolute paths every clone at another
path would write other names there. The build directories stand at the same
place in every clone, so the relative path, and with it each name, is the
same in all of them. -ffile-prefix-map drops the relative part from the
debug information and __FILE__, as it drops the absolute one.

Usage, as CMake's CXX_COMPILER_LAUNCHER: python3 -m tools.relative_source
[LAUNCHER ...] clang++ ARGS... -c SOURCE"""
import os
import sys

from tools import ROOT


def relative(args):
    """`args` with the source after -c relative to the current directory,
    and the relative way up to the tree's top mapped away as the absolute
    one is."""
    args = list(args)
    index = args.index("-c") + 1
    if not os.path.isabs(args[index]):
        return args
    args[index] = os.path.relpath(args[index], os.getcwd())
    up = os.path.relpath(ROOT, os.getcwd())
    if up != ".":
        args.insert(index - 1, f"-ffile-prefix-map={up}/=")
    return args


def main(argv):
    os.execvp(argv[1], relative(argv[1:]))


if __name__ == "__main__":
    main(sys.argv)
