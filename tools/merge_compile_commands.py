"""Joins the compile_commands.json of every build tree into one."""
import glob
import json
import os
import sys

entries = []
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*", "compile_commands.json"))):
    entries.extend(json.load(open(path)))
json.dump(entries, sys.stdout, indent=1)
