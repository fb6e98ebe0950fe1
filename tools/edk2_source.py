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
dpkg-dev (dpkg-source).

The archive keeps only the newest point releases of a Debian release, so
the exact version of an older ovmf may be gone: then the newest point
release served of the same upstream version is taken (the same EDK II
release, Debian's fixes aside), the choice is said on stderr and remembered
in the cache (source-choice.json). No source of that upstream version at
all fails the step with the remedy.

TARNEL_OVMF_VERSION stands in for the installed ovmf's version; it is there
to show the choice for a machine with another ovmf (with a scratch
TARNEL_EDK2_CACHE) and for the tests, not for builds."""
import fcntl
import functools
import json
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
    if os.environ.get("TARNEL_OVMF_VERSION"):
        return os.environ["TARNEL_OVMF_VERSION"]
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "ovmf"], capture_output=True,
                          text=True)
    if done.returncode != 0 or not done.stdout:
        raise StepError("source", "the ovmf package is not installed; its version names the "
                        "edk2 source to build")
    return done.stdout


# ---- which source ----

def split_version(version):
    """(epoch, upstream version, Debian revision) of a Debian version."""
    epoch, _, rest = version.partition(":") if ":" in version else ("0", "", version)
    upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
    return int(epoch or 0), upstream, revision


def _order(char):
    # dpkg's order of the non-digit parts: ~ before the end, the end before
    # letters, letters before everything else.
    if char == "~":
        return -1
    return ord(char) if char.isalpha() else ord(char) + 256


def _compare_part(a, b):
    while a or b:
        text_a, text_b = re.match(r"\D*", a).group(), re.match(r"\D*", b).group()
        for i in range(max(len(text_a), len(text_b))):
            order_a = _order(text_a[i]) if i < len(text_a) else 0
            order_b = _order(text_b[i]) if i < len(text_b) else 0
            if order_a != order_b:
                return -1 if order_a < order_b else 1
        a, b = a[len(text_a):], b[len(text_b):]
        digits_a, digits_b = re.match(r"\d*", a).group(), re.match(r"\d*", b).group()
        if int(digits_a or 0) != int(digits_b or 0):
            return -1 if int(digits_a or 0) < int(digits_b or 0) else 1
        a, b = a[len(digits_a):], b[len(digits_b):]
    return 0


def compare_versions(a, b):
    """-1, 0 or 1 as Debian orders versions a and b."""
    (epoch_a, upstream_a, revision_a), (epoch_b, upstream_b, revision_b) = \
        split_version(a), split_version(b)
    if epoch_a != epoch_b:
        return -1 if epoch_a < epoch_b else 1
    return _compare_part(upstream_a, upstream_b) or _compare_part(revision_a, revision_b)


def served_versions(showsrc):
    """The versions of the edk2 source package in apt-cache showsrc's output."""
    versions = []
    for stanza in re.split(r"\n\s*\n", showsrc):
        fields = dict(re.findall(r"^(Package|Version):\s*(\S+)", stanza, re.M))
        if fields.get("Package") == "edk2" and "Version" in fields:
            versions.append(fields["Version"])
    return versions


def choose_version(installed, served):
    """The edk2 source version to fetch for ovmf `installed`, of the
    versions the archive serves, and a note when it is not the installed
    one (else None): the installed version itself when served, else the
    newest served of the same upstream version (epoch included)."""
    if installed in served:
        return installed, None
    epoch, upstream, _ = split_version(installed)
    same = [version for version in served if split_version(version)[:2] == (epoch, upstream)]
    served_list = ", ".join(sorted(served, key=functools.cmp_to_key(compare_versions))) or "none"
    if not same:
        raise StepError("source", f"Debian serves no edk2 source of release {upstream} of the "
                        f"installed ovmf {installed} (served: {served_list}); remedy: "
                        f"apt-get update && apt-get install ovmf, which brings an ovmf whose "
                        f"source is served")
    newest = max(same, key=functools.cmp_to_key(compare_versions))
    return newest, (f"edk2 {installed} (the installed ovmf's) is no longer served; taking "
                    f"{newest}, the newest point release of {upstream}")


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


def fetch_tree(cache, version, options, log):
    """Downloads and unpacks the edk2 source `version` into its tree."""
    tree = os.path.join(cache, "edk2-" + version)
    downloads = os.path.join(cache, "download")
    shutil.rmtree(downloads, ignore_errors=True)
    os.makedirs(downloads)
    run_step("source", ["apt-get", "-q", *options, "source", "--download-only",
                        "edk2=" + version], log, cwd=downloads)
    dsc = [name for name in os.listdir(downloads) if name.endswith(".dsc")]
    if len(dsc) != 1:
        raise StepError("source", f"apt-get source left {len(dsc)} .dsc files in {downloads}")
    shutil.rmtree(tree, ignore_errors=True)
    run_step("source", ["dpkg-source", "--no-check", "--no-copy", "-x", dsc[0], tree], log, cwd=downloads)
    open(os.path.join(tree, ".tarnel-complete"), "w").close()
    shutil.rmtree(downloads)
    return tree


def complete(cache, version):
    return os.path.exists(os.path.join(cache, "edk2-" + version, ".tarnel-complete"))


def fetch_source(cache, installed, log):
    """The unpacked edk2 tree for ovmf `installed`, fetched once. Returns
    (tree, its version, what ran, note: None, or why it is another version
    than the installed one)."""
    if complete(cache, installed):
        return os.path.join(cache, "edk2-" + installed), installed, "cached", None
    # A version chosen for this ovmf before, when its own was not served.
    choices_path = os.path.join(cache, "source-choice.json")
    choices = json.load(open(choices_path)) if os.path.exists(choices_path) else {}
    chosen = choices.get(installed)
    if chosen and complete(cache, chosen["version"]):
        return (os.path.join(cache, "edk2-" + chosen["version"]), chosen["version"], "cached",
                chosen["note"])
    options = private_apt(cache)
    # apt-get update warns and goes on when an index cannot be fetched.
    update = run_step("source", ["apt-get", "-q", *options, "update"], log)
    if re.search(r"^(Err:|W: Failed to fetch|E: )", update, re.M):
        raise StepError("source", first_error("\n".join(
            line for line in update.splitlines() if not line.startswith(("Get:", "Hit:", "Ign:")))))
    showsrc = run_step("source", ["apt-cache", *options, "showsrc", "edk2"], log)
    version, note = choose_version(installed, served_versions(showsrc))
    if complete(cache, version):
        tree, what = os.path.join(cache, "edk2-" + version), "cached"
    else:
        tree, what = fetch_tree(cache, version, options, log), "fetched and unpacked"
    if note:
        choices[installed] = {"version": version, "note": note}
        with open(choices_path + ".new", "w") as out:
            json.dump(choices, out, indent=1)
        os.replace(choices_path + ".new", choices_path)
    return tree, version, what, note


def source_tree(cache):
    """The unpacked tree, fetched on first use; one fetch at a time in the
    shared cache. The log of apt-get and dpkg-source goes to source.log."""
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        log = os.path.join(cache, "source.log")
        open(log, "w").close()
        tree, _, _, note = fetch_source(cache, ovmf_version(), log)
    if note:
        print(f"edk2_source: {note}", file=sys.stderr)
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
