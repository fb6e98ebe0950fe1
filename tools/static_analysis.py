"""Static analysis of the module code in every build tree that compiles it:
clang-tidy (with the clang static analyzer's checks, configured in
.clang-tidy) and cppcheck (configured in tools/cppcheck-suppressions.txt and
by inline comments). Each tool runs over each tree's compile commands,
narrowed to the module sources, so the firmware flags and both host widths
are all seen.

Prints every finding, one line per tool and tree, and a final
'N passed, N failed' line; exits non-zero on any finding.
  tools/run static_analysis <build-dir> <jobs> <tree>...

clang-tidy's clean results are cached, as ccache caches compiles, in
<build-dir>/analysis/<tree>/tidy-cache/ (see TidyCache.key); a source with a
finding or a failure is analysed again every time. Remove the directory to
start over.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from tools import ROOT
from tools.digests import file_digest, program_identity
from tools.check_layers import MAY_USE

# The directories whose sources go into the two images: the layers.
MODULE_DIRS = tuple(MAY_USE)
FINDING = re.compile(r"^(\S+?):(\d+):(\d+:)? (warning|error|style|performance|portability): ")
CPPCHECK_TEMPLATE = "{file}:{line}:{column}: {severity}: {message} [{id}]"


# How clang-tidy is run; part of every cache key.
TIDY_ARGUMENTS = ["--quiet"]
# How long a clang-tidy cache entry stays unused.
CACHE_DAYS = 14


def module_commands(build, tree):
    """The tree's compile commands for module sources, one per source (the
    firmware trees compile each source twice: image and symbol file).
    Returns the directory of the narrowed database and {source: entry}."""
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
    return directory, {os.path.join(ROOT, name): chosen[name] for name in sorted(chosen)}


def findings(output):
    return [line for line in output.splitlines() if FINDING.match(line)]


def run(command):
    result = subprocess.run(command, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    return result.returncode, result.stdout


def arguments(entry):
    return entry.get("arguments") or shlex.split(entry["command"])


# clang-scan-deps comes with clang-tidy (Debian's clang-tidy-14 depends on
# clang-tools-14), of the same clang.
SCAN_DEPS = next((name for name in ("clang-scan-deps", "clang-scan-deps-14")
                  if shutil.which(name)), "clang-scan-deps")


def files_read(directory, jobs):
    """{source: paths of every file the preprocessor reads for it (the
    source first)} for the sources of the compile database in the
    directory. A source the preprocessor refuses has none; clang-tidy then
    runs, and fails."""
    result = subprocess.run([SCAN_DEPS, "--mode=preprocess", f"-j={jobs}", "--compilation-database="
                             + os.path.join(directory, "compile_commands.json")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    files = {}
    # Make's syntax, one rule per source: 'target: source header \<newline>
    # header ...', a space in a name escaped.
    for rule in result.stdout.replace("\\\n", " ").splitlines():
        names = re.findall(r"(?:\\.|[^\s\\])+", rule.split(":", 1)[1]) if ":" in rule else []
        paths = [re.sub(r"\\(.)", r"\1", name) for name in names]
        if paths:
            files[os.path.abspath(paths[0])] = paths  # absolute, as the database's
    return files


class TidyCache:
    """Clean clang-tidy results by key, one small file per key, in the
    directory."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.configs = {}
        self.contents = {}

    def config_files(self, directory):
        """Every .clang-tidy from the directory up to /: clang-tidy uses the
        nearest, and one with InheritParentConfig those above it too."""
        if directory not in self.configs:
            path = os.path.join(directory, ".clang-tidy")
            own = [path] if os.path.isfile(path) else []
            parent = os.path.dirname(directory)
            self.configs[directory] = own + (self.config_files(parent)
                                             if parent != directory else [])
        return self.configs[directory]

    def content(self, path):
        """The file's digest, read once per run: the sources share headers."""
        if path not in self.contents:
            self.contents[path] = file_digest(path).digest()
        return self.contents[path]

    def keys(self, entries, directory, jobs):
        """{source: key, None for a source the preprocessor refuses} for
        the entries of the compile database in the directory."""
        files = files_read(directory, jobs)
        return {source: self.key(entry, files[source]) if source in files else None
                for source, entry in entries.items()}

    def key(self, entry, paths):
        """The digest over what decides clang-tidy's result for the entry's
        source: clang-tidy and how it runs, the compile command, and every
        file the preprocessor reads for it, each by path and raw bytes.
        The preprocessor's output is a function of these (with the
        compiler's identity), so they stand for it, and more: its output
        has no comments, and NOLINT comments in the source and its headers
        decide what is reported. The paths count: the header filter goes
        by path, and a header newly found earlier on the include path, or
        by __has_include, changes the list. clang-scan-deps gives the list
        in one run per tree, where `clang++ -E` costs a third of clang-tidy
        per source. The .clang-tidy files of every directory read from, and
        up, are in because clang-tidy looks for its configuration from the
        source upwards."""
        digest = hashlib.sha256()

        def part(name, data):
            data = data if isinstance(data, bytes) else data.encode()
            digest.update(b"%s %d\n" % (name.encode(), len(data)))
            digest.update(data)

        part("clang-tidy", program_identity("clang-tidy"))
        part("tidy arguments", json.dumps(TIDY_ARGUMENTS))
        part("compiler", program_identity(arguments(entry)[0]))
        part("command", json.dumps([entry["directory"], entry["file"], arguments(entry)]))
        paths = [os.path.join(entry["directory"], path) for path in paths]
        configs = sorted({config for path in paths for config in
                          self.config_files(os.path.dirname(os.path.abspath(path)))})
        for path in paths + configs:
            part(path, self.content(path))
        return digest.hexdigest()

    def path(self, key):
        return os.path.join(self.directory, key)

    def clean(self, key):
        """Whether the key has a clean result; marks it used."""
        try:
            os.utime(self.path(key))
            return True
        except FileNotFoundError:
            return False

    def store(self, key, source):
        with tempfile.NamedTemporaryFile("w", dir=self.directory, delete=False) as f:
            f.write(source + "\n")
        os.replace(f.name, self.path(key))

    def prune(self):
        """Removes the entries not used for CACHE_DAYS (other branches',
        sources since changed)."""
        old = time.time() - CACHE_DAYS * 86400
        for name in os.listdir(self.directory):
            path = os.path.join(self.directory, name)
            if os.path.getmtime(path) < old:
                os.remove(path)


def clang_tidy(directory, source, key=None, cache=None):
    """Findings of clang-tidy on the source, and whether the clean result
    came from the cache (by the source's key). Only a clean result is
    cached."""
    if key and cache.clean(key):
        return [], True
    status, output = run(["clang-tidy", "-p", directory] + TIDY_ARGUMENTS + [source])
    found = findings(output)
    if status != 0 and not found:
        # A source that does not compile for the tool is a failure too.
        found = [f"{source}: clang-tidy failed:\n{output}"]
    if key and status == 0 and not found:
        cache.store(key, source)
    return found, False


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
    runs = []  # (tool, tree, findings, seconds, sources, note)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for tree in trees:
            directory, entries = module_commands(build, tree)
            cache = TidyCache(os.path.join(directory, "tidy-cache"))
            begun = time.monotonic()
            found, cached = [], 0
            keys = cache.keys(entries, directory, jobs)
            for result, hit in pool.map(
                    lambda source: clang_tidy(directory, source, keys[source], cache), entries):
                found.extend(result)
                cached += hit
            cache.prune()
            runs.append(("clang-tidy", tree, found, time.monotonic() - begun, len(entries),
                         f"  ({cached} cached)"))
            begun = time.monotonic()
            runs.append(("cppcheck", tree, cppcheck(directory, jobs), time.monotonic() - begun,
                         len(entries), ""))
    failed = 0
    for tool, tree, found, seconds, count, note in runs:
        unique = sorted(set(found))
        result = "ok" if not unique else f"{len(unique)} findings"
        print(f"{tool:10} {tree:8} {count:3} sources {seconds:5.1f}s  {result}{note}")
        for line in unique:
            print(f"  {os.path.relpath(line, ROOT) if line.startswith('/') else line}")
        failed += 1 if unique else 0
    print(f"static-analysis: {time.monotonic() - start:.1f}s in all")
    print(f"{len(runs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
