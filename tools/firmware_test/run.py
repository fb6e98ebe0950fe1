"""Runs the real module images in real UEFI firmware under QEMU (OVMF, and
U-Boot's UEFI as a second implementation of the boot services), with a
simulated server PCH, one machine per scenario, all in parallel.

Two ways a module reaches the firmware (the MACHINES table says which):
side-loaded, the machine boots a FAT disk holding a test application (as the
removable media boot file) and the module image, which the application
loads; or from flash, the machine boots a flash image that
tools/flash_image.py wrote with the module's FFS file (and the test module
standing in for the platform) in OVMF's PEI or DXE volume, so the firmware's
own core starts it, and the boot then reaches the application. The PCH's
sideband window is
an ivshmem device backed by a file filled here before boot: the GPIO owner
and pad configuration registers of the straps, and a mailbox naming the
scenario. The application reports one line per check on the debug console
port (0xE9); this script collects them, prints every check and ends with
'N passed, N failed'. A run also fails on a CPU exception banner on the
serial console (or, for a firmware that prints none, an exception in QEMU's
log), on a report without its end marker or with missing checks,
on a boot from flash that never reached the application, on an ASSERT in
the own log of an image EDK II built (its DEBUG build then waits forever:
the machine is stopped), and on a timeout. A check the application reports as not applicable (FWTEST SKIP)
must be one that the machine's firmware declares, with its reason, in
FIRMWARE; each declared one must be reported so."""
import argparse
import concurrent.futures
import fcntl
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

from tools import ROOT, board_facts, firmware_map
from tools.digests import file_digest, module_sources, program_identity
from tools.firmware_test import image_accesses

# The firmware a machine boots: "code" and "vars" go to flash, or "code"
# alone is the BIOS ROM; "built": the firmware is one the build writes, and
# its flash image (FLASH_IMAGES) names both. "not_applicable": checks this
# firmware cannot take part in, each with its reason. "powers_off": False when its ResetSystem
# does not end the machine; the runner then stops it after the end marker.
# "exception_log": True when it prints no banner on a CPU exception; QEMU
# then logs the exceptions, and the first one is named.
FIRMWARE = {
    "x64": {
        "arch": "x64",
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35"],
        "code": "/usr/share/OVMF/OVMF_CODE_4M.fd",
        "vars": "/usr/share/OVMF/OVMF_VARS_4M.fd",
        "boot_file": "BOOTX64.EFI",
        "app": "FirmwareTestX64.efi",
        "module": "TarnelDxeDriver.efi",
    },
    # The only 32-bit OVMF build is the secure-boot one: it needs SMM and a
    # secure flash. Secure boot stays off with its stock variable store.
    "ia32": {
        "arch": "ia32",
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35,smm=on", "-global",
                    "driver=cfi.pflash01,property=secure,value=on"],
        "code": "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd",
        "vars": "/usr/share/OVMF/OVMF32_VARS_4M.fd",
        "boot_file": "BOOTIA32.EFI",
        "app": "FirmwareTestIa32.efi",
        "module": "TarnelPeiDriver.efi",
    },
    # U-Boot's UEFI (Debian u-boot-qemu): the same x64 application and
    # module, on boot services written apart from OVMF's. It has no
    # PCD_PROTOCOL (the stand-in is installed, not put in place of one). Its
    # InstallProtocolInterface and SignalEvent never return once a notify
    # function they run closes its own event, which the module's setup
    # notice and ReadyToBoot notifications do as their first or only step;
    # the application therefore makes those calls at TPL_NOTIFY
    # (SCENARIO_NOTIFY_AT_RESTORE) and the firmware runs the notifications
    # when the TPL is restored.
    "x64-uboot": {
        "arch": "x64",
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35"],
        "code": "/usr/lib/u-boot/qemu-x86_64/u-boot.rom",
        "boot_file": "BOOTX64.EFI",
        "app": "FirmwareTestX64.efi",
        "module": "TarnelDxeDriver.efi",
        # Its ResetSystem(EfiResetShutdown) never returns and never powers off.
        "powers_off": False,
        # A CPU exception ends in a triple fault without a word on the
        # console, which -no-reboot turns into the end of QEMU.
        "exception_log": True,
        "not_applicable": dict.fromkeys((
            "setup notice: notification runs inside the first installation",
            "ReadyToBoot: the module's notification runs inside SignalEvent",
        ), "U-Boot never returns from a call that runs a notify function closing its "
           "own event; these run when the TPL is restored"),
    },
    # OVMF that EDK II built from source with both modules as source INFs
    # and the board's tokens in its DSC (tools/edk2_build.py). The modules
    # read OVMF's own configuration database by the numbers that build gave
    # the tokens; the test modules put no stand-in in front of it.
    "x64-edk2-source": {
        "arch": "x64",
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35"],
        "built": True,
        "boot_file": "BOOTX64.EFI",
        "app": "FirmwareTestX64.efi",
        "module": "TarnelDxeDriver.efi",
        "not_applicable": {
            "firmware's own PPI back in place #0":
                "no PCD_PPI wrap to take out: the modules read OVMF's own",
            "end of PEI: firmware's own PPI back in place #0":
                "no PCD_PPI wrap to take out: the modules read OVMF's own",
            "configuration database reads of other tokens or slots":
                "no stand-in database counts the reads; OVMF's DEBUG database stops the boot "
                "at an ASSERT on a number out of its range or a read of the wrong size (the "
                "runner names it), and the LAN checks fail on a wrong value",
        },
    },
    # The same platform built RELEASE with SMM and secure boot (built in,
    # off with the build's variable store): booted as such a build must be,
    # with SMM and a flash only SMM may write.
    "x64-edk2-smm": {
        "arch": "x64",
        "qemu": "qemu-system-x86_64",
        "machine": ["-machine", "q35,smm=on", "-global",
                    "driver=cfi.pflash01,property=secure,value=on"],
        "built": True,
        "boot_file": "BOOTX64.EFI",
        "app": "FirmwareTestX64.efi",
        "module": "TarnelDxeDriver.efi",
        # A RELEASE build prints no load messages to name the modules in.
        "release": True,
    },
}


def firmware_files(firmware):
    return [firmware[key] for key in ("code", "vars") if key in firmware]

# The pad places, the sideband window, its mailbox and the scenario flags,
# from the headers the test programs are built with.
BOARD = board_facts.board()
STRAP_HIGH = BOARD["SCENARIO_STRAP_HIGH"]
SETUP_PADS_HIGH = BOARD["SCENARIO_SETUP_PADS_HIGH"]
PMC_DECODE_ON = BOARD["SCENARIO_PMC_DECODE_ON"]
LAN_FUNCTION1 = BOARD["SCENARIO_LAN_FUNCTION1"]
SETUP_OPTION_CLEAR = BOARD["SCENARIO_SETUP_OPTION_CLEAR"]
DISPATCHED = BOARD["SCENARIO_DISPATCHED"]
NO_STAND_IN = BOARD["SCENARIO_NO_STAND_IN"]
NOTIFY_AT_RESTORE = BOARD["SCENARIO_NOTIFY_AT_RESTORE"]
PEI_APRIORI = BOARD["SCENARIO_PEI_APRIORI"]
PLATFORM_DATABASE = BOARD["SCENARIO_PLATFORM_DATABASE"]

# Flash images the machines boot from: the firmware, and per phase the FFS
# files added to its PEI or DXE volume (build-relative). The first file of
# each list is the module under test, whose file name goes to the mailbox;
# the test module listed after it goes in first, so that it lies before the
# module in the volume. With apriori, the PEI files, test module first, are
# also listed in the volume's apriori file: the PEI core starts them in
# place, before permanent memory, as on the board.
PEI_FILES = ["firmware/TarnelPeiDriver.ffs", "firmware-test/FirmwareTestPei.ffs"]
DXE_FILES = ["firmware/TarnelDxeDriver.ffs", "firmware-test/FirmwareTestDxe.ffs"]
FLASH_IMAGES = {
    "ia32-pei": ("ia32", {"pei": PEI_FILES}),
    "x64-dxe": ("x64", {"dxe": DXE_FILES}),
    "x64-dxe-alone": ("x64", {"dxe": ["firmware/TarnelDxeDriver.ffs"]}),
    "x64-board": ("x64", {"pei": PEI_FILES, "dxe": DXE_FILES, "apriori": True}),
    # OVMF built from source by EDK II's tools with the same four modules
    # as binary INFs in its FDF, the PEI ones in its APRIORI PEI list
    # (tools/edk2_build.py); booted with the variable store of that build.
    # "edk2": what that build leaves for the machines, build-relative.
    "x64-edk2": ("x64", {"pei": PEI_FILES, "dxe": DXE_FILES, "apriori": True,
                         "edk2": "edk2/image.json"}),
    # The same, built RELEASE with SMM and secure boot.
    "x64-edk2-release-smm": ("x64", {"pei": PEI_FILES, "dxe": DXE_FILES, "apriori": True,
                                     "edk2": "edk2/release-smm/image.json"}),
    # The same platform built from source, TarnelPeiDriver and
    # TarnelDxeDriver as source INFs (GCC5's code), the test modules as
    # binary INFs; the mailbox also names the token numbers it assigned.
    "x64-edk2-source": ("x64-edk2-source", {"pei": PEI_FILES, "dxe": DXE_FILES, "apriori": True,
                                            "edk2": "edk2/source/image.json", "tokens": True}),
}

# One machine per row: name, firmware (a key of FIRMWARE), scenario flags, and
# the flash image it boots (None: stock firmware, the application side-loads
# the module).
MACHINES = [
    ("x64 strap high", "x64", STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1, None),
    ("x64 strap low", "x64", PMC_DECODE_ON, None),
    ("ia32 strap high", "ia32", STRAP_HIGH | SETUP_OPTION_CLEAR, None),
    ("ia32 strap low", "ia32", PMC_DECODE_ON, None),
    # The same side-load on U-Boot's UEFI.
    ("x64 U-Boot strap high", "x64-uboot",
     NOTIFY_AT_RESTORE | STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1, None),
    ("x64 U-Boot strap low", "x64-uboot", NOTIFY_AT_RESTORE | PMC_DECODE_ON, None),
    # The cores start the modules from flash, beside a test module.
    ("ia32 PEI core strap high", "ia32", DISPATCHED | STRAP_HIGH | SETUP_OPTION_CLEAR, "ia32-pei"),
    ("ia32 PEI core strap low", "ia32", DISPATCHED | PMC_DECODE_ON, "ia32-pei"),
    ("x64 DXE core strap high", "x64",
     DISPATCHED | STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1, "x64-dxe"),
    ("x64 DXE core strap low", "x64", DISPATCHED | PMC_DECODE_ON, "x64-dxe"),
    # The board's shape: both modules in one image, the PEI module started
    # in place before memory, the DXE driver later in the same boot.
    ("x64 one image strap high", "x64",
     DISPATCHED | PEI_APRIORI | STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1 | SETUP_OPTION_CLEAR,
     "x64-board"),
    ("x64 one image strap low", "x64", DISPATCHED | PEI_APRIORI | PMC_DECODE_ON, "x64-board"),
    # The same four modules as an integrator builds them in, by EDK II's
    # own tools, the PEI image rebased there by GenFv.
    ("x64 EDK II build strap high", "x64",
     DISPATCHED | PEI_APRIORI | STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1 | SETUP_OPTION_CLEAR,
     "x64-edk2"),
    ("x64 EDK II build strap low", "x64", DISPATCHED | PEI_APRIORI | PMC_DECODE_ON, "x64-edk2"),
    # That platform's RELEASE build with SMM and secure boot: one scenario,
    # the one that reaches every check.
    ("x64 EDK II RELEASE SMM build strap high", "x64-edk2-smm",
     DISPATCHED | PEI_APRIORI | STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1 | SETUP_OPTION_CLEAR,
     "x64-edk2-release-smm"),
    # Both modules built from source in that platform, on OVMF's own
    # configuration database.
    ("x64 EDK II source build strap high", "x64-edk2-source",
     DISPATCHED | PEI_APRIORI | STRAP_HIGH | SETUP_PADS_HIGH | LAN_FUNCTION1 | SETUP_OPTION_CLEAR
     | PLATFORM_DATABASE, "x64-edk2-source"),
    ("x64 EDK II source build strap low", "x64-edk2-source",
     DISPATCHED | PEI_APRIORI | PMC_DECODE_ON | PLATFORM_DATABASE, "x64-edk2-source"),
    # No stand-in for REGISTER_ACCESS_PROTOCOL: the core must never start it.
    ("x64 DXE core dependency unmet", "x64", NO_STAND_IN, "x64-dxe-alone"),
]
# The test modules play the platform on the firmware's own database only
# with the numbers its build gave the tokens; a firmware the build writes
# comes with its flash image.
assert all(bool(flags & PLATFORM_DATABASE) == bool(flash and FLASH_IMAGES[flash][1].get("tokens"))
           and (flash or not FIRMWARE[firmware].get("built"))
           for _, firmware, flags, flash in MACHINES)

# The sideband window, addressed here by offset.
SIDEBAND_BASE = BOARD["SIDEBAND_BASE"]
SIDEBAND_SIZE = BOARD["SIDEBAND_SIZE"]
# Bus 0's configuration window for the test PEI module, all ones (no
# function) until the module adds the PCH.
CONFIG_WINDOW = BOARD["SIDEBAND_CONFIG_WINDOW"]
CONFIG_WINDOW_SIZE = 1 << 20
MAILBOX = BOARD["SCENARIO_MAILBOX"]
MAILBOX_MAGIC = BOARD["SCENARIO_MAGIC"]
# What follows the magic and the flags: where the PEI image lies, the file
# names of the PEI and the DXE module, the platform's token numbers.
MAILBOX_NAMES = "<I16s16s%dI" % BOARD["SCENARIO_TOKEN_COUNT"]
# The board's settings in the mailbox's order, by the platform's names:
# SCENARIO_TOKEN_PCIE_BASE is PcdTarnelPcieBase.
MAILBOX_TOKENS = [
    "PcdTarnel" + "".join(word.capitalize() for word in name.split("_")[2:])
    for _, name in sorted((value, name) for name, value in BOARD.items()
                          if name.startswith("SCENARIO_TOKEN_") and name != "SCENARIO_TOKEN_COUNT")]
assert len(MAILBOX_TOKENS) == BOARD["SCENARIO_TOKEN_COUNT"]

# Pad configuration words: bit 1 is the input. The low value sets every other
# bit, so a reader that tests the wrong bit sees high.
PAD_HIGH = 0x00000002
PAD_LOW = 0xFFFFFFFD


def sideband_image(flags):
    """The window's registers for one scenario: {address: 32-bit value}.

    Every pad of the board facts, wherever its group and owner register:
    its owner field host-owned with the upper bits varied (C, 8, 4: only the
    owner bits count), every other field of its owner register another
    agent's; its configuration word in the scenario's state, and the words
    of its neighbours, where no board pad sits, in the opposite state, so
    that a reader of the wrong pad or field fails."""
    regs = {}
    places = board_facts.pad_places()
    stride = BOARD["PAD_CONFIG_STRIDE"]
    field_mask = (1 << BOARD["PAD_OWNER_FIELD_BITS"]) - 1
    config_words = {place.config_word for place in places}
    for index, place in enumerate(places):
        owners = regs.get(place.owner_register, 0x33333333)
        host = (0xC, 0x8, 0x4)[index % 3]
        regs[place.owner_register] = (owners & ~(field_mask << place.owner_shift)
                                      | host << place.owner_shift)
    strap, setup = places[0], places[1:]
    states = [flags & STRAP_HIGH]
    # The setup straps: all high, or all but the last, so that the notice
    # needs every one of them.
    states += [flags & SETUP_PADS_HIGH or index < len(setup) - 1 for index in range(len(setup))]
    for place, high in zip([strap] + setup, states):
        regs[place.config_word] = PAD_HIGH if high else PAD_LOW
    for place, high in zip([strap] + setup, states):
        neighbours = [place.config_word + stride]
        if place.pad & 0xFFFF != 0:
            neighbours.append(place.config_word - stride)
        for word in neighbours:
            if word not in config_words:
                regs[word] = PAD_LOW if high else PAD_HIGH
    return regs


def mailbox_names(address=0, pei_file=bytes(16), dxe_file=bytes(16), tokens=None):
    return struct.pack(MAILBOX_NAMES, address, pei_file, dxe_file,
                       *(tokens or [0] * len(MAILBOX_TOKENS)))


def write_sideband(path, flags, names):
    """names: the mailbox's PEI image address, the file names of the PEI
    and the DXE module under test and the platform's token numbers
    (mailbox_names), zeros where none."""
    with open(path, "wb") as f:
        f.truncate(SIDEBAND_SIZE)
        for address, value in sideband_image(flags).items():
            f.seek(address - SIDEBAND_BASE)
            f.write(struct.pack("<I", value))
        f.seek(CONFIG_WINDOW - SIDEBAND_BASE)
        f.write(b"\xff" * CONFIG_WINDOW_SIZE)
        f.seek(MAILBOX - SIDEBAND_BASE)
        f.write(struct.pack("<QI", MAILBOX_MAGIC, flags) +
                names.ljust(struct.calcsize(MAILBOX_NAMES), b"\0"))


def report_path(flash):
    """The flash image tool's report beside the image it wrote."""
    return os.path.splitext(flash)[0] + ".report.txt"


def placed_images(flash):
    """{image file: address} of the PE32 images the flash image tool rebased
    to run in place, from its report beside the flash image."""
    placed = {}
    for line in open(report_path(flash)):
        found = re.match(r"(\S+)\.ffs: .* PE32 image at 0x([0-9A-F]+)", line)
        if found:
            placed[found.group(1) + ".efi"] = int(found.group(2), 16)
    return placed


def write_flash(build, work, key):
    """The flash image of FLASH_IMAGES[key], and the mailbox's names: where
    the tool placed the PEI module's image, the file names of the PEI and
    the DXE module (the first 16 bytes of an FFS file)."""
    arch, contents = FLASH_IMAGES[key]
    if contents.get("edk2"):
        return edk2_flash(build, contents)
    output = os.path.join(work, key + ".fd")
    command = [sys.executable, "-m", "tools.flash_image",
               "--input", FIRMWARE[arch]["code"], "--output", OUTPUT]
    inputs = [FIRMWARE[arch]["code"]]
    names = {}
    for phase in ("pei", "dxe"):
        paths = [os.path.join(build, f) for f in contents.get(phase, [])]
        inputs += paths
        # The test module goes in first, so the core reaches it first.
        for path in reversed(paths):
            command += ["--" + phase, path]
        if phase == "pei" and contents.get("apriori"):
            for path in reversed(paths):
                command += ["--pei-apriori", path]
        if paths:
            with open(paths[0], "rb") as f:
                names[phase] = (os.path.basename(paths[0]), f.read(16))
    # Where each file landed, as the tool printed it (a debug session places
    # the symbols of the modules run in place there), beside the image.
    report = cached_flash_image(build, command, inputs, output)
    address = 0
    if "pei" in names:
        placed = re.search(re.escape(names["pei"][0]) + r":.* PE32 image at 0x([0-9A-F]+)", report)
        address = int(placed.group(1), 16) if placed else 0
    return output, mailbox_names(address, names.get("pei", ("", bytes(16)))[1],
                                 names.get("dxe", ("", bytes(16)))[1])


# The flash image tool's --output in a command line, filled in when it runs.
OUTPUT = "<output>"
# Written images kept besides the ones in use (4 MiB each): a few builds' worth.
FLASH_CACHE_KEEP = 16


def tool_sources():
    """The files the flash image tool runs."""
    return module_sources("tools.flash_image")


def flash_digest(command, inputs):
    """What a flash image is a function of: the tool's command line (output
    left out), the interpreter, the bytes of every input file and of the
    tool's own sources."""
    digest = hashlib.sha256(json.dumps([sys.version] + command).encode())
    for path in list(inputs) + tool_sources():
        digest.update(("\0%s\0%d\0" % (path, os.path.getsize(path))).encode())
        file_digest(path, digest)
    return digest.hexdigest()


def locked(path):
    """An open lock file, held exclusively; the file at path when the lock
    came (one being removed is left for the new one)."""
    while True:
        lock = open(path, "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            if os.stat(path).st_ino == os.fstat(lock.fileno()).st_ino:
                return lock
        except FileNotFoundError:
            pass
        lock.close()


def cached_flash_image(build, command, inputs, output):
    """Runs the flash image tool's command (OUTPUT in it) for output, or,
    when a run with the same command on the same bytes of every input and
    of the tool wrote an image before, copies that one: recompressing
    OVMF's volume (LZMA) takes seconds, and the firmware tests and the gdb
    check ask for the same images again and again. The images are kept
    under build/firmware-test/flash-cache/<digest>/, with the tool's report;
    output gets a copy of its own, and the report beside it. The report."""
    cache = os.path.join(build, "firmware-test", "flash-cache")
    os.makedirs(cache, exist_ok=True)
    digest = flash_digest(command, inputs)
    entry = os.path.join(cache, digest)
    # One writer per image; the machines of a gdb check ask side by side.
    with locked(entry + ".lock"):
        if not os.path.exists(os.path.join(entry, "report.txt")):
            if os.path.exists(entry):
                shutil.rmtree(entry)
            temporary = tempfile.mkdtemp(prefix=digest + ".", dir=cache)
            try:
                result = subprocess.run(
                    [os.path.join(temporary, "image.fd") if word == OUTPUT else word
                     for word in command], capture_output=True, text=True, cwd=ROOT)
                if result.returncode != 0:
                    raise RuntimeError("tools.flash_image: " +
                                       (result.stderr or result.stdout).strip())
                with open(os.path.join(temporary, "report.txt"), "w") as f:
                    f.write(result.stdout)
                os.rename(temporary, entry)
            finally:
                if os.path.exists(temporary):
                    shutil.rmtree(temporary)
        os.utime(entry)
        os.makedirs(os.path.dirname(output), exist_ok=True)
        shutil.copyfile(os.path.join(entry, "image.fd"), output + ".tmp")
        os.replace(output + ".tmp", output)
        shutil.copyfile(os.path.join(entry, "report.txt"), report_path(output))
        with open(report_path(output)) as f:
            report = f.read()
    prune_flash_cache(cache)
    return report


def prune_flash_cache(cache):
    """Removes all but the FLASH_CACHE_KEEP images used last (one in use
    stays: its lock is held)."""
    entries = sorted((os.path.getmtime(os.path.join(cache, name)), name)
                     for name in os.listdir(cache)
                     if os.path.isdir(os.path.join(cache, name)) and "." not in name)
    for _, name in entries[:-FLASH_CACHE_KEEP]:
        path = os.path.join(cache, name)
        with open(path + ".lock", "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                continue
            if os.stat(path + ".lock").st_ino != os.fstat(lock.fileno()).st_ino:
                continue
            if os.path.exists(path):
                shutil.rmtree(path)
            os.remove(path + ".lock")
    # Left by a tool run that was stopped.
    for name in os.listdir(cache):
        path = os.path.join(cache, name)
        if (os.path.isdir(path) and "." in name
                and time.time() - os.path.getmtime(path) > 3600):
            shutil.rmtree(path, ignore_errors=True)


def edk2_flash(build, contents):
    """The image of the EDK II build and the mailbox's names, as write_flash:
    the PEI module's image where GenFv placed it and, for a build from
    source, the token numbers it gave the board's tokens."""
    path = os.path.join(build, contents["edk2"])
    if not os.path.exists(path):
        raise RuntimeError("no image of the EDK II build (%s); tools.edk2_build writes it, and "
                           "failed or did not run" % path)
    with open(path) as f:
        image = json.load(f)
    names = []
    for phase in ("pei", "dxe"):
        with open(os.path.join(build, contents[phase][0]), "rb") as f:
            names.append(f.read(16))
    tokens = platform_tokens(image, path) if contents.get("tokens") else None
    return image["code"], mailbox_names(image["pei_image_address"], *names, tokens)


def platform_tokens(image, path):
    """The numbers the platform's build assigned to the board's settings, in
    the mailbox's order. A setting without one stops the machine here: a
    test module would read number 0, which the database does not have."""
    given = image.get("tokens", {})
    numbers = [given.get(name, {}).get("number") for name in MAILBOX_TOKENS]
    missing = [name for name, number in zip(MAILBOX_TOKENS, numbers) if not number]
    if missing:
        raise RuntimeError("%s names no token number for %s" % (path, ", ".join(missing)))
    return numbers


def variable_store(firmware, flash, code):
    """The variable store a machine boots with: its firmware's, or for an
    image of an EDK II build the one that build wrote beside it."""
    if flash and FLASH_IMAGES[flash][1].get("edk2"):
        return os.path.join(os.path.dirname(code), "OVMF_VARS.fd")
    return firmware["vars"]


def make_disk(path, boot_app, module=None):
    """A FAT image with the application as the removable-media boot file and
    the module image, if any, in the root directory. Returns a digest of
    what the disk holds: its layout (the commands that wrote it and the
    tools' version) and the name and bytes of each file; the image's own
    bytes differ from one writing to the next (its serial number, the
    times of its directories)."""
    if os.path.exists(path):
        os.remove(path)
    size = 8 << 20
    with open(path, "wb") as f:
        f.truncate(size)
    commands = [["mformat", "-i", path, "-t", "16", "-h", "16", "-s", "64", "::"],
                ["mmd", "-i", path, "::/EFI", "::/EFI/BOOT"],
                ["mcopy", "-i", path, boot_app[0], "::/EFI/BOOT/" + boot_app[1]]]
    if module:
        commands.append(["mcopy", "-i", path, module, "::/" + os.path.basename(module)])
    digest = hashlib.sha256(json.dumps(
        [size, program_identity("mformat")] +
        [[word for word in command if word not in (path, boot_app[0], module)]
         for command in commands]).encode())
    for command in commands:
        subprocess.run(command, check=True)
    for source in [boot_app[0]] + ([module] if module else []):
        file_digest(source, digest)
    return digest.hexdigest()


def name_fault(address, images, map_dirs):
    """'function+0xN in image' for an address inside a noted image."""
    for name, (base, size) in images.items():
        if not base <= address < base + size:
            continue
        where = "%s+0x%X" % (name, address - base)
        for directory in map_dirs:
            path = os.path.join(directory, os.path.splitext(name)[0] + ".map")
            if os.path.exists(path):
                target = firmware_map.preferred_base(path) + address - base
                _, symbols = firmware_map.read_map(path)
                before = sorted((s.rva, s.name) for s in symbols if s.rva <= target)
                if before:
                    return "%s+0x%X in %s" % (before[-1][1], target - before[-1][0], where)
        return "in " + where
    return "outside the noted images"


def command_lines(command):
    """The command as text: the program, then each option with its value on
    a line of its own."""
    lines = [command[0]]
    for word in command[1:]:
        if word.startswith("-") or len(lines) == 1:
            lines.append(word)
        else:
            lines[-1] += " " + word
    return "\n".join(lines) + "\n"


def run_directory(work, name):
    return os.path.join(work, name.replace(" ", "-"))


def recorded_images(work, name, digest):
    """The load addresses a run of the machine recorded (Run.record_images),
    if its boot's digest is this one; else None."""
    try:
        with open(os.path.join(run_directory(work, name), "images.json")) as f:
            record = json.load(f)
    except (OSError, ValueError):
        return None
    if digest is None or record.get("digest") != digest:
        return None
    return {image: tuple(place) for image, place in record["images"].items()}


class Run:
    def __init__(self, name, firmware, flags, flash, work):
        self.name, self.firmware, self.flags, self.flash = name, firmware, flags, flash
        self.dir = run_directory(work, name)
        self.serial = os.path.join(self.dir, "serial.log")
        self.debugcon = os.path.join(self.dir, "debugcon.log")
        self.cpu_log = os.path.join(self.dir, "cpu-exceptions.log")
        self.ovmf_log = os.path.join(self.dir, "ovmf-debug.log")
        self.process = None
        self.started = self.ended = self.exception_seen = self.report_ended = None
        self.assert_seen = None
        self.ovmf_log_read = 0  # how far poll has looked for an ASSERT
        self.problems = []  # runner-level failures, each counted as a failed check
        self.checks = []    # (passed, text)
        self.skipped = []   # (check, reason): not applicable on this firmware
        self.notes = []
        self.images = {}    # image file -> (base, size), as the application noted them
        self.record = os.path.join(self.dir, "images.json")
        self.command = self.boot_digest = None

    def start(self, disk, code, names, timeout, qemu=None, extra=(), disk_digest=None):
        """Boots the machine; a debug session names another QEMU binary and
        adds its options (tools/firmware_test/debug_machine.py)."""
        self.prepare(disk, code, names, qemu, extra, disk_digest)
        self.launch(timeout)

    def prepare(self, disk, code, names, qemu=None, extra=(), disk_digest=None):
        """Everything of a boot but QEMU's start: the machine's files and
        command line, and the digest of what the boot is a function of
        (disk_digest: make_disk's, None for no digest)."""
        os.makedirs(self.dir, exist_ok=True)
        for path in (self.serial, self.debugcon, self.cpu_log, self.ovmf_log, self.record):
            if os.path.exists(path):
                os.remove(path)
        firmware = FIRMWARE[self.firmware]
        store = None
        if "vars" in firmware or firmware.get("built"):
            vars_copy = os.path.join(self.dir, "vars.fd")
            store = variable_store(firmware, self.flash, code)
            shutil.copyfile(store, vars_copy)
            boot = ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
                    "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy]
        else:
            boot = ["-bios", code]
        if self.edk2():
            # The DEBUG build's own log (OVMF writes it to port 0x402): its
            # first ASSERT names where a boot that stopped went wrong.
            boot += ["-chardev", "file,id=ovmf,path=" + self.ovmf_log,
                     "-device", "isa-debugcon,iobase=0x402,chardev=ovmf"]
        if firmware.get("exception_log"):
            # Interrupts and exceptions with the CPU state; a boot without a
            # fault logs next to nothing.
            boot += ["-d", "int", "-D", self.cpu_log]
        sideband = os.path.join(self.dir, "sideband.bin")
        write_sideband(sideband, self.flags, names)
        self.command = [
            qemu or firmware["qemu"], *firmware["machine"],
            "-m", "256M", "-nodefaults", "-display", "none", "-no-reboot",
            "-serial", "file:" + self.serial, *boot,
            "-drive", "format=raw,file=%s,snapshot=on" % disk,
            "-object", "memory-backend-file,id=sb,size=16M,mem-path=%s,share=on" % sideband,
            "-device", "ivshmem-plain,memdev=sb",
            "-chardev", "file,id=dbg,path=" + self.debugcon,
            "-device", "isa-debugcon,iobase=0xe9,chardev=dbg", *extra,
        ]
        # The command line, an option and its value per line, for the
        # documents to quote.
        with open(os.path.join(self.dir, "qemu-command.txt"), "w") as out:
            out.write(command_lines(self.command))
        self.boot_digest = None if disk_digest is None else self.digest_of_boot(
            {self.dir: "<run>", disk: "<disk>", code: "<code>"}, disk_digest,
            [code, store, sideband])

    def digest_of_boot(self, own_paths, disk_digest, files):
        """Where the firmware loads the images is a function of the QEMU
        program and its command line (the machine, memory, devices; this
        run's own paths left out), the scenario (the sideband window's bytes:
        flags, mailbox), the firmware code or flash image, the variable
        store it starts from and the disk's files; the digest of all of
        them."""
        command = []
        for word in self.command:
            for path in sorted(own_paths, key=len, reverse=True):
                word = word.replace(path, own_paths[path])
            command.append(word)
        digest = hashlib.sha256(json.dumps({
            "qemu": program_identity(command[0]), "command": command[1:],
            "firmware": self.firmware, "flash": self.flash, "flags": self.flags,
            "disk": disk_digest}).encode())
        for path in files:
            digest.update(b"\0" + (path is not None) * b"file")
            if path is not None:
                file_digest(path, digest)
        return digest.hexdigest()

    def launch(self, timeout):
        self.started = time.monotonic()
        # Its own session, so that stopping it reaches QEMU below timeout.
        self.process = subprocess.Popen(["timeout", "-k", "5", str(timeout)] + self.command,
                                        stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(self.dir, "qemu.err"), "w"),
                                        start_new_session=True)

    def ended_properly(self):
        """Collected with its report's end marker and no problem."""
        return not self.problems and bool(self.images)

    def record_images(self):
        """Notes where the images were loaded, with the boot's digest
        (images.json): a debug session of the same machine with the same
        digest takes them from here instead of booting once to learn them
        (debug_machine.py)."""
        with open(self.record + ".tmp", "w") as f:
            json.dump({"digest": self.boot_digest, "images": self.images}, f, indent=1)
        os.replace(self.record + ".tmp", self.record)

    def edk2(self):
        return bool(self.flash and FLASH_IMAGES[self.flash][1].get("edk2"))

    def serial_text(self):
        try:
            with open(self.serial, "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def poll(self):
        """True once the machine is gone. A CPU exception leaves OVMF spinning
        after its dump, so the machine is stopped shortly after the banner."""
        if self.process.poll() is not None:
            self.ended = self.ended or time.monotonic()
            return True
        if "!!!!" in self.serial_text():
            if self.exception_seen is None:
                self.exception_seen = time.monotonic()
            elif time.monotonic() - self.exception_seen > 2:
                os.killpg(self.process.pid, signal.SIGKILL)
        elif self.edk2() and self.asserted():
            # The DEBUG build waits forever after an ASSERT.
            if self.assert_seen is None:
                self.assert_seen = time.monotonic()
            elif time.monotonic() - self.assert_seen > 2:
                os.killpg(self.process.pid, signal.SIGKILL)
        elif not FIRMWARE[self.firmware].get("powers_off", True) and self.report_ended is None:
            if re.search(rb"^FWTEST END \d+\n", self.debugcon_bytes(), re.MULTILINE):
                self.report_ended = time.monotonic()
                os.killpg(self.process.pid, signal.SIGKILL)
        return False

    def asserted(self):
        """True once OVMF's log holds an ASSERT line (read on from where the
        last look stopped)."""
        if self.assert_seen is not None:
            return True
        try:
            with open(self.ovmf_log, "rb") as f:
                f.seek(self.ovmf_log_read)
                text = f.read()
        except FileNotFoundError:
            return False
        # Up to the last whole line: a line still being written is read again.
        whole = text[:text.rfind(b"\n") + 1]
        self.ovmf_log_read += len(whole)
        # OVMF's DebugAssert: "ASSERT <file>(<line>): <expression>".
        return re.search(rb"\bASSERT \S+\(\d+\): ", whole) is not None

    def log_names(self):
        """The DEBUG build's load messages name each module under test: its
        cores take the name from the image's debug directory, and print
        nothing where an image has none. Checked after the report, outside
        its count."""
        try:
            with open(self.ovmf_log, "rb") as f:
                text = f.read().decode("latin-1")
        except FileNotFoundError:
            text = ""
        loaded = re.findall(r"^Loading (PEIM|driver) at 0x\w+ EntryPoint=0x\w+ (\S*)", text,
                            re.MULTILINE)
        return [((core, module + ".efi") in loaded,
                 "OVMF's log names %s where its %s core loads it" % (module, phase))
                for module, core, phase in (("TarnelPeiDriver", "PEIM", "PEI"),
                                            ("TarnelDxeDriver", "driver", "DXE"))]

    def debugcon_bytes(self):
        try:
            with open(self.debugcon, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def first_exception(self):
        """(vector, address) of the first CPU exception in QEMU's interrupt
        log (vectors below 0x20; above are interrupts), or None."""
        try:
            with open(self.cpu_log, "rb") as f:
                for line in f:
                    event = re.search(rb" v=([0-9a-f]{2}) .* pc=([0-9a-f]+)", line)
                    if event and int(event.group(1), 16) < 0x20:
                        return int(event.group(1), 16), int(event.group(2), 16)
        except FileNotFoundError:
            pass
        return None

    def collect(self, timeout, map_dirs):
        status = self.process.returncode
        if self.report_ended is not None:
            pass  # stopped here once its report had ended
        elif self.assert_seen is not None:
            self.problems.append("stopped: the EDK II build's DEBUG code hit an ASSERT (below)")
        elif status in (124, 137):
            self.problems.append("machine timed out after %d s" % timeout)
        elif status != 0 and self.exception_seen is None:
            error = open(os.path.join(self.dir, "qemu.err")).read().strip()
            self.problems.append("QEMU exited with status %d: %s" % (status, error[-300:]))
        lines = self.debugcon_bytes().decode("latin-1").splitlines()
        for line in lines:
            fields = line.partition("FWTEST IMAGE ")[2].split()
            if len(fields) == 3:
                self.images[fields[0]] = (int(fields[1], 16), int(fields[2], 16))
        serial = self.serial_text()
        banner = serial.find("!!!!")
        if banner >= 0:
            dump = serial[banner:banner + 1200]
            pc = re.search(r"[RE]IP\s+-\s+([0-9A-Fa-f]+)", dump)
            where = " at %s" % name_fault(int(pc.group(1), 16), self.images, map_dirs) if pc else ""
            self.problems.append("CPU exception%s: %s" % (where, dump.splitlines()[0].strip()))
        fault = self.first_exception()
        if fault:
            vector, pc = fault
            self.problems.append("CPU exception 0x%02X at %s (QEMU's log: %s)" %
                                 (vector, name_fault(pc, self.images, map_dirs), self.cpu_log))
        end = None
        reached = False
        for line in lines:
            # The modules may write to the same console (the PEI module's CSR
            # diagnostics); their text is shown, not counted.
            before, marker, report = line.partition("FWTEST ")
            if before.strip():
                self.notes.append("module console output: " + before.strip())
            if not marker:
                continue
            kind, _, rest = report.partition(" ")
            if kind in ("PASS", "FAIL"):
                self.checks.append((kind == "PASS", rest))
            elif kind == "END":
                # Each image that reports ends its part with its own count
                # (a test PEI module, then the application).
                end = (end or 0) + (int(rest) if rest.isdigit() else -len(lines))
            elif kind == "NOTE":
                self.notes.append(rest)
            elif kind == "SKIP":
                reason = FIRMWARE[self.firmware].get("not_applicable", {}).get(rest)
                if reason is None:
                    self.problems.append("check reported not applicable without a reason in "
                                         "this firmware's table: " + rest)
                else:
                    self.skipped.append((rest, reason))
            elif kind == "REACHED":
                reached = True
        if end is None:
            self.problems.append("report has no end marker (run cut short)")
        elif end != len(self.checks):
            self.problems.append("report ends after %d checks but %d arrived" %
                                 (end, len(self.checks)))
        if not self.checks:
            self.problems.append("no check reported")
        if end is not None:
            # Declared and never reported: the check ran or vanished unseen.
            for name in FIRMWARE[self.firmware].get("not_applicable", {}):
                if name not in (skipped for skipped, _ in self.skipped):
                    self.problems.append("declared not applicable, yet not reported so: " + name)
        if self.flash and not reached:
            self.problems.append("the boot never reached the test application")
        if self.edk2() and end is not None and not FIRMWARE[self.firmware].get("release"):
            self.checks += self.log_names()
        if self.problems and self.edk2() and os.path.exists(self.ovmf_log):
            with open(self.ovmf_log, "rb") as f:
                text = f.read().decode("latin-1")
            stop = re.search(r"^.*\b(ASSERT|ERROR)\b.*$", text, re.MULTILINE)
            # The core logs each image it starts: the last one before the
            # line is where to look first (a later call may come from
            # another image).
            loaded = re.findall(r"^Loading (?:PEIM|driver) at 0x\w+ EntryPoint=0x\w+ (\S+)",
                                text[:stop.start()] if stop else "", re.MULTILINE)
            self.problems.append("OVMF's log (%s): %s" % (
                self.ovmf_log, stop.group(0).strip() + (
                    " (the image started last before it: %s)" % loaded[-1] if loaded else "")
                if stop else "no ASSERT or ERROR line"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--timeout", type=int, default=120, help="seconds per machine")
    parser.add_argument("--only", help="run only scenarios whose name contains this text")
    args = parser.parse_args()

    work = os.path.join(args.build, "firmware-test", "runs")
    os.makedirs(work, exist_ok=True)
    runs = [Run(name, firmware, flags, flash, work) for name, firmware, flags, flash in MACHINES
            if not args.only or args.only in name]
    # Per firmware: a disk with the application and the module to side-load,
    # and one with the application alone for the boots from flash.
    disks, boot_disks, missing = {}, {}, {}
    for key, firmware in FIRMWARE.items():
        app = os.path.join(args.build, "firmware-test", firmware["app"])
        module = os.path.join(args.build, "firmware", firmware["module"])
        absent = [p for p in [app, module] + firmware_files(firmware) if not os.path.exists(p)]
        if absent:
            missing[key] = "missing: " + ", ".join(absent)
            continue
        disks[key] = os.path.join(work, key + "-boot.img")
        disks[key] = disks[key], make_disk(disks[key], (app, firmware["boot_file"]), module)
        boot_disks[key] = os.path.join(work, key + "-app.img")
        boot_disks[key] = boot_disks[key], make_disk(boot_disks[key], (app, firmware["boot_file"]))
    def flash_or_error(key):
        try:
            return write_flash(args.build, work, key)
        except (OSError, RuntimeError) as error:
            return str(error)
    # A few seconds each (LZMA), so side by side.
    keys = sorted({run.flash for run in runs if run.flash})
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(keys))) as pool:
        flashes = dict(zip(keys, pool.map(flash_or_error, keys)))

    began = time.monotonic()
    for run in runs:
        if run.firmware in missing:
            run.problems.append(missing[run.firmware])
        elif run.flash and isinstance(flashes[run.flash], str):
            run.problems.append("flash image %s: %s" % (run.flash, flashes[run.flash]))
        elif run.flash:
            code, names = flashes[run.flash]
            disk, digest = boot_disks[run.firmware]
            run.start(disk, code, names, args.timeout, disk_digest=digest)
        else:
            disk, digest = disks[run.firmware]
            run.start(disk, FIRMWARE[run.firmware]["code"], b"", args.timeout, disk_digest=digest)
    active = [run for run in runs if run.process]
    try:
        while active:
            time.sleep(0.2)
            active = [run for run in active if not run.poll()]
    finally:
        # Interrupted: leave no machine of ours behind.
        for run in active:
            os.killpg(run.process.pid, signal.SIGKILL)
    map_dirs = [os.path.join(args.build, "firmware"), os.path.join(args.build, "firmware-test")]
    for run in runs:
        if run.process:
            # The modules of a build from source are EDK II's; our map files
            # describe the test programs alone there.
            built = FIRMWARE[run.firmware].get("built")
            run.collect(args.timeout, map_dirs[1:] if built else map_dirs)
            if run.ended_properly():
                run.record_images()

    passed = failed = 0
    for run in runs:
        took = " (%.1f s)" % (run.ended - run.started) if run.process else ""
        print("== %s%s" % (run.name, took))
        for ok, text in run.checks:
            print("  %s %s" % ("PASS" if ok else "FAIL", text))
            passed, failed = passed + ok, failed + (not ok)
        for name, reason in run.skipped:
            print("  N/A %s (%s)" % (name, reason))
        for note in run.notes:
            print("  NOTE " + note)
        for problem in run.problems:
            print("  FAIL " + problem)
            failed += 1
        if run.problems and run.process:
            print("  serial console: " + run.serial)
    # The firmware-only routines' instructions, which no machine can observe.
    print("== image accesses")
    for ok, text in image_accesses.checks(args.build):
        print("  %s %s" % ("PASS" if ok else "FAIL", text))
        passed, failed = passed + ok, failed + (not ok)
    print("firmware tests: %d machines in %.1f s" % (len(runs), time.monotonic() - began))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
