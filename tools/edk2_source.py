"""The EDK II source tree every build compiles against: Debian's edk2 source
package of the installed ovmf's version, fetched once into the cache
(TARNEL_EDK2_CACHE, else $XDG_CACHE_HOME/tarnel-edk2, else
~/.cache/tarnel-edk2) and unpacked there, outside the clone. The module code
takes its UEFI and PI definitions from the tree's MdePkg; tools/edk2_build.py
builds OVMF from the same tree.

  tools/run edk2_source      prints the tree's path (fetching it first if
                             it is not there yet); on a failure the step's
                             first error line goes to stderr, exit 1

apt-get runs with a configuration of its own kept in the cache (deb-src
lines, lists and archives there); the machine's own configuration is not
touched. Needs the ovmf package (its version names the source) and
dpkg-dev (dpkg-source)."""
import fcntl
import os
import re
import shutil
import subprocess
import sys


class StepError(Exception):
    """A step failed: its name and the first error line of its tool."""

    def __init__(self, step, line):
        super().__init__(f"{step}: {line}")
        self.step, self.line = step, line


def cache_dir():
    if os.environ.get("TARNEL_EDK2_CACHE"):
        return os.environ["TARNEL_EDK2_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tarnel-edk2")


# The lines of a tool's output that say what went wrong, most telling first.
ERROR_PATTERNS = [r"\berror\b.*:|: error\b|\bError\b|\bERROR\b", r"^(E: |Err:)", r"\bfailed\b|\bFAILED\b",
                  r"\bnot found\b|No such file|cannot|Cannot|Unable|unable"]


def first_error(text):
    """The first line matching the most telling pattern, with the indented
    line after it when the tool continues its message there."""
    lines = text.splitlines()
    for pattern in ERROR_PATTERNS:
        for number, line in enumerate(lines):
            if line.strip() and re.search(pattern, line):
                message = line.strip().lstrip(": ")
                after = lines[number + 1] if number + 1 < len(lines) else ""
                if after[:1] in (" ", "\t") and after.strip():
                    message += " " + after.strip()
                return message
    lines = [line.strip() for line in lines if line.strip()]
    return lines[-1] if lines else "(no output)"


def run_step(step, command, log, **kwargs):
    """Runs one tool of a step, its output appended to log; a non-zero exit
    raises StepError with the first error line."""
    with open(log, "a") as out:
        out.write("$ " + " ".join(command) + "\n")
        out.flush()
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              errors="replace", **kwargs)
        out.write(done.stdout)
    if done.returncode != 0:
        raise StepError(step, first_error(done.stdout) + f" (exit {done.returncode}; log {log})")
    return done.stdout


def ovmf_version():
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "ovmf"], capture_output=True,
                          text=True)
    if done.returncode != 0 or not done.stdout:
        raise StepError("source", "the ovmf package is not installed; its version names the "
                        "edk2 source to build")
    return done.stdout


# ---- source ----

# deb-src of the archive the machine's ovmf came from, with its keyring.
SOURCES = """\
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""


def private_apt(cache):
    """apt-get's options for a configuration of its own under the cache."""
    apt = os.path.join(cache, "apt")
    for sub in ("sources.list.d", "lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(apt, sub), exist_ok=True)
    sources = os.path.join(apt, "sources.list.d", "debian-src.sources")
    with open(sources, "w") as out:
        out.write(SOURCES)
    empty_list = os.path.join(apt, "sources.list")
    open(empty_list, "w").close()
    return ["-o", "Dir::Etc::SourceList=" + empty_list,
            "-o", "Dir::Etc::SourceParts=" + os.path.join(apt, "sources.list.d"),
            "-o", "Dir::State::Lists=" + os.path.join(apt, "lists"),
            "-o", "Dir::Cache=" + os.path.join(apt, "cache"),
            "-o", "APT::Sandbox::User=root"]


def fetch_source(cache, version, log):
    """The unpacked edk2 tree of `version`, fetched once."""
    tree = os.path.join(cache, "edk2-" + version)
    if os.path.exists(os.path.join(tree, ".tarnel-complete")):
        return tree, "cached"
    options = private_apt(cache)
    downloads = os.path.join(cache, "download")
    shutil.rmtree(downloads, ignore_errors=True)
    os.makedirs(downloads)
    # apt-get update warns and goes on when an index cannot be fetched.
    update = run_step("source", ["apt-get", "-q", *options, "update"], log)
    if re.search(r"^(Err:|W: Failed to fetch|E: )", update, re.M):
        raise StepError("source", first_error("\n".join(
            line for line in update.splitlines() if not line.startswith(("Get:", "Hit:", "Ign:")))))
    run_step("source", ["apt-get", "-q", *options, "source", "--download-only",
                        "edk2=" + version], log, cwd=downloads)
    dsc = [name for name in os.listdir(downloads) if name.endswith(".dsc")]
    if len(dsc) != 1:
        raise StepError("source", f"apt-get source left {len(dsc)} .dsc files in {downloads}")
    shutil.rmtree(tree, ignore_errors=True)
    run_step("source", ["dpkg-source", "--no-check", "--no-copy", "-x", dsc[0], tree], log, cwd=downloads)
    open(os.path.join(tree, ".tarnel-complete"), "w").close()
    shutil.rmtree(downloads)
    return tree, "fetched and unpacked"



def source_tree(cache):
    """The unpacked tree, fetched on first use; one fetch at a time in the
    shared cache. The log of apt-get and dpkg-source goes to source.log."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        log = os.path.join(cache, "source.log")
        open(log, "w").close()
        tree, _ = fetch_source(cache, ovmf_version(), log)
    return tree


def main():
    try:
        print(source_tree(cache_dir()))
    except (StepError, OSError) as error:
        print(f"edk2_source: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
