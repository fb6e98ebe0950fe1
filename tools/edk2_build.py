"""Builds the board's flash image the way an integrator does: OVMF's IA32 PEI
+ x64 DXE platform from Debian's edk2 source, with EDK II's own build tools,
both modules and the firmware-test modules listed in the flash description
as binary INFs. Then checks what EDK II made of them.

Steps, each cached under the cache directory (TARNEL_EDK2_CACHE, else
$XDG_CACHE_HOME/tarnel-edk2, else ~/.cache/tarnel-edk2), outside the clone so
that every clone on the machine reuses it:

  source     Debian's edk2 source package of the installed ovmf's version
             (the newest point release of its upstream version when that
             one is no longer served), fetched and unpacked by
             tools/edk2_source.py (the tree whose MdePkg the builds compile
             against, so usually already there).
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
  package    build -p TarnelPkg/TarnelPkg.dsc (IA32 and X64): the source
             package alone, against MdePkg's libraries.
  source     the same platform as the integrator builds it from source: a
             copy of OVMF's DSC with the lines the integrator adds (both
             source INFs, the board's tokens; its own OUTPUT_DIRECTORY), a
             copy of its FDF with the source INF lines and the firmware-test
             modules as binary INFs. PACKAGES_PATH names the EDK II tree,
             the directory holding the binary modules and the tree holding
             TarnelPkg/. Runs when an input changed; EDK II's make then
             rebuilds what changed.
  checks     the source build's dependency expressions against ours, byte
             for byte; its PEI image in PEIFV (IA32, rebased where it lies,
             in APRIORI order, no data checksum on its file); its DXE image;
             the token numbers both modules were given.

The flash image, the FDF used and where the PEI image lies go to
build/edk2/ (image.json), for the firmware-test machines that boot it; the
source build's to build/edk2/source/ (also the DSC, and in image.json the
token numbers the platform's build gave the board's settings).
A failing step is named with the first error line of its tool. Ends with
'N passed, N failed'."""
import argparse
import fcntl
import hashlib
import json
import os
import re
import shutil
import struct
import sys
import tempfile
import time

import pefile

from tools import ROOT, board_facts, fwformat, image_budget, image_versions, make_inf, release, \
    report_checks
from tools import version as versions
from tools.edk2_source import StepError, cache_dir, fetch_source, ovmf_version, run_step
from tools.flash_image import pe32_of

# The platform as the integrator builds it, one set of options per
# configuration the modules are built and booted in. NETWORK_ENABLE=FALSE
# does not build in this release; iSCSI and the shell are left out to keep
# the build short, and the shell must be: Debian's patch of Shell.inf needs
# SecureBootVariableLib, which the DSC gives only with secure boot.
DSC = "OvmfPkg/OvmfPkgIa32X64.dsc"
FDF = "OvmfPkg/OvmfPkgIa32X64.fdf"
OUTPUT = "Build/Ovmf3264/DEBUG_GCC5"
BUILD_OPTIONS = ["-a", "IA32", "-a", "X64", "-t", "GCC5", "-b", "DEBUG", "-p", DSC,
                 "-D", "NETWORK_ISCSI_ENABLE=FALSE", "-D", "BUILD_SHELL=FALSE",
                 "-D", "SECURE_BOOT_ENABLE=FALSE", "-D", "TPM2_ENABLE=FALSE",
                 "-D", "SMM_REQUIRE=FALSE"]
# A shipping-like platform: RELEASE, its variables behind SMM, secure boot
# built in (and off until keys are enrolled).
RELEASE_SMM_OPTIONS = ["-a", "IA32", "-a", "X64", "-t", "GCC5", "-b", "RELEASE", "-p", DSC,
                       "-D", "NETWORK_ISCSI_ENABLE=FALSE", "-D", "BUILD_SHELL=FALSE",
                       "-D", "SECURE_BOOT_ENABLE=TRUE", "-D", "TPM2_ENABLE=FALSE",
                       "-D", "SMM_REQUIRE=TRUE"]
# (name, directory of build/edk2 its files go to, options, stamp file of the
# workspace). The DEBUG one keeps the stamp it always had, so that a cache
# filled before stays valid.
CONFIGURATIONS = [
    ("DEBUG", "", BUILD_OPTIONS, "tarnel-build.json"),
    ("RELEASE SMM secure boot", "release-smm", RELEASE_SMM_OPTIONS,
     "tarnel-build-release-smm.json"),
]


def configuration_output(options):
    """The build's output directory in the workspace: OVMF's per target."""
    return f"Build/Ovmf3264/{options[options.index('-b') + 1]}_GCC5"


def command_text(options, fdf):
    """The build command as the integrator types it: the options that pick
    the platform on the first line, then one DSC option per line, then the
    FDF (a path under an entry of PACKAGES_PATH)."""
    defines = [options[i + 1] for i, option in enumerate(options) if option == "-D"]
    rest = [option for i, option in enumerate(options)
            if option != "-D" and (i == 0 or options[i - 1] != "-D")]
    lines = ["build " + " ".join(rest) + " \\"]
    lines += [f"    -D {define} \\" for define in defines]
    lines += [f"    -f {fdf}"]
    return "\n".join(lines) + "\n"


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


def add_to_volumes(ovmf_fdf, step, added, rules):
    """OVMF's FDF with the INF lines added[kind] ("peim", "driver") at the
    end of their volume, the PEI ones also in the APRIORI PEI list after the
    PCD PEIM, and the rules of `rules` at the end. Its !include lines are
    spelled from the package root, as a copy outside OvmfPkg needs."""
    lines = [re.sub(r"^!include\s+([^/\s]+)$", r"!include OvmfPkg/\1", line)
             for line in ovmf_fdf.splitlines()]
    pcd = "  INF  MdeModulePkg/Universal/PCD/Pei/Pcd.inf"
    apriori = next((i for i, line in enumerate(lines) if line.strip() == "APRIORI PEI {"), None)
    if apriori is None or lines[apriori + 1].rstrip() != pcd:
        raise StepError(step, "OVMF's FDF has no APRIORI PEI list starting with the PCD PEIM")
    for kind, header in (("driver", "[FV.DXEFV]"), ("peim", "[FV.PEIFV]")):
        at = section_end(lines, header)
        lines[at:at] = added[kind]
        if kind == "peim":
            lines[apriori + 2:apriori + 2] = ["  " + line for line in added[kind]]
    for kind in rules:
        lines += [""] + make_inf.RULES[kind].splitlines()
    return "\n".join(lines) + "\n"


def flash_description(ovmf_fdf, modules=MODULES):
    """OVMF's FDF with the lines make_inf gives for each module and the two
    rules for binary modules."""
    added = {kind: [make_inf.inf_line(kind, f"{module_directory(name)}/{name}.inf")
                    for _, name, module_kind in modules if module_kind == kind]
             for kind in ("peim", "driver")}
    return add_to_volumes(ovmf_fdf, "platform", added, ("peim", "driver"))


def edk2_env(tree, workspace, platform):
    """The environment of a build against `tree` in `workspace`, whose Conf
    is made the tree's first."""
    workspace_conf(tree, workspace)
    env = dict(os.environ)
    env.update(WORKSPACE=workspace, PACKAGES_PATH=tree + os.pathsep + platform,
               EDK_TOOLS_PATH=os.path.join(tree, "BaseTools"),
               CONF_PATH=os.path.join(workspace, "Conf"), PYTHON_COMMAND=sys.executable,
               NASM_PREFIX="/usr/bin/", IASL_PREFIX="/usr/bin/",
               PATH=os.path.join(tree, "BaseTools", "BinWrappers", "PosixLike") + os.pathsep +
               env.get("PATH", ""))
    env.pop("PYTHONPATH", None)
    return env


def workspace_conf(tree, workspace):
    """Copies the tree's Conf templates to the workspace's Conf/*.txt where
    they differ (another tree came before); returns their texts."""
    conf = os.path.join(workspace, "Conf")
    os.makedirs(conf, exist_ok=True)
    def read(path):
        with open(path, "rb") as source:
            return source.read()

    texts = []
    for name in ("target", "tools_def", "build_rule"):
        data = read(os.path.join(tree, "BaseTools", "Conf", name + ".template"))
        target = os.path.join(conf, name + ".txt")
        if not os.path.exists(target) or read(target) != data:
            with open(target, "wb") as out:
                out.write(data)
        texts.append(data)
    return texts


def prepare_workspace(tree, cache, build, options=BUILD_OPTIONS):
    """The workspace (Conf, Build) and the platform directory holding the
    modules and the FDFs; returns (workspace, platform, fdf path, digest of
    every input, the baseline FDF's path and digest). The baseline FDF has
    the stand-ins alone, without the board's modules: what the modules add
    to each volume is measured against it."""
    workspace = os.path.join(cache, "workspace")
    platform = os.path.join(cache, "platform")
    digest = hashlib.sha256(repr([tree, options, workspace_conf(tree, workspace)]).encode())
    baseline = hashlib.sha256(digest.digest())
    for directory, name, _ in MODULES:
        target = os.path.join(platform, module_directory(name))
        os.makedirs(target, exist_ok=True)
        for suffix in (".inf", ".efi", ".depex"):
            source = os.path.join(build, directory, name + suffix)
            if not os.path.exists(source):
                raise StepError("platform", f"{source} is missing (make firmware writes it)")
            data = open(source, "rb").read()
            digest.update(name.encode() + suffix.encode() + data)
            if directory == "firmware-test":
                baseline.update(name.encode() + suffix.encode() + data)
            copy = os.path.join(target, name + suffix)
            if not os.path.exists(copy) or open(copy, "rb").read() != data:
                shutil.copyfile(source, copy)
    ovmf_fdf = open(os.path.join(tree, FDF)).read()
    fdf = os.path.join(platform, MODULE_ROOT, os.path.basename(FDF))
    text = flash_description(ovmf_fdf)
    digest.update(text.encode())
    write_if_changed(fdf, text)
    base_fdf = os.path.join(platform, MODULE_ROOT, "Baseline", os.path.basename(FDF))
    base_text = flash_description(ovmf_fdf, [entry for entry in MODULES
                                             if entry[0] == "firmware-test"])
    baseline.update(base_text.encode())
    write_if_changed(base_fdf, base_text)
    return workspace, platform, fdf, digest.hexdigest(), base_fdf, baseline.hexdigest()


FV_IMAGE_FILE = 0x0B


def volume_usage(output):
    """{volume: bytes} the built platform uses: of the PEI and the DXE volume
    up to the end of its last file, and the size of the compressed section
    that holds both in the main volume."""
    usage = {}
    for name in ("PEIFV", "DXEFV"):
        path = os.path.join(output, "FV", name + ".Fv")
        usage[name] = fwformat.Volume(open(path, "rb").read(), name).free_start()
    compact = fwformat.Volume(open(os.path.join(output, "FV", "FVMAIN_COMPACT.Fv"), "rb").read(),
                              "FVMAIN_COMPACT")
    sizes = [size for _, ffs in compact.files() if ffs.type == FV_IMAGE_FILE
             for _, kind, _, size in ffs.section_offsets()
             if kind == fwformat.SECTION_GUID_DEFINED]
    if len(sizes) != 1:
        raise StepError("checks", f"FVMAIN_COMPACT.Fv: {len(sizes)} compressed sections, not one")
    usage["compressed"] = sizes[0]
    return usage


def relative_fdf(platform, fdf):
    return os.path.relpath(fdf, platform)


def build_platform(tree, cache, build, jobs, log, options=BUILD_OPTIONS,
                   stamp_name="tarnel-build.json", step="platform"):
    """Builds the platform when an input changed: the whole of it the first
    time, afterwards only the flash images (the modules of the platform
    itself do not change). Once per set of stand-ins it builds the flash
    images from the baseline FDF first and notes what the volumes use.
    Returns (output directory, fdf, what ran, the command, the baseline's
    volume usage)."""
    workspace, platform, fdf, digest, base_fdf, base_key = prepare_workspace(
        tree, cache, build, options)
    output = os.path.join(workspace, configuration_output(options))
    stamp_path = os.path.join(workspace, stamp_name)
    stamp = json.load(open(stamp_path)) if os.path.exists(stamp_path) else {}
    built = stamp.get("options") == [tree] + options
    command = ["build", *options, "-f", relative_fdf(platform, fdf)]
    have_baseline = built and stamp.get("baseline_key") == base_key and stamp.get("baseline")
    if (have_baseline and stamp.get("inputs") == digest
            and os.path.exists(os.path.join(output, "FV", "OVMF.fd"))):
        return output, fdf, "unchanged", command, stamp["baseline"]
    # A build that stops half way leaves no inputs it could be taken for.
    stamp["inputs"] = None
    with open(stamp_path, "w") as out:
        json.dump(stamp, out)
    env = edk2_env(tree, workspace, platform)
    what = "flash images rebuilt" if built else "built"
    baseline = stamp.get("baseline") if have_baseline else None
    if not baseline:
        run_step(step, ["build", *options, "-f", relative_fdf(platform, base_fdf), "-n",
                        str(jobs)] + (["fds"] if built else []), log, env=env, cwd=workspace)
        baseline = volume_usage(output)
        built = True
        what += " (and without the modules)"
    run_step(step, command + ["-n", str(jobs), "fds"], log, env=env, cwd=workspace)
    with open(stamp_path, "w") as out:
        json.dump({"options": [tree] + options, "inputs": digest, "baseline_key": base_key,
                   "baseline": baseline}, out)
    return output, fdf, what, command, baseline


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


def volume_pe32(output, volume_name, guid):
    """(file, offset of its PE32 image in the volume, the image's bytes) of
    file `guid` in the build's volume, or None without such a file or
    image."""
    volume = fwformat.Volume(open(os.path.join(output, "FV", volume_name + ".Fv"), "rb").read(),
                             volume_name + ".Fv")
    for offset, ffs in volume.files():
        image = pe32_of(ffs) if ffs.guid == fwformat.guid_bytes(guid) else None
        if image:
            return ffs, offset + image[0], bytes(image[1])
    return None


def placed_image(output, guid):
    """(address, bytes) of the PE32 image of file `guid` in the PEI volume."""
    found = volume_pe32(output, "PEIFV", guid)
    if found is None:
        raise StepError("checks", f"PEIFV.Fv: no PE32 image of file {guid}")
    return volume_base(output, "PEIFV") + found[1], found[2]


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
    for start, end in image_versions.loader_padding(image):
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

# ---- package and source platform ----

# The standalone build of the source package.
PACKAGE_DSC = "TarnelPkg/TarnelPkg.dsc"
PACKAGE_OUTPUT = "Build/TarnelPkg/DEBUG_GCC5"
PACKAGE_OPTIONS = ["-a", "IA32", "-a", "X64", "-t", "GCC5", "-b", "DEBUG", "-p", PACKAGE_DSC]
# The integrator's platform from source: the DSC and FDF copies lie in this
# directory of the platform directory, the build output in its own
# OUTPUT_DIRECTORY of the shared workspace.
SOURCE_DIRECTORY = "TarnelSource"
SOURCE_DSC = f"{SOURCE_DIRECTORY}/{os.path.basename(DSC)}"
SOURCE_OUTPUT_DIRECTORY = "Build/Ovmf3264TarnelSource"
SOURCE_OUTPUT = SOURCE_OUTPUT_DIRECTORY + "/DEBUG_GCC5"
SOURCE_OPTIONS = [option if option != DSC else SOURCE_DSC for option in BUILD_OPTIONS]
# The source modules: name, kind, architecture; each beside the firmware-test
# module of its phase, which goes first as in the binary build.
SOURCE_MODULES = [("TarnelPeiDriver", "peim", "IA32"), ("TarnelDxeDriver", "driver", "X64")]
TEST_MODULES = [entry for entry in MODULES if entry[0] == "firmware-test"]
# What the modules are built from: the package and every directory whose
# sources or headers the INFs reach.
SOURCE_TREES = ["TarnelPkg", "include", "pei", "dxe", "pch", "platform", "hw", "register_access",
                "compiler_runtime"]
PCD_PEIM = "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"
PEI_APRIORI_FILE = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"


def source_inf(name):
    return f"TarnelPkg/{name}.inf"


def board_tokens():
    """[(PCD name, DSC value, meaning)]: the board's settings as the
    firmware-test machines need them, taken from the tests' own sources: the
    PEI test module's configuration window (firmware-test/common/Sideband.h),
    its segment table (segment 0 there, buses 0 to 0; segment 1 at base 0,
    which sends the module to the window token), and the x64 tests' LAN
    topology (firmware-test/x64/LanChecks.cpp)."""
    window = board_facts.board()["SIDEBAND_CONFIG_WINDOW"]
    lan = open(os.path.join(ROOT, "firmware-test", "x64", "LanChecks.cpp")).read()
    port = re.search(r"\bROOT_PORT_TOKEN\s*=\s*(0x[0-9A-Fa-f]+)", lan)
    maps = re.search(r"\bBUS_MAPS\[4\]\s*=\s*\{([^}]*)\}", lan)
    if not port or not maps:
        raise StepError("source", "firmware-test/x64/LanChecks.cpp: no ROOT_PORT_TOKEN or "
                        "BUS_MAPS[4] to take the LAN tokens from")
    bus_maps = [int(value.strip().rstrip("uUlL"), 16) for value in maps.group(1).split(",")]
    if len(bus_maps) != 4:
        raise StepError("source", f"firmware-test/x64/LanChecks.cpp: {len(bus_maps)} bus maps")
    entries = [(window, 0, 0, 0), (0, 1, 0, 0)]
    table = struct.pack("<II8x", 0x4746434D, 16 + 16 * len(entries)) + b"".join(
        struct.pack("<QHBBI", *entry, 0) for entry in entries)
    tokens = [("PcdTarnelPcieBase", f"0x{window:X}", "the PEI test module's configuration window"),
              ("PcdTarnelSegmentTable", "{" + ", ".join(f"0x{byte:02X}" for byte in table) + "}",
               "MCFG header, segment 0 at the window, segment 1 at base 0"),
              ("PcdTarnelLanRootPort", f"0x{int(port.group(1), 16):08X}",
               "socket 1, stack 2, bus 0 device 1 function 0")]
    tokens += [(f"PcdTarnelBusMapSocket{index}", f"0x{value:016X}", f"bus map of socket {index}")
               for index, value in enumerate(bus_maps, 1)]
    return tokens


def section_last_line(lines, header):
    """The index just past the last non-blank line of DSC section `header`."""
    start = next((i for i, line in enumerate(lines) if line.strip() == header), None)
    if start is None:
        raise StepError("source", f"OVMF's DSC has no {header} section")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    while end > start + 1 and not lines[end - 1].strip():
        end -= 1
    return end


# The modules read the configuration database through PCD_PPI and
# PCD_PROTOCOL themselves. Their libraries still ask for a PcdLib, and
# EDK II ANDs the dependency of the platform's instance (PeiPcdLib:
# gEfiPeiPcdPpiGuid, DxePcdLib: gEfiPcdProtocolGuid) into the module's; the
# null instance has none, so the modules keep the expression they ship with.
NULL_PCD_LIB = "MdePkg/Library/BasePcdLibNull/BasePcdLibNull.inf"


def source_platform_description(ovmf_dsc):
    """OVMF's DSC with the integrator's lines: the board's tokens at the end
    of [PcdsDynamicDefault], each source INF at the end of its architecture's
    components with the null PcdLib; OUTPUT_DIRECTORY its own, as a copy in
    the same workspace needs."""
    lines = ovmf_dsc.splitlines()
    directory = [i for i, line in enumerate(lines) if re.match(r"\s*OUTPUT_DIRECTORY\s*=", line)]
    if len(directory) != 1:
        raise StepError("source", "OVMF's DSC has no single OUTPUT_DIRECTORY line")
    lines[directory[0]] = re.sub(r"=.*", "= " + SOURCE_OUTPUT_DIRECTORY, lines[directory[0]])
    additions = [("[PcdsDynamicDefault]", [f"  gTarnelTokenSpaceGuid.{name}|{value}"
                                           for name, value, _ in board_tokens()])]
    additions += [(f"[Components.{arch}]", [f"  {source_inf(name)} {{", "    <LibraryClasses>",
                                            f"      PcdLib|{NULL_PCD_LIB}", "  }"])
                  for name, _, arch in SOURCE_MODULES]
    for header, added in additions:
        at = section_last_line(lines, header)
        lines[at:at] = added
    return "\n".join(lines) + "\n"


def source_flash_description(ovmf_fdf):
    """OVMF's FDF with, per volume, the firmware-test module's binary INF line
    and then the source INF line, the PEI ones also in APRIORI PEI after the
    PCD PEIM; the binary modules' rule for the test modules."""
    added = {kind: [make_inf.inf_line(kind, f"{module_directory(name)}/{name}.inf")
                    for _, name, module_kind in TEST_MODULES if module_kind == kind]
             + [f"INF  {source_inf(name)}" for name, module_kind, _ in SOURCE_MODULES
                if module_kind == kind]
             for kind in ("peim", "driver")}
    return add_to_volumes(ovmf_fdf, "source", added,
                          sorted({kind for _, _, kind in TEST_MODULES}, reverse=True))


def tree_digest(root):
    """A digest of every file the source modules are built from, with the
    tree's path (the build's makefiles name it)."""
    digest = hashlib.sha256(root.encode())
    for top in SOURCE_TREES:
        for directory, subdirectories, files in sorted(os.walk(os.path.join(root, top))):
            subdirectories.sort()
            for name in sorted(files):
                path = os.path.join(directory, name)
                digest.update(os.path.relpath(path, root).encode() + b"\0")
                digest.update(open(path, "rb").read())
    return digest.hexdigest()


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(path) or open(path).read() != text:
        with open(path, "w") as out:
            out.write(text)


def cached_build(step, options, inputs, root, workspace, output, marker, env, jobs, log):
    """Runs `build` with the options unless the stamp in the output says it
    already ran with these inputs and `marker` (a file of the output) is
    there; EDK II's make rebuilds what changed. make goes by modification
    times, which say nothing across trees: when the stamp names another tree
    than `root`, the package's modules are built afresh. Returns what ran."""
    stamp_path = os.path.join(output, "tarnel-build.json")
    stamp = json.load(open(stamp_path)) if os.path.exists(stamp_path) else {}
    if stamp.get("inputs") == inputs and os.path.exists(os.path.join(output, marker)):
        return "unchanged"
    if os.path.exists(stamp_path):
        os.remove(stamp_path)
    if stamp.get("root") != root:
        for arch in ("IA32", "X64"):
            shutil.rmtree(os.path.join(output, arch, "TarnelPkg"), ignore_errors=True)
    # GenFds's makefiles remake a file's sections from the files they come
    # from, but a VERSION section comes from the INF's VERSION_STRING, which
    # they do not follow: our files are made afresh, or a new version would
    # keep the old one's section.
    for name in ("TarnelPeiDriver", "TarnelDxeDriver"):
        shutil.rmtree(os.path.join(output, "FV", "Ffs", MODULE_GUIDS[name] + name),
                      ignore_errors=True)
    run_step(step, ["build", *options, "-n", str(jobs)], log, env=env, cwd=workspace)
    os.makedirs(output, exist_ok=True)
    with open(stamp_path, "w") as out:
        json.dump({"inputs": inputs, "root": root}, out)
    return "rebuilt" if stamp else "built"


# The modules' file GUIDs, by name.
MODULE_GUIDS = versions.module_guids()


def check_image_versions(image, build, what, expected):
    """tools/image_versions on an image EDK II wrote, against a bundle of
    our build: both modules found, with their VERSION sections saying
    `expected`; `equal` whether their images are the bundle's."""
    try:
        with tempfile.TemporaryDirectory() as work:
            directory, _ = release.make(os.path.join(build, "firmware"), work)
            lines, _ = image_versions.report(image, directory)
    except (release.ReleaseError, versions.VersionError) as error:
        return [(False, f"{what}: no bundle to compare with: {error}")], []
    results = []
    for name, guid in MODULE_GUIDS.items():
        line = [line for line in lines if line.startswith(f"{guid} {name}:")]
        said = f"version {expected} (build {versions.BUILD_NUMBER})"
        ok = len(line) == 1 and said in line[0]
        results.append((ok, f"{what}: tools/run image_versions finds {name} saying {said}"
                            if ok else f"{what}: tools/run image_versions says "
                            f"{line or 'nothing'} of {name}, not {said}"))
    return results, lines


def build_package(tree, cache, root, jobs, log):
    """TarnelPkg.dsc alone, both architectures. Returns (output, what ran)."""
    workspace = os.path.join(cache, "workspace")
    output = os.path.join(workspace, PACKAGE_OUTPUT)
    inputs = hashlib.sha256(repr([tree, PACKAGE_OPTIONS, tree_digest(root)]).encode()).hexdigest()
    env = edk2_env(tree, workspace, root)
    what = cached_build("package", PACKAGE_OPTIONS, inputs, root, workspace, output,
                        os.path.join("X64", "TarnelDxeDriver.efi"), env, jobs, log)
    return output, what


def build_source_platform(tree, cache, build, root, jobs, log):
    """The integrator's platform from source. Returns (output, DSC path, FDF
    path, what ran)."""
    workspace = os.path.join(cache, "workspace")
    platform = os.path.join(cache, "platform")
    # The binary platform's preparation put the test modules there.
    for _, name, _ in TEST_MODULES:
        if not os.path.exists(os.path.join(platform, module_directory(name), name + ".efi")):
            raise StepError("source", f"{name} is not in {platform}")
    dsc = os.path.join(platform, SOURCE_DSC)
    fdf = os.path.join(platform, SOURCE_DIRECTORY, os.path.basename(FDF))
    dsc_text = source_platform_description(open(os.path.join(tree, DSC)).read())
    fdf_text = source_flash_description(open(os.path.join(tree, FDF)).read())
    write_if_changed(dsc, dsc_text)
    write_if_changed(fdf, fdf_text)
    digest = hashlib.sha256(repr([tree, SOURCE_OPTIONS, dsc_text, fdf_text,
                                  tree_digest(root)]).encode())
    for directory, name, _ in TEST_MODULES:
        for suffix in (".inf", ".efi", ".depex"):
            digest.update(open(os.path.join(build, directory, name + suffix), "rb").read())
    output = os.path.join(workspace, SOURCE_OUTPUT)
    env = edk2_env(tree, workspace, platform + os.pathsep + root)
    what = cached_build("source", SOURCE_OPTIONS + ["-f", relative_fdf(platform, fdf)],
                        digest.hexdigest(), root,
                        workspace, output, os.path.join("FV", "OVMF.fd"), env, jobs, log)
    return output, dsc, fdf, what



# The size the entry-point libraries add: the package's DSC again, each
# module's entry-point library replaced by one whose entry calls the
# module's entry and nothing else (no revision check, no library
# constructors, no unload support).
STUB_DIRECTORY = f"{SOURCE_DIRECTORY}/EntryStub"
STUB_OUTPUT_DIRECTORY = "Build/TarnelPkgEntryStub"
STUB_DSC = f"{STUB_DIRECTORY}/TarnelPkgEntryStub.dsc"
STUB_LIBRARIES = {
    # library class: (file GUID, module type, header, entry parameters, arguments)
    "PeimEntryPoint": ("7C150DC4-8AC1-4420-BE10-1105122655D1", "PEIM", "PiPei.h",
                       "IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices",
                       "FileHandle, PeiServices"),
    "UefiDriverEntryPoint": ("262EB554-86DC-491F-A076-3273C9CC3DBF", "DXE_DRIVER", "Uefi.h",
                             "IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable",
                             "ImageHandle, SystemTable"),
}
STUB_INF = """\
[Defines]
  INF_VERSION                    = 0x00010005
  BASE_NAME                      = Stub{library}
  FILE_GUID                      = {guid}
  MODULE_TYPE                    = {module_type}
  VERSION_STRING                 = 1.0
  LIBRARY_CLASS                  = {library}|{module_type}

[Sources]
  Stub{library}.c

[Packages]
  MdePkg/MdePkg.dec
"""
STUB_SOURCE = """\
#include <{header}>
#include <Library/{library}.h>

EFI_STATUS EFIAPI _ModuleEntryPoint ({parameters})
{{
  return ProcessModuleEntryPointList ({arguments});
}}
"""


def stub_files(package_dsc):
    """{path below the platform directory: text} of the stub libraries and
    the DSC that builds both modules with them."""
    files = {}
    overrides = {}
    for library, (guid, module_type, header, parameters, arguments) in STUB_LIBRARIES.items():
        inf = f"{STUB_DIRECTORY}/Stub{library}.inf"
        files[inf] = STUB_INF.format(library=library, guid=guid, module_type=module_type)
        files[f"{STUB_DIRECTORY}/Stub{library}.c"] = STUB_SOURCE.format(
            header=header, library=library, parameters=parameters, arguments=arguments)
        overrides[module_type] = f"{library}|{inf}"
    lines = []
    for line in package_dsc.splitlines():
        line = re.sub(r"^(\s*OUTPUT_DIRECTORY\s*=).*", r"\1 " + STUB_OUTPUT_DIRECTORY, line)
        line = re.sub(r"^(\s*PLATFORM_NAME\s*=).*", r"\1 TarnelPkgEntryStub", line)
        for name, module_type, _ in ((n, "PEIM" if k == "peim" else "DXE_DRIVER", a)
                                     for n, k, a in SOURCE_MODULES):
            if line.strip() == source_inf(name):
                line = (f"  {source_inf(name)} {{\n    <LibraryClasses>\n"
                        f"      {overrides[module_type]}\n  }}")
        lines.append(line)
    files[STUB_DSC] = "\n".join(lines) + "\n"
    return files


def build_entry_stub(tree, cache, root, jobs, log):
    """Both modules with the stub entry-point libraries. Returns (output,
    what ran)."""
    workspace = os.path.join(cache, "workspace")
    platform = os.path.join(cache, "platform")
    files = stub_files(open(os.path.join(root, PACKAGE_DSC)).read())
    for path, text in files.items():
        write_if_changed(os.path.join(platform, path), text)
    output = os.path.join(workspace, STUB_OUTPUT_DIRECTORY, "DEBUG_GCC5")
    options = [option if option != PACKAGE_DSC else STUB_DSC for option in PACKAGE_OPTIONS]
    inputs = hashlib.sha256(repr([tree, options, sorted(files.items()),
                                  tree_digest(root)]).encode()).hexdigest()
    env = edk2_env(tree, workspace, platform + os.pathsep + root)
    what = cached_build("stub", options, inputs, root, workspace, output,
                        os.path.join("X64", "TarnelDxeDriver.efi"), env, jobs, log)
    return output, what


def path_free_size(path):
    """Bytes of a GCC5 image less the tail GenFw adds to its code section: a
    debug record naming the build directory, whose length (and so, through
    the section alignment, the image's size) follows the workspace's path.
    What is left is the same wherever the workspace lies."""
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    entries = getattr(image, "DIRECTORY_ENTRY_DEBUG", [])
    size = os.path.getsize(path)
    if not entries:
        return size
    start = image.OPTIONAL_HEADER.DATA_DIRECTORY[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]].VirtualAddress
    section = image.get_section_by_rva(start)
    return size - (section.VirtualAddress + section.SizeOfRawData - start)


def image_sizes(outputs):
    """{image: {build: bytes}} of each source build's output, without the
    build directory's record (path_free_size)."""
    sizes = {}
    for name, _, arch in SOURCE_MODULES:
        for build, output in outputs.items():
            path = os.path.join(output, arch, name + ".efi")
            if os.path.exists(path):
                sizes.setdefault(name + ".efi", {})[build] = path_free_size(path)
    return sizes

# ---- checks of the source builds ----

def module_output(output, arch, name):
    return os.path.join(output, arch, "TarnelPkg", name, "OUTPUT")


def check_source_depex(output, build, what):
    """Each module's .depex as the source build wrote it against ours."""
    results = []
    for name, _, arch in SOURCE_MODULES:
        theirs_path = os.path.join(module_output(output, arch, name), name + ".depex")
        mine = open(os.path.join(build, "firmware", name + ".depex"), "rb").read()
        if not os.path.exists(theirs_path):
            results.append((False, f"{what}: {name}.depex was not written"))
            continue
        theirs = open(theirs_path, "rb").read()
        described = " ".join(f"{op} {fwformat.guid_text(guid) if guid else ''}".strip()
                             for op, guid in fwformat.decode_depex(theirs))
        results.append((theirs == mine, f"{what}: {name}.depex equals ours byte for byte "
                                        f"({len(mine)} bytes)" if theirs == mine else
                        f"{what}: {name}.depex ({len(theirs)} bytes: {described}) differs from "
                        f"ours ({len(mine)} bytes)"))
    return results


def apriori_names(volume):
    """The file GUIDs of the volume's PEI apriori list, in order."""
    for _, ffs in volume.files():
        if ffs.guid == fwformat.guid_bytes(PEI_APRIORI_FILE):
            for offset, kind, header, size in ffs.section_offsets():
                if kind == fwformat.SECTION_RAW:
                    body = ffs.raw[offset + header:offset + size]
                    return [fwformat.guid_text(body[i:i + 16]) for i in range(0, len(body), 16)]
    raise StepError("checks", "PEIFV.Fv: no apriori file")


def check_source_pei_image(output, root, build, fdf_text):
    """The PEI module in PEIFV: its file, its image, the apriori list.
    Returns (results, the image's address)."""
    results = []
    guid = inf_guid(os.path.join(root, source_inf("TarnelPeiDriver")))
    volume = fwformat.Volume(open(os.path.join(output, "FV", "PEIFV.Fv"), "rb").read(), "PEIFV.Fv")
    files = {ffs.guid: ffs for _, ffs in volume.files()}
    ffs = files.get(fwformat.guid_bytes(guid))
    if ffs is None:
        return [(False, f"PEIFV.Fv: no file {guid} (TarnelPeiDriver)")], 0
    results.append((not ffs.attributes & fwformat.ATTRIB_CHECKSUM,
                    "TarnelPeiDriver's file in PEIFV carries no data checksum (it runs in place "
                    "and stores into its own data)" if not ffs.attributes & fwformat.ATTRIB_CHECKSUM
                    else "TarnelPeiDriver's file in PEIFV carries a data checksum: the PEI core "
                    "stops finding it once the module has stored into its own data"))
    address, image = placed_image(output, guid)
    pe = fwformat.PeImage(image, "TarnelPeiDriver in PEIFV")
    results.append((pe.machine == 0x14C and not pe.wide,
                    f"TarnelPeiDriver in PEIFV is a PE32 IA32 image (machine 0x{pe.machine:X}, "
                    f"{'PE32+' if pe.wide else 'PE32'})"))
    try:
        pe.check_runs_in_place(len(image))
        fits = None
    except fwformat.FormatError as error:
        fits = str(error)
    results.append((fits is None and pe.image_base == address,
                    f"TarnelPeiDriver's image at 0x{address:08X} in PEIFV is linked there "
                    f"(ImageBase 0x{pe.image_base:X}) and its layout is its memory layout"
                    + (f": {fits}" if fits else "")))
    listed = apriori_names(volume)
    test_pei = [inf_guid(os.path.join(build, directory, name + ".inf"))
                for directory, name, kind in TEST_MODULES if kind == "peim"]
    want = [PCD_PEIM] + test_pei + [guid]
    results.append((listed[:len(want)] == want,
                    "PEIFV's apriori list: the PCD PEIM, FirmwareTestPei, TarnelPeiDriver first, "
                    "in that order (" + ", ".join(listed) + ")"))
    fdf_order = [line.strip() for line in fdf_text.splitlines() if "TarnelPeiDriver" in line]
    results.append((fdf_order.count(f"INF  {source_inf('TarnelPeiDriver')}") == 2,
                    "the FDF lists TarnelPkg/TarnelPeiDriver.inf in PEIFV and in APRIORI PEI"))
    return results, address


def check_source_dxe_image(output, root):
    guid = inf_guid(os.path.join(root, source_inf("TarnelDxeDriver")))
    found = volume_pe32(output, "DXEFV", guid)
    if found is None:
        return [(False, f"DXEFV.Fv: no PE32 image of file {guid} (TarnelDxeDriver)")]
    ffs, _, image = found
    pe = fwformat.PeImage(image, "TarnelDxeDriver")
    # The DXE core protects only an image whose sections start on pages of
    # their own; GCC5 would link it at 64 bytes.
    starts = [f"{name} 0x{rva:X}" for name, _, rva, _, _ in pe.sections]
    return [(pe.machine == 0x8664 and pe.wide and ffs.type == 0x07,
             f"TarnelDxeDriver in DXEFV: a DRIVER file (type 0x{ffs.type:02X}) "
             f"holding a PE32+ x64 image (machine 0x{pe.machine:X})"),
            (pe.section_alignment == 0x1000
             and all(rva % 0x1000 == 0 for _, _, rva, _, _ in pe.sections),
             f"TarnelDxeDriver in DXEFV: SectionAlignment "
             f"0x{pe.section_alignment:X}, each section on a page of its own "
             f"({', '.join(starts)})")]


def token_names(root):
    """{PCD name: TOKEN_ name} from the package's TarnelTokens.h."""
    text = open(os.path.join(root, "TarnelPkg", "Include", "TarnelTokens.h")).read()
    return {pcd: token for token, pcd in
            re.findall(r"^#define\s+(TOKEN_\w+)\s+_PCD_TOKEN_(\w+)", text, re.M)}


def inf_pcds(root, name):
    text = open(os.path.join(root, source_inf(name))).read()
    section = re.search(r"^\[Pcd\]\s*$(.*?)(?=^\[|\Z)", text, re.M | re.S)
    return re.findall(r"gTarnelTokenSpaceGuid\.(\w+)", section.group(1)) if section else []


def autogen_tokens(output, arch, name):
    path = os.path.join(output, arch, "TarnelPkg", name, "DEBUG", "AutoGen.h")
    return {pcd: int(number, 0) for pcd, number in
            re.findall(r"^#define\s+_PCD_TOKEN_(\w+)\s+(\w+?)U?\s*$", open(path).read(), re.M)}


def check_tokens(output, root):
    """The token numbers the platform gave the board's settings, as each
    module's AutoGen.h has them: every setting the INF lists numbered, one
    number per setting across both modules, no two settings alike.
    Returns (results, {PCD name: number})."""
    names = token_names(root)
    numbers, results = {}, []
    for name, _, arch in SOURCE_MODULES:
        found = autogen_tokens(output, arch, name)
        wanted = inf_pcds(root, name)
        missing = [pcd for pcd in wanted if not found.get(pcd)]
        results.append((bool(wanted) and not missing,
                        f"{name}: AutoGen.h numbers each of its {len(wanted)} settings "
                        f"({', '.join(f'{pcd} {found.get(pcd)}' for pcd in wanted)})"))
        for pcd in wanted:
            numbers.setdefault(pcd, set()).add(found.get(pcd))
    split = {pcd: sorted(values) for pcd, values in numbers.items() if len(values) != 1}
    results.append((not split, "both modules read each shared setting by one number"
                    + (f"; differ: {split}" if split else "")))
    single = {pcd: next(iter(values)) for pcd, values in numbers.items()}
    results.append((len(set(single.values())) == len(single),
                    f"the {len(single)} settings have {len(set(single.values()))} distinct numbers"))
    unmapped = [pcd for pcd in single if pcd not in names]
    results.append((not unmapped, "TarnelTokens.h maps every setting the modules read"
                    + (f"; not: {unmapped}" if unmapped else "")))
    return results, single


def map_has_symbol(sections, symbol):
    """Whether a GNU ld map's input sections (.text.NAME and the like, names
    as the compiler emitted them) hold `symbol`: an object by its plain
    name, a C++ function by its mangled one, either perhaps with the suffix
    of an LTO clone (.constprop.0)."""
    mangled = f"_Z{len(symbol)}{symbol}"
    return any(section == symbol or section.startswith((symbol + ".", mangled))
               for section in sections)


def check_kept_symbols(outputs):
    """The symbols the PEI image must keep (cmake/image-budgets.txt) in each
    GCC5 PEI image, read from its GNU ld map."""
    _, keep = image_budget.read_budgets(image_budget.BUDGETS)
    results = []
    for build, output in sorted(outputs.items()):
        for name, _, arch in SOURCE_MODULES:
            wanted = keep.get(name + ".efi", [])
            if not wanted:
                continue
            path = os.path.join(output, arch, "TarnelPkg", name, "DEBUG", name + ".map")
            # What the link placed: the map lists the sections it discarded
            # first, under names of the same form.
            placed = open(path).read().partition("Linker script and memory map")[2]
            sections = re.findall(r"^ \.(?:text|rodata|data)\.(\S+)", placed, re.M)
            missing = [symbol for symbol in wanted if not map_has_symbol(sections, symbol)]
            results.append((not missing, f"{build}: {name}.efi keeps the {len(wanted)} symbols "
                                         f"cmake/image-budgets.txt names"
                            + (f"; missing: {', '.join(missing)}" if missing else "")))
    return results


def check_package(output, build):
    results = []
    for name, _, arch in SOURCE_MODULES:
        path = os.path.join(output, arch, name + ".efi")
        ok = os.path.exists(path)
        results.append((ok, f"TarnelPkg.dsc alone: {arch}/{name}.efi"
                        + (f" ({os.path.getsize(path):,} bytes)" if ok else " was not written")))
    return results + check_source_depex(output, build, "TarnelPkg.dsc alone")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--source-root", default=ROOT,
                        help="the tree holding TarnelPkg/ and the modules' sources")
    args = parser.parse_args()
    cache = cache_dir()
    os.makedirs(cache, exist_ok=True)
    out_dir = os.path.join(args.build, "edk2")
    source_dir = os.path.join(out_dir, "source")
    os.makedirs(source_dir, exist_ok=True)
    source_json = os.path.join(source_dir, "image.json")
    for stale in [os.path.join(out_dir, directory, "image.json")
                  for _, directory, _, _ in CONFIGURATIONS] + [source_json]:
        if os.path.exists(stale):
            os.remove(stale)
    log = os.path.join(out_dir, "build.log")
    open(log, "w").close()
    steps, checks, source_steps, source_checks = [], [], [], []
    began = time.monotonic()

    def took():
        nonlocal began
        now = time.monotonic()
        spent, began = now - began, now
        return f"{spent:.1f} s"

    def failed(error, into):
        step = error.step if isinstance(error, StepError) else "checks"
        line = error.line if isinstance(error, StepError) else str(error)
        into.append((False, f"{step}: {line}"))

    tree = None
    # One build at a time in the shared cache.
    with open(os.path.join(cache, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            tree, version, what, note = fetch_source(cache, ovmf_version(), log)
            steps.append((True, f"source: edk2 {version} {what}, {os.path.relpath(tree, cache)} "
                                + (f"({note}) " if note else "") + f"({took()})"))
            what = build_basetools(tree, args.jobs, log)
            steps.append((True, f"basetools: {what} ({took()})"))
        except (StepError, OSError) as error:
            failed(error, steps)
            tree = None
        if tree:
            for name, directory, options, stamp_name in CONFIGURATIONS:
                step = "platform" + ("" if directory == "" else f" ({name})")
                config_dir = os.path.join(out_dir, directory)
                os.makedirs(config_dir, exist_ok=True)
                try:
                    output, fdf, what, command, baseline = build_platform(
                        tree, cache, args.build, args.jobs, log, options, stamp_name, step)
                    steps.append((True, f"{step}: {what} in {os.path.relpath(output, cache)} "
                                        f"({took()})"))
                    fdf_text = open(fdf).read()
                    with open(os.path.join(config_dir, os.path.basename(fdf)), "w") as out:
                        out.write(fdf_text)
                    with open(os.path.join(config_dir, "build-command.txt"), "w") as out:
                        out.write(command_text(command[1:-2], command[-1]))
                    prefix = "" if directory == "" else f"{name}: "
                    checks += [(ok, prefix + text)
                               for ok, text in check_documented_lines(args.build, fdf_text)
                               + check_ffs(output, args.build)]
                    rebase, address = check_rebase(output, args.build)
                    checks += [(ok, prefix + text) for ok, text in rebase]
                    for image in ("OVMF_CODE.fd", "OVMF_VARS.fd"):
                        shutil.copyfile(os.path.join(output, "FV", image),
                                        os.path.join(config_dir, image))
                    found, lines = check_image_versions(
                        os.path.join(config_dir, "OVMF_CODE.fd"), args.build,
                        prefix + "binary INFs", versions.read())
                    checks += found
                    equal = [line for line in lines if "equal to the bundle's image" in line]
                    checks.append((len(equal) == 2,
                                   f"{prefix}binary INFs: both modules' images equal to those "
                                   f"of a bundle of our build, {len(equal)} found so (the PEI "
                                   f"image after undoing its rebase)"))
                    usage = volume_usage(output)
                    with open(os.path.join(config_dir, "image.json"), "w") as out:
                        json.dump({"code": os.path.join(config_dir, "OVMF_CODE.fd"),
                                   "vars": os.path.join(config_dir, "OVMF_VARS.fd"),
                                   "pei_image_address": address,
                                   # Bytes each volume uses with the board's
                                   # modules and without them.
                                   "volumes": {volume: {"with": usage[volume],
                                                        "without": baseline[volume]}
                                               for volume in usage}}, out, indent=1)
                except (StepError, fwformat.FormatError, OSError) as error:
                    failed(error, steps)
            outputs = {}
            try:
                source_steps.append((True, "TarnelPkg: " + os.path.join(args.source_root,
                                                                        "TarnelPkg")))
                package, what = build_package(tree, cache, args.source_root, args.jobs, log)
                source_steps.append((True, f"package: TarnelPkg.dsc {what} in "
                                           f"{os.path.relpath(package, cache)} ({took()})"))
                source_checks += check_package(package, args.build)
                outputs["package"] = package
                stub, what = build_entry_stub(tree, cache, args.source_root, args.jobs, log)
                source_steps.append((True, f"stub: both modules with stub entry-point libraries "
                                           f"{what} in {os.path.relpath(stub, cache)} ({took()})"))
                outputs["stub"] = stub
            except (StepError, fwformat.FormatError, OSError) as error:
                failed(error, source_steps)
            try:
                output, dsc, fdf, what = build_source_platform(tree, cache, args.build,
                                                               args.source_root, args.jobs, log)
                source_steps.append((True, f"source: {what} in {os.path.relpath(output, cache)} "
                                           f"({took()})"))
                outputs["platform"] = output
                source_checks += check_kept_symbols(outputs)
                fdf_text = open(fdf).read()
                for path in (dsc, fdf):
                    shutil.copyfile(path, os.path.join(source_dir, os.path.basename(path)))
                with open(os.path.join(source_dir, "build-command.txt"), "w") as out:
                    out.write(command_text(SOURCE_OPTIONS, f"{SOURCE_DIRECTORY}/"
                                                           f"{os.path.basename(FDF)}"))
                source_checks += check_source_depex(output, args.build, "source build")
                placed, address = check_source_pei_image(output, args.source_root, args.build,
                                                         fdf_text)
                source_checks += placed
                source_checks += check_source_dxe_image(output, args.source_root)
                tokens, numbers = check_tokens(output, args.source_root)
                source_checks += tokens
                for name in ("OVMF_CODE.fd", "OVMF_VARS.fd"):
                    shutil.copyfile(os.path.join(output, "FV", name),
                                    os.path.join(source_dir, name))
                source_checks += check_image_versions(
                    os.path.join(source_dir, "OVMF_CODE.fd"), args.build, "source build",
                    versions.define(open(os.path.join(args.source_root, source_inf(
                        "TarnelPeiDriver"))).read(), "VERSION_STRING"))[0]
                values = {pcd: value for pcd, value, _ in board_tokens()}
                names = token_names(args.source_root)
                with open(source_json, "w") as out:
                    json.dump({"code": os.path.join(source_dir, "OVMF_CODE.fd"),
                               "vars": os.path.join(source_dir, "OVMF_VARS.fd"),
                               "pei_image_address": address,
                               # By the platform's name: the number is the
                               # platform's, whatever the modules' header
                               # makes of it.
                               "tokens": {pcd: {"token": names.get(pcd),
                                                "number": numbers.get(pcd),
                                                "value": values.get(pcd)}
                                          for pcd in values},
                               "sizes": image_sizes(outputs)},
                              out, indent=1)
            except (StepError, fwformat.FormatError, OSError) as error:
                failed(error, source_steps)
    return report_checks([("EDK II build (cache " + cache + ")", steps),
                          ("EDK II's files against ours", checks),
                          ("EDK II build from source (TarnelPkg)", source_steps),
                          ("The source build against ours", source_checks)])

if __name__ == "__main__":
    sys.exit(main())
