"""Static analysis of the module code in every build tree that compiles it:
clang-tidy (with the clang static analyzer's checks, configured in
.clang-tidy) and cppcheck (configured in tools/cppcheck-suppressions.txt and
by inline comments). Each tool runs over each tree's compile commands,
narrowed to the module sources, so the firmware flags and both host widths
are all seen.

Prints every finding, one line per tool and tree, and a final
'N passed, N failed' line; exits non-zero on any finding.
  tools/run static_analysis <build-dir> <jobs> <tree>...
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

from tools import ROOT
from tools.check_layers import MAY_USE

# The directories whose sources go into the two images: the layers.
MODULE_DIRS = tuple(MAY_USE)
FINDING = re.compile(r"^(\S+?):(\d+):(\d+:)? (warning|error|style|performance|portability): ")
CPPCHECK_TEMPLATE = "{file}:{line}:{column}: {severity}: {message} [{id}]"


def module_commands(build, tree):
    """The tree's compile commands for module sources, one per source (the
    firmware trees compile each source twice: image and symbol file)."""
    path = os.path.join(build, tree, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit(f"static-analysis: {path} is missing; build the {tree} tree first")
    chosen = {}
    for entry in json.load(open(path)):
        relative = os.path.relpath(entry["file"], ROOT)
        if relative.split(os.sep)[0] in MODULE_DIRS and relative not in chosen:
            chosen[relative] = entry
    directory = os.path.join(build, "analysis", tree)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "compile_commands.json"), "w") as out:
        json.dump([chosen[name] for name in sorted(chosen)], out, indent=1)
    return directory, sorted(chosen)


def findings(output):
    return [line for line in output.splitlines() if FINDING.match(line)]


def run(command):
    result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    return result.returncode, result.stdout


def clang_tidy(directory, source):
    status, output = run(["clang-tidy", "-p", directory, "--quiet", source])
    found = findings(output)
    if status != 0 and not found:
        # A source that does not compile for the tool is a failure too.
        found = [f"{source}: clang-tidy failed:\n{output}"]
    return found


def cppcheck(directory, jobs):
    status, output = run([
        "cppcheck", f"--project={directory}/compile_commands.json", "--quiet", f"-j{jobs}",
        "--enable=warning,style,performance,portability", "--inline-suppr",
        f"--suppressions-list={ROOT}/tools/cppcheck-suppressions.txt",
        f"--cppcheck-build-dir={directory}", f"--template={CPPCHECK_TEMPLATE}",
        "--error-exitcode=1"])
    found = findings(output)
    if status != 0 and not found:
        found = [f"cppcheck failed:\n{output}"]
    return found


def main():
    build, jobs, trees = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    start = time.monotonic()
    runs = []  # (tool, tree, findings, seconds)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for tree in trees:
            directory, sources = module_commands(build, tree)
            begun = time.monotonic()
            found = []
            for result in pool.map(lambda source: clang_tidy(directory, source), sources):
                found.extend(result)
            runs.append(("clang-tidy", tree, found, time.monotonic() - begun, len(sources)))
            begun = time.monotonic()
            runs.append(("cppcheck", tree, cppcheck(directory, jobs), time.monotonic() - begun,
                         len(sources)))
    failed = 0
    for tool, tree, found, seconds, count in runs:
        unique = sorted(set(found))
        result = "ok" if not unique else f"{len(unique)} findings"
        print(f"{tool:10} {tree:8} {count:3} sources {seconds:5.1f}s  {result}")
        for line in unique:
            print(f"  {os.path.relpath(line, ROOT) if line.startswith('/') else line}")
        failed += 1 if unique else 0
    print(f"static-analysis: {time.monotonic() - start:.1f}s in all")
    print(f"{len(runs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
