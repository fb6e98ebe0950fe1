"""Builds the board's flash image the way an integrator does: OVMF's IA32 PEI
+ x64 DXE platform from Debian's edk2 source, with EDK II's own build tools,
both modules and the firmware-test modules listed in the flash description
as binary INFs. Then checks what EDK II made of them.

Steps, each cached under the cache directory (TARNEL_EDK2_CACHE, else
$XDG_CACHE_HOME/tarnel-edk2, else ~/.cache/tarnel-edk2), outside the clone so
that every clone on the machine reuses it:

  source     Debian's edk2 source package of the installed ovmf's version,
             fetched and unpacked by tools/edk2_source.py (the tree whose
             MdePkg the builds compile against, so usually already there).
  basetools  EDK II's C tools (make -C BaseTools).
  platform   build -p OvmfPkg/OvmfPkgIa32X64.dsc, DSC unchanged, with a copy
             of OVMF's FDF changed only by the lines tools/make_inf.py gives
             (the ones the INF comments and docs/integration.md show). The
             INF, .efi and .depex of each module are copied unmodified into
             the workspace. A rebuild after a change of those runs only the
             flash image step; nothing changed, nothing runs.
  checks     each module's .ffs as GenFds wrote it against ours, byte for
             byte; the PEI image GenFv placed against our .efi rebased to
             that address.

The flash image, the FDF used and where the PEI image lies go to
build/edk2/ (image.json), for the firmware-test machines that boot it.
A failing step is named with the first error line of its tool. Ends with
'N passed, N failed'."""
import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import sys
import time

from tools import ROOT, fwformat, make_inf, report_checks
from tools.edk2_source import StepError, cache_dir, fetch_source, ovmf_version, run_step

# The platform as the integrator builds it. NETWORK_ENABLE=FALSE does not
# build in this release; the shell and network stack are left out to keep
# the build short, and nothing here needs SMM or a TPM.
DSC = "OvmfPkg/OvmfPkgIa32X64.dsc"
FDF = "OvmfPkg/OvmfPkgIa32X64.fdf"
OUTPUT = "Build/Ovmf3264/DEBUG_GCC5"
BUILD_OPTIONS = ["-a", "IA32", "-a", "X64", "-t", "GCC5", "-b", "DEBUG", "-p", DSC,
                 "-D", "NETWORK_ISCSI_ENABLE=FALSE", "-D", "BUILD_SHELL=FALSE",
                 "-D", "SECURE_BOOT_ENABLE=FALSE", "-D", "TPM2_ENABLE=FALSE",
                 "-D", "SMM_REQUIRE=FALSE"]

# The modules as the integrator receives them: (build-relative directory,
# name, kind). The firmware-test modules stand beside the board's, as in
# the one-image machines, and go first in each list.
MODULES = [
    ("firmware-test", "FirmwareTestPei", "peim"),
    ("firmware", "TarnelPeiDriver", "peim"),
    ("firmware-test", "FirmwareTestDxe", "driver"),
    ("firmware", "TarnelDxeDriver", "driver"),
]
# The workspace directory the module directories lie in.
MODULE_ROOT = "Tarnel"


# ---- basetools ----

def build_basetools(tree, jobs, log):
    stamp = os.path.join(tree, "BaseTools", ".tarnel-complete")
    if os.path.exists(stamp):
        return "cached"
    # The C tools alone; BaseTools' own tests are not ours to run.
    run_step("basetools", ["make", "-C", os.path.join(tree, "BaseTools", "Source", "C"),
                           "-j", str(jobs)], log)
    open(stamp, "w").close()
    return "built"


# ---- platform ----

def section_end(lines, header):
    """The index just past the last INF or !include line of FDF section
    `header`: where lines added to that volume go."""
    start = next((i for i, line in enumerate(lines) if line.strip() == header), None)
    if start is None:
        raise StepError("platform", f"OVMF's FDF has no {header} section")
    end = start + 1
    for i in range(start + 1, len(lines)):
        if lines[i].startswith("["):
            break
        if lines[i].strip().startswith(("INF", "!include", "!endif", "FILE")):
            end = i + 1
    return end


def module_directory(name):
    return f"{MODULE_ROOT}/{name}"


def flash_description(ovmf_fdf):
    """OVMF's FDF with the lines make_inf gives for each module: the INF
    lines at the end of their volume, the PEI modules also in the APRIORI
    PEI list after the PCD PEIM, the two rules at the end. Its !include
    lines are spelled from the package root, as a copy outside OvmfPkg
    needs."""
    lines = [re.sub(r"^!include\s+([^/\s]+)$", r"!include OvmfPkg/\1", line)
             for line in ovmf_fdf.splitlines()]
    pcd = "  INF  MdeModulePkg/Universal/PCD/Pei/Pcd.inf"
    apriori = next((i for i, line in enumerate(lines) if line.strip() == "APRIORI PEI {"), None)
    if apriori is None or lines[apriori + 1].rstrip() != pcd:
        raise StepError("platform", "OVMF's FDF has no APRIORI PEI list starting with the PCD PEIM")
    for kind, header in (("driver", "[FV.DXEFV]"), ("peim", "[FV.PEIFV]")):
        at = section_end(lines, header)
        added = [make_inf.inf_line(kind, f"{module_directory(name)}/{name}.inf")
                 for _, name, module_kind in MODULES if module_kind == kind]
        lines[at:at] = added
        if kind == "peim":
            lines[apriori + 2:apriori + 2] = ["  " + line for line in added]
    for kind in ("peim", "driver"):
        lines += [""] + make_inf.RULES[kind].splitlines()
    return "\n".join(lines) + "\n"


def edk2_env(tree, workspace, platform):
    env = dict(os.environ)
    env.update(WORKSPACE=workspace, PACKAGES_PATH=tree + os.pathsep + platform,
               EDK_TOOLS_PATH=os.path.join(tree, "BaseTools"),
               CONF_PATH=os.path.join(workspace, "Conf"), PYTHON_COMMAND=sys.executable,
               NASM_PREFIX="/usr/bin/", IASL_PREFIX="/usr/bin/",
               PATH=os.path.join(tree, "BaseTools", "BinWrappers", "PosixLike") + os.pathsep +
               env.get("PATH", ""))
    env.pop("PYTHONPATH", None)
    return env


def prepare_workspace(tree, cache, build):
    """The workspace (Conf, Build) and the platform directory holding the
    modules and the FDF; returns (workspace, platform, fdf path, digest of
    every input)."""
    workspace = os.path.join(cache, "workspace")
    platform = os.path.join(cache, "platform")
    conf = os.path.join(workspace, "Conf")
    os.makedirs(conf, exist_ok=True)
    for name in ("target", "tools_def", "build_rule"):
        target = os.path.join(conf, name + ".txt")
        if not os.path.exists(target):
            shutil.copyfile(os.path.join(tree, "BaseTools", "Conf", name + ".template"), target)
    digest = hashlib.sha256(repr([tree, BUILD_OPTIONS]).encode())
    for directory, name, _ in MODULES:
        target = os.path.join(platform, module_directory(name))
        os.makedirs(target, exist_ok=True)
        for suffix in (".inf", ".efi", ".depex"):
            source = os.path.join(build, directory, name + suffix)
            if not os.path.exists(source):
                raise StepError("platform", f"{source} is missing (make firmware writes it)")
            data = open(source, "rb").read()
            digest.update(name.encode() + suffix.encode() + data)
            copy = os.path.join(target, name + suffix)
            if not os.path.exists(copy) or open(copy, "rb").read() != data:
                shutil.copyfile(source, copy)
    fdf = os.path.join(platform, MODULE_ROOT, os.path.basename(FDF))
    text = flash_description(open(os.path.join(tree, FDF)).read())
    digest.update(text.encode())
    if not os.path.exists(fdf) or open(fdf).read() != text:
        with open(fdf, "w") as out:
            out.write(text)
    return workspace, platform, fdf, digest.hexdigest()


def build_platform(tree, cache, build, jobs, log):
    """Builds the platform when an input changed: the whole of it the first
    time, afterwards only the flash images (the modules of the platform
    itself do not change). Returns (output directory, what ran)."""
    workspace, platform, fdf, digest = prepare_workspace(tree, cache, build)
    output = os.path.join(workspace, OUTPUT)
    stamp_path = os.path.join(workspace, "tarnel-build.json")
    stamp = json.load(open(stamp_path)) if os.path.exists(stamp_path) else {}
    built = stamp.get("options") == [tree] + BUILD_OPTIONS
    if built and stamp.get("inputs") == digest and os.path.exists(os.path.join(output, "FV", "OVMF.fd")):
        return output, fdf, "unchanged"
    command = ["build", *BUILD_OPTIONS, "-f", fdf, "-n", str(jobs)] + (["fds"] if built else [])
    # A build that stops half way leaves no inputs it could be taken for.
    stamp["inputs"] = None
    with open(stamp_path, "w") as out:
        json.dump(stamp, out)
    run_step("platform", command, log, env=edk2_env(tree, workspace, platform), cwd=workspace)
    with open(stamp_path, "w") as out:
        json.dump({"options": [tree] + BUILD_OPTIONS, "inputs": digest}, out)
    return output, fdf, "flash images rebuilt" if built else "built"


# ---- checks ----

def genfds_ffs(output, guid):
    """The .ffs GenFds wrote for the file GUID."""
    ffs_dir = os.path.join(output, "FV", "Ffs")
    found = [os.path.join(ffs_dir, entry, name)
             for entry in os.listdir(ffs_dir) if entry.upper().startswith(guid.upper())
             for name in os.listdir(os.path.join(ffs_dir, entry)) if name.lower().endswith(".ffs")]
    return found


def inf_guid(path):
    match = re.search(r"^\s*FILE_GUID\s*=\s*(\S+)", open(path).read(), re.M)
    if not match:
        raise StepError("checks", f"{path}: no FILE_GUID")
    return match.group(1)


def check_ffs(output, build):
    results = []
    for directory, name, _ in MODULES:
        ours = os.path.join(build, directory, name + ".ffs")
        found = genfds_ffs(output, inf_guid(os.path.join(build, directory, name + ".inf")))
        if len(found) != 1:
            results.append((False, f"{name}: GenFds wrote {len(found)} .ffs files for its GUID"))
            continue
        theirs, mine = open(found[0], "rb").read(), open(ours, "rb").read()
        differ = [i for i in range(min(len(theirs), len(mine))) if theirs[i] != mine[i]]
        if theirs == mine:
            results.append((True, f"{name}.ffs: GenFds's file equals ours byte for byte "
                                  f"({len(mine)} bytes)"))
        else:
            first = differ[0] if differ else min(len(theirs), len(mine))
            results.append((False, f"{name}.ffs: GenFds's file ({len(theirs)} bytes, "
                                   f"{os.path.relpath(found[0], output)}) differs from ours "
                                   f"({len(mine)} bytes) first at offset 0x{first:X}"))
    return results


def volume_base(output, volume):
    """The base address GenFds gave the volume (its GenFv input file)."""
    path = os.path.join(output, "FV", volume + ".inf")
    match = re.search(r"^EFI_BASE_ADDRESS\s*=\s*(0x[0-9A-Fa-f]+)", open(path).read(), re.M)
    if not match:
        raise StepError("checks", f"{path}: no EFI_BASE_ADDRESS; the volume has no fixed address")
    return int(match.group(1), 16)


def placed_image(output, guid):
    """(address, bytes) of the PE32 image of file `guid` in the PEI volume."""
    base = volume_base(output, "PEIFV")
    volume = fwformat.Volume(open(os.path.join(output, "FV", "PEIFV.Fv"), "rb").read(), "PEIFV.Fv")
    for offset, ffs in volume.files():
        if ffs.guid != fwformat.guid_bytes(guid):
            continue
        for section_offset, kind, header, size in ffs.section_offsets():
            if kind == fwformat.SECTION_PE32:
                start = offset + section_offset + header
                return base + start, bytes(volume.data[start:offset + section_offset + size])
    raise StepError("checks", f"PEIFV.Fv: no PE32 image of file {guid}")


def loader_padding(image):
    """(start, end) of the bytes of each section's file space past its
    virtual size: GenFv loads the image before it rebases it, and its loader
    copies only a section's virtual size, so these come back zero."""
    return [(raw_offset + virtual_size, raw_offset + raw_size)
            for _, virtual_size, _, raw_size, raw_offset in image.sections
            if virtual_size < raw_size]


def check_rebase(output, build):
    """The PEI image GenFv placed against our .efi rebased to its address,
    the loader's zeroed padding aside."""
    efi = os.path.join(build, "firmware", "TarnelPeiDriver.efi")
    address, theirs = placed_image(output, inf_guid(os.path.join(build, "firmware",
                                                                 "TarnelPeiDriver.inf")))
    data = bytearray(open(efi, "rb").read())
    image = fwformat.PeImage(data, efi)
    count = image.rebase(data, address)
    zeroed = 0
    for start, end in loader_padding(image):
        zeroed += sum(1 for byte in data[start:end] if byte)
        data[start:end] = bytes(end - start)
    differ = [i for i in range(min(len(theirs), len(data))) if theirs[i] != data[i]]
    what = (f"TarnelPeiDriver's image in PEIFV at 0x{address:08X} equals our .efi rebased "
            f"there ({count} relocations; {zeroed} padding bytes past the sections' "
            f"virtual sizes zero in GenFv's)")
    if len(theirs) != len(data) or differ:
        first = differ[0] if differ else min(len(theirs), len(data))
        return [(False, f"TarnelPeiDriver's image in PEIFV at 0x{address:08X} differs from our "
                        f".efi rebased there: {len(differ)} bytes differ, first at offset "
                        f"0x{first:X}; sizes {len(theirs)} and {len(data)}")], address
    return [(True, what)], address


def check_documented_lines(build, fdf_text):
    """Every FDF line of each module's INF comment, with its directory, is a
    line of the FDF built with, in order."""
    results = []
    fdf_lines = [" ".join(line.split()) for line in fdf_text.splitlines()]
    for directory, name, _ in MODULES:
        comment = [line[1:].strip() for line in open(os.path.join(build, directory, name + ".inf"))
                   if line.startswith("#    ")]
        want = [" ".join(line.replace(make_inf.DIRECTORY, module_directory(name)).split())
                for line in comment]
        position, missing = 0, None
        for line in want:
            while position < len(fdf_lines) and fdf_lines[position] != line:
                position += 1
            if position == len(fdf_lines):
                missing = line
                break
            position += 1
        results.append((bool(want) and missing is None,
                        f"{name}.inf: the {len(want)} FDF lines of its comment are the FDF's"
                        + (f"; not found in order: {missing!r}" if missing else "")))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    cache = cache_dir()
    os.makedirs(cache, exist_ok=True)
    out_dir = os.path.join(args.build, "edk2")
    os.makedirs(out_dir, exist_ok=True)
    image_json = os.path.join(out_dir, "image.json")
    if os.path.exists(image_json):
        os.remove(image_json)
    log = os.path.join(out_dir, "build.log")
    open(log, "w").close()
    steps, checks = [], []
    # One build at a time in the shared cache.
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            began = time.monotonic()

            def took():
                nonlocal began
                now = time.monotonic()
                spent, began = now - began, now
                return f"{spent:.1f} s"
            version = ovmf_version()
            tree, what = fetch_source(cache, version, log)
            steps.append((True, f"source: edk2 {version} {what}, {os.path.relpath(tree, cache)} "
                                f"({took()})"))
            what = build_basetools(tree, args.jobs, log)
            steps.append((True, f"basetools: {what} ({took()})"))
            output, fdf, what = build_platform(tree, cache, args.build, args.jobs, log)
            steps.append((True, f"platform: {what} in {os.path.relpath(output, cache)} ({took()})"))
            fdf_text = open(fdf).read()
            with open(os.path.join(out_dir, os.path.basename(fdf)), "w") as out:
                out.write(fdf_text)
            checks += check_documented_lines(args.build, fdf_text)
            checks += check_ffs(output, args.build)
            rebase, address = check_rebase(output, args.build)
            checks += rebase
            for name in ("OVMF_CODE.fd", "OVMF_VARS.fd"):
                shutil.copyfile(os.path.join(output, "FV", name), os.path.join(out_dir, name))
            with open(image_json, "w") as out:
                json.dump({"code": os.path.join(out_dir, "OVMF_CODE.fd"),
                           "vars": os.path.join(out_dir, "OVMF_VARS.fd"),
                           "pei_image_address": address}, out, indent=1)
        except (StepError, fwformat.FormatError, OSError) as error:
            step = error.step if isinstance(error, StepError) else "checks"
            line = error.line if isinstance(error, StepError) else str(error)
            steps.append((False, f"{step}: {line}"))
    return report_checks([("EDK II build (cache " + cache + ")", steps),
                          ("EDK II's files against ours", checks)])


if __name__ == "__main__":
    sys.exit(main())
