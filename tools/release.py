"""Writes and verifies the release bundle an integrator takes.

  tools/run release [--firmware DIR] [--output DIR]   write the bundle
  tools/run release --verify BUNDLE                   check a bundle

The bundle of version V (VERSION) is a directory tarnel-firmware-V/ and
its archive tarnel-firmware-V.tar.gz, both in --output (default
build/release/): each module's image (.efi), firmware file (.ffs),
dependency expression (.depex), binary INF (.inf), map (.map) and symbol
file (.debug, .debug.levels), the integration page (integration.md) and
what the platform owes the modules (contract.md), the change log entry of V (CHANGES.md) and SHA256SUMS, which `sha256sum -c
SHA256SUMS` accepts in the directory. The archive is the same bytes
wherever and whenever it is written from the same tree: entries sorted,
times 0, owner root, fixed modes, gzip without name or time (as gzip -n).

Writing refuses, and writes nothing, when any copy of the version differs
(tools/version.py) or CHANGELOG.md has no entry for it. --verify takes the
directory or the archive and refuses a file whose checksum fails, a file
missing from SHA256SUMS or listed and absent, and modules whose versions
differ from the bundle's; each message names the file and what to do."""
import argparse
import gzip
import io
import os
import re
import shutil
import sys
import tarfile
import tempfile

from tools import ROOT, version as versions
from tools.digests import file_digest

MODULE_FILES = (".efi", ".ffs", ".depex", ".inf", ".map", ".debug", ".debug.levels")
# The pages an integrator needs with only the bundle in hand.
PAGES = ("docs/integration.md", "docs/contract.md")
CHANGES = "CHANGES.md"
SUMS = "SHA256SUMS"
PREFIX = "tarnel-firmware-"
REFETCH = "fetch the bundle again from the release, or write it again with make release"


class ReleaseError(Exception):
    """A bundle that cannot be written or trusted; the message says why."""


def bundle_name(version):
    return PREFIX + version


def sha256(path):
    return file_digest(path).hexdigest()


def write_sums(directory):
    names = sorted(name for name in os.listdir(directory) if name != SUMS)
    with open(os.path.join(directory, SUMS), "w", encoding="ascii", newline="\n") as out:
        for name in names:
            out.write(f"{sha256(os.path.join(directory, name))}  {name}\n")


def archive(directory, path):
    """The directory as a .tar.gz whose bytes depend on the files alone."""
    top = os.path.basename(directory)
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        def entry(name, kind, mode, size=0):
            info = tarfile.TarInfo(name)
            info.type, info.mode, info.size = kind, mode, size
            info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "root", "root"
            return info
        tar.addfile(entry(top, tarfile.DIRTYPE, 0o755))
        for name in sorted(os.listdir(directory)):
            content = open(os.path.join(directory, name), "rb").read()
            tar.addfile(entry(f"{top}/{name}", tarfile.REGTYPE, 0o644, len(content)),
                        io.BytesIO(content))
    temporary = path + ".tmp"
    with open(temporary, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as out:
            out.write(data.getvalue())
    os.replace(temporary, path)


def make(firmware, output, root=ROOT):
    """Writes the bundle; returns (directory, archive)."""
    version = versions.read(root)
    failures = [what for ok, what in versions.check_source(version, root)
                + versions.check_modules(version, firmware) if not ok]
    if failures:
        raise ReleaseError("release " + version + " refused:\n  " + "\n  ".join(failures))
    entry = versions.changelog_entry(version, os.path.join(root, versions.CHANGELOG))
    directory = os.path.join(output, bundle_name(version))
    os.makedirs(output, exist_ok=True)
    staging = tempfile.mkdtemp(dir=output, prefix=".staging-")
    try:
        for module in versions.MODULES:
            for kind in MODULE_FILES:
                source = os.path.join(firmware, module + kind)
                if not os.path.exists(source):
                    raise ReleaseError(f"{source}: missing; make firmware writes it (make release "
                                       f"runs it first)")
                shutil.copyfile(source, os.path.join(staging, module + kind))
        for page in PAGES:
            shutil.copyfile(os.path.join(root, page), os.path.join(staging, os.path.basename(page)))
        with open(os.path.join(staging, CHANGES), "w", encoding="utf-8", newline="\n") as out:
            out.write(entry)
        write_sums(staging)
        os.chmod(staging, 0o755)
        shutil.rmtree(directory, ignore_errors=True)
        os.replace(staging, directory)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    path = directory + ".tar.gz"
    archive(directory, path)
    return directory, path


def unpack(path, into):
    """The bundle directory of an archive, unpacked below `into`."""
    try:
        with tarfile.open(path, "r:gz") as tar:
            members = tar.getmembers()
            tops = {member.name.split("/")[0] for member in members}
            bad = [m.name for m in members if not (m.isfile() or m.isdir()) or m.name.startswith("/")
                   or ".." in m.name.split("/")]
            if len(tops) != 1 or bad:
                raise ReleaseError(f"{path}: not one bundle directory of plain files; {REFETCH}")
            tar.extractall(into)
    except (tarfile.TarError, OSError, EOFError) as error:
        raise ReleaseError(f"{path}: not a readable .tar.gz ({error}); {REFETCH}") from error
    return os.path.join(into, tops.pop())


def verify(bundle):
    """[(ok, what)] for a bundle directory."""
    results = []
    name = os.path.basename(os.path.normpath(bundle))
    sums = os.path.join(bundle, SUMS)
    if not os.path.exists(sums):
        return [(False, f"{sums}: missing, nothing to check the files against; {REFETCH}")]
    listed = {}
    for number, line in enumerate(open(sums, encoding="ascii", errors="replace"), 1):
        match = re.match(r"^([0-9a-f]{64}) [ *]([^/\s]+)$", line.rstrip("\n"))
        if not match:
            results.append((False, f"{sums}:{number}: not a line `HASH  FILE`; {REFETCH}"))
            continue
        listed[match.group(2)] = match.group(1)
    present = set(os.listdir(bundle)) - {SUMS}
    for file in sorted(present | set(listed)):
        path = os.path.join(bundle, file)
        if file not in listed:
            results.append((False, f"{path}: not in {SUMS}, so nothing vouches for it; {REFETCH}"))
        elif file not in present:
            results.append((False, f"{path}: listed in {SUMS} but missing; {REFETCH}"))
        elif sha256(path) != listed[file]:
            results.append((False, f"{path}: SHA-256 differs from {SUMS}: the file changed after "
                                   f"the release; {REFETCH}"))
        else:
            results.append((True, f"{path}: SHA-256 as {SUMS} says"))
    if not name.startswith(PREFIX):
        results.append((False, f"{bundle}: not a bundle directory {PREFIX}MAJOR.MINOR; {REFETCH}"))
        return results
    version = name[len(PREFIX):]
    try:
        versions.parse(version, bundle)
        entry = open(os.path.join(bundle, CHANGES), encoding="utf-8").readline().split()
        results.append((entry[1:2] == [version], f"{os.path.join(bundle, CHANGES)}: the entry of "
                        f"{' '.join(entry[1:2]) or 'no version'}" + (
                            "" if entry[1:2] == [version] else f", the bundle is {version}; {REFETCH}")))
    except (versions.VersionError, OSError) as error:
        results.append((False, f"{error}; {REFETCH}"))
    results += versions.check_modules(version, bundle)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--firmware", default=os.path.relpath(os.path.join(ROOT, "build", "firmware")),
                        help="where make firmware wrote the modules")
    parser.add_argument("--output", default=os.path.relpath(os.path.join(ROOT, "build", "release")))
    parser.add_argument("--verify", metavar="BUNDLE", help="a bundle directory or .tar.gz")
    args = parser.parse_args()
    try:
        if args.verify:
            with tempfile.TemporaryDirectory() as work:
                bundle = label = os.path.normpath(args.verify)
                if os.path.isfile(bundle):
                    bundle = unpack(bundle, work)
                    # Files named as they lie in the archive.
                    label = f"{args.verify}:{os.path.basename(bundle)}"
                elif not os.path.isdir(bundle):
                    raise ReleaseError(f"{bundle}: no such bundle (a directory "
                                       f"{PREFIX}MAJOR.MINOR or its .tar.gz)")
                results = [(ok, what.replace(bundle, label)) for ok, what in verify(bundle)]
            for ok, what in results:
                print(("PASS " if ok else "FAIL ") + what)
            failed = sum(not ok for ok, _ in results)
            print(f"{len(results) - failed} passed, {failed} failed")
            if failed:
                sys.exit(f"release: {args.verify} cannot be trusted: {failed} check(s) failed")
            return 0
        directory, path = make(args.firmware, args.output)
    except (ReleaseError, versions.VersionError) as error:
        sys.exit(f"release: {error}")
    print(f"{directory}/: {len(os.listdir(directory))} files")
    print(f"{path}: {os.path.getsize(path)} bytes, SHA-256 {sha256(path)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
