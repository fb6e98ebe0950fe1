"""Joins the compile_commands.json of every build tree into one."""
import glob
import json
import os
import sys


def main(build):
    entries = []
    for path in sorted(glob.glob(os.path.join(build, "*", "compile_commands.json"))):
        entries.extend(json.load(open(path)))
    json.dump(entries, sys.stdout, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
