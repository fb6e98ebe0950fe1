"""The modules' version: one line in the file VERSION at the top of the tree,
MAJOR.MINOR, which every delivered form of the modules carries.

  tools/run version                   prints it
  tools/run version --check [DIR]    checks every place that carries it
  tools/run version --update          writes it into the source package

The build takes it from VERSION: the binary INFs' VERSION_STRING, the text
of each .ffs VERSION section, the PE headers' MajorImageVersion and
MinorImageVersion (lld-link /version:). The source package TarnelPkg/ is
read by EDK II's tools, which cannot include a file, so its DEC, DSC and
INFs hold a copy; --update rewrites the copies and --check refuses a stale
one. CHANGELOG.md must have a heading `### MAJOR.MINOR` under `## Releases`
with what the release changed: `make release` bundles that entry.

The VERSION section's build number is 0 in every release: EDK II's GenFds
(2022.11) writes 0 there for a binary INF whatever its rule says, and the
.ffs an integrator's build writes must equal ours byte for byte.

--check reads a firmware directory (default build/firmware) or a release
bundle: every mismatch is one FAIL line naming the file and what to do."""
import argparse
import os
import re
import struct
import sys

from tools import ROOT, fwformat, report_checks

VERSION_FILE = "VERSION"
BUILD_NUMBER = 0
MODULES = ("TarnelPeiDriver", "TarnelDxeDriver")
CHANGELOG = "CHANGELOG.md"
RELEASES_HEADING = "## Releases"
# The source package's copies: file, the [Defines] key that holds it.
SOURCE_PACKAGE = [("TarnelPkg/TarnelPkg.dec", "PACKAGE_VERSION"),
                  ("TarnelPkg/TarnelPkg.dsc", "PLATFORM_VERSION"),
                  ("TarnelPkg/TarnelPeiDriver.inf", "VERSION_STRING"),
                  ("TarnelPkg/TarnelDxeDriver.inf", "VERSION_STRING")]
_FORMAT = re.compile(r"^(\d+)\.(\d+)$")
EDIT_REMEDY = "the version is the one line of VERSION; change it there and run tools/run version --update"


class VersionError(Exception):
    """A version that is missing, malformed or not the same everywhere."""


def parse(text, where=VERSION_FILE):
    """(major, minor) of MAJOR.MINOR, each a 16-bit number as the PE header
    stores it."""
    match = _FORMAT.match(text)
    if not match or max(int(match.group(1)), int(match.group(2))) > 0xFFFF:
        raise VersionError(f"{where}: {text!r} is not a version MAJOR.MINOR (each 0 to 65535)")
    return int(match.group(1)), int(match.group(2))


def read(root=ROOT):
    path = os.path.join(root, VERSION_FILE)
    try:
        lines = open(path, encoding="ascii").read().splitlines()
    except OSError as error:
        raise VersionError(f"{path}: {error.strerror}; the tree's top holds VERSION, "
                           f"one line MAJOR.MINOR") from error
    if len(lines) != 1:
        raise VersionError(f"{path}: {len(lines)} lines; it holds one, MAJOR.MINOR")
    parse(lines[0], path)
    return lines[0]


def module_guids(root=ROOT):
    """{module: file GUID}, as cmake/Packaging.cmake sets them."""
    text = open(os.path.join(root, "cmake", "Packaging.cmake"), encoding="utf-8").read()
    return {module: re.search(r"set\(TARNEL_" + setting + r"_FILE_GUID\s+(\S+)\)", text).group(1)
            for module, setting in zip(MODULES, ("PEI", "DXE"))}


def define(text, key):
    """The value of `key = value` in an INF, DEC or DSC [Defines], or None."""
    match = re.search(r"^\s*" + key + r"\s*=\s*(\S+)", text, re.M)
    return match.group(1) if match else None


def changelog_entry(version, path):
    """The text of the release's entry in CHANGELOG.md, its heading first."""
    lines = open(path, encoding="utf-8").read().split("\n")
    inside, entry = False, None
    for line in lines:
        if re.match(r"^#{1,2} ", line):
            inside = line.strip() == RELEASES_HEADING
            if entry is not None:
                break
        elif inside and line.startswith("### "):
            if entry is not None:
                break
            if line[4:].split()[:1] == [version]:
                entry = [line]
        elif entry is not None:
            entry.append(line)
    if entry is None:
        raise VersionError(f"{path}: no heading `### {version}` under `{RELEASES_HEADING}`: add "
                           f"one with what release {version} changed, or set VERSION to a "
                           f"released version")
    return "\n".join(entry).strip() + "\n"


def ffs_version(data, where):
    """(text, build number) of a firmware file's VERSION section."""
    ffs = fwformat.FfsFile(data, where=where)
    for offset, kind, header, size in ffs.section_offsets():
        if kind == fwformat.SECTION_VERSION:
            body = ffs.raw[offset + header:offset + size]
            text = body[2:].decode("utf-16-le", "replace").split("\0")[0]
            return text, struct.unpack_from("<H", body)[0]
    raise VersionError(f"{where}: no VERSION section")


def ffs_image(data, where):
    """The PE32 section's bytes of a firmware file."""
    ffs = fwformat.FfsFile(data, where=where)
    for offset, kind, header, size in ffs.section_offsets():
        if kind == fwformat.SECTION_PE32:
            return ffs.raw[offset + header:offset + size]
    raise VersionError(f"{where}: no PE32 section")


def image_version(data, where):
    """MajorImageVersion.MinorImageVersion of a PE image, as text."""
    header = fwformat.PeImage(data, where).pe.OPTIONAL_HEADER
    return f"{header.MajorImageVersion}.{header.MinorImageVersion}"


def check_source(version, root=ROOT):
    """[(ok, what)] for the change log and the source package's copies."""
    results = []
    try:
        changelog_entry(version, os.path.join(root, CHANGELOG))
        results.append((True, f"{CHANGELOG}: release {version} has its entry"))
    except VersionError as error:
        results.append((False, str(error)))
    for name, key in SOURCE_PACKAGE:
        path = os.path.join(root, name)
        if not os.path.exists(path):
            continue
        found = define(open(path, encoding="utf-8").read(), key)
        results.append((found == version, f"{name}: {key} {found}" + (
            "" if found == version else f", VERSION says {version}; {EDIT_REMEDY}")))
    return results


def check_modules(version, directory):
    """[(ok, what)] for each module's INF, .ffs and image in `directory`."""
    results = []
    rebuild = "build it again (make firmware, make release) so that every file is of one build"
    for module in MODULES:
        paths = {kind: os.path.join(directory, module + kind) for kind in (".inf", ".ffs", ".efi")}
        missing = [path for path in paths.values() if not os.path.exists(path)]
        if missing:
            results.append((False, f"{missing[0]}: missing; {rebuild}"))
            continue
        inf = define(open(paths[".inf"], encoding="ascii").read(), "VERSION_STRING")
        image = open(paths[".efi"], "rb").read()
        ffs = open(paths[".ffs"], "rb").read()
        try:
            text, build = ffs_version(ffs, paths[".ffs"])
            pe = image_version(image, paths[".efi"])
            inside = ffs_image(ffs, paths[".ffs"])
        except (VersionError, fwformat.FormatError) as error:
            results.append((False, f"{error}; {rebuild}"))
            continue
        results.append((inf == version, f"{paths['.inf']}: VERSION_STRING {inf}" + (
            "" if inf == version else f", VERSION says {version}; {rebuild}")))
        results.append((text == inf, f"{paths['.ffs']}: VERSION section {text!r}" + (
            "" if text == inf else f", its INF says {inf!r}: the two are of different builds; "
            f"{rebuild}")))
        results.append((build == BUILD_NUMBER, f"{paths['.ffs']}: build number {build}" + (
            "" if build == BUILD_NUMBER else f", {BUILD_NUMBER} expected (what EDK II writes); "
            f"write it with tools.make_ffs")))
        results.append((pe == version, f"{paths['.efi']}: image version {pe}" + (
            "" if pe == version else f", VERSION says {version}; {rebuild}")))
        results.append((inside == image, f"{paths['.ffs']}: PE32 section " + (
            "is the .efi byte for byte" if inside == image else
            f"differs from {module}.efi: the two are of different builds; {rebuild}")))
    return results


def update(version, root=ROOT):
    """Writes `version` into the source package's copies; returns what changed."""
    changed = []
    for name, key in SOURCE_PACKAGE:
        path = os.path.join(root, name)
        text = open(path, encoding="utf-8").read()
        new = re.sub(r"^(\s*" + key + r"\s*=\s*)\S+", lambda m: m.group(1) + version, text,
                     count=1, flags=re.M)
        if new != text:
            with open(path, "w", encoding="utf-8", newline="") as out:
                out.write(new)
            changed.append(name)
    return changed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--check", nargs="?", const=os.path.join(ROOT, "build", "firmware"),
                       metavar="DIR", help="check every copy (and the modules in DIR)")
    group.add_argument("--update", action="store_true", help="write it into TarnelPkg/")
    args = parser.parse_args()
    try:
        version = read()
    except VersionError as error:
        sys.exit(f"version: {error}")
    if args.update:
        for name in update(version):
            print(f"{name}: now {version}")
        return 0
    if args.check:
        return report_checks([(f"version {version}: change log and source package",
                               check_source(version)),
                              (f"version {version}: modules in {os.path.relpath(args.check)}",
                               check_modules(version, args.check))])
    print(version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
