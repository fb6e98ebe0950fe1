"""Starts one firmware-test machine paused under QEMU's gdb stub and writes
the gdb commands that attach to it and load the symbol file (<name>.debug) of
every image at the address where the firmware loads it.

The machine is the runner's (tools/firmware_test/run.py): the same
firmware or flash image, disk, simulated PCH and scenario; side-loaded
machines and those whose PEI or DXE core starts the modules from flash alike.
The load addresses come from the machine itself: the test programs report
where each image was loaded (FWTEST IMAGE lines on the debug console), and
the firmware places them alike on every boot of the same machine. The
firmware tests' run of the machine records them with a digest of the boot's
inputs (images.json in its run's directory); when this boot's digest is the
same they are taken from there, else the machine first runs once to its
end to report them. The session's boot stops before the first instruction
and waits for gdb.

The IA32 machine runs under qemu-system-i386: the x86-64 QEMU's gdb stub
describes a 32-bit guest with 64-bit registers, which gdb cannot unwind as
32-bit code.

The one-image machines (both modules in one x64 OVMF image, the board's
shape) have two phases, and a session takes one (--phase):

  pei  the 32-bit PEI phase, under qemu-system-i386, which runs that image's
       SEC and PEI phases as they run on the board; the boot ends where PEI
       hands over to x64: the DXE IPL's switch to long mode, which a 32-bit
       CPU does not have (paging turned on with 64-bit page tables faults,
       the triple fault ends QEMU). TarnelPeiDriver and the test PEI module
       run in place, at the addresses the flash image tool printed (its
       report beside the flash image), so no first boot is needed;
  dxe  the x64 DXE phase, as on every x64 machine.

    tools/run firmware_test.debug_machine 'ia32 strap high'
    tools/run firmware_test.debug_machine 'x64 one image strap high' --phase pei
    gdb -x build/firmware-test/debug/ia32-strap-high/gdb-commands
"""
import argparse
import json
import os
import signal
import socket
import sys
import time

from tools import ROOT
from tools import check_symbol_files as symbol_files
from tools.firmware_test import run as runner

# Per architecture: the QEMU whose gdb stub describes the guest as gdb must
# see it, gdb's name for it, and the PE machine of its images.
DEBUG = {
    "x64": {"qemu": "qemu-system-x86_64", "gdb_architecture": "i386:x86-64", "pe_machine": 0x8664},
    "ia32": {"qemu": "qemu-system-i386", "gdb_architecture": "i386", "pe_machine": 0x14C},
}
# The architecture each phase of a one-image machine runs in.
PHASES = {"pei": "ia32", "dxe": "x64"}


def add_symbol_file(efi, debug, base):
    """The gdb command that loads a symbol file for its image loaded at base:
    each section where the image has it (the symbol file's own headers are
    larger, so its RVAs are not the image's)."""
    sections = symbol_files.Pe(efi).loaded()
    places = " ".join("-s %s 0x%X" % (name, base + va)
                      for name, (va, _, _, _) in sections.items() if name != ".reloc")
    return "add-symbol-file %s %s" % (debug, places)


def free_port():
    """A TCP port nobody listens on now, for a gdb stub."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def phases_of(name):
    """The phases a machine's session can take: both for a one-image machine
    (a flash image with PEI and DXE files), else none to choose."""
    flash = machines()[name][2]
    if flash and set(runner.FLASH_IMAGES[flash][1]) >= {"pei", "dxe"}:
        return sorted(PHASES)
    return []


def machines():
    return {name: (firmware, flags, flash) for name, firmware, flags, flash in runner.MACHINES}


def find_machine(wanted):
    """A machine by its name, with dashes or spaces ('ia32-strap-high')."""
    def plain(name):
        return name.replace("-", " ").strip().lower()

    for name in machines():
        if plain(name) == plain(wanted):
            return name
    raise SystemExit("no machine %r; the machines are: %s" %
                     (wanted, ", ".join(repr(n) for n in machines())))


class Machine:
    """One firmware-test machine for a debug session."""

    def __init__(self, name, build, port, phase=None, session=None):
        """session: a name for a second session of the same machine at the
        same time (its own directory, disk and logs)."""
        self.name, self.build, self.port = name, build, port
        self.session = session
        self.firmware_key, self.flags, self.flash = machines()[name]
        self.firmware = runner.FIRMWARE[self.firmware_key]
        phases = phases_of(name)
        if phases and phase not in phases:
            raise SystemExit(
                "%s holds both modules: name the phase to debug, --phase pei (TarnelPeiDriver in "
                "place, 32-bit, under qemu-system-i386; make debug ... PHASE=pei) or --phase dxe "
                "(TarnelDxeDriver, x64; PHASE=dxe)" % name)
        if phase and not phases:
            raise SystemExit("%s has one phase; --phase is for the one-image machines (%s)" %
                             (name, ", ".join(n for n in machines() if phases_of(n))))
        self.phase = phase
        # The architecture gdb sees: the phase's on a one-image machine.
        self.arch = PHASES[phase] if phase else self.firmware["arch"]
        self.work = os.path.join(build, "firmware-test", "debug")
        self.dir = os.path.join(self.work, name.replace(" ", "-") + ("-" + phase if phase else "")
                                + ("-" + session if session else ""))
        os.makedirs(self.dir, exist_ok=True)
        self.disk = os.path.join(self.dir, "boot.img")
        self.app = os.path.join(build, "firmware-test", self.firmware["app"])
        self.module = os.path.join(build, "firmware", self.firmware["module"])
        missing = [p for p in [self.app, self.module] + runner.firmware_files(self.firmware)
                   if not os.path.exists(p)]
        if missing:
            raise SystemExit("missing: %s (make firmware builds the images)" % ", ".join(missing))
        if self.flash:
            # The firmware's cores start the modules from the flash image;
            # the disk holds the application alone.
            try:
                self.code, self.module_file = runner.write_flash(build, self.dir, self.flash)
            except (OSError, RuntimeError) as error:
                raise SystemExit("flash image %s: %s" % (self.flash, error))
            self.disk_digest = runner.make_disk(self.disk, (self.app, self.firmware["boot_file"]))
        else:
            self.code, self.module_file = self.firmware["code"], bytes(16)
            self.disk_digest = runner.make_disk(self.disk, (self.app, self.firmware["boot_file"]),
                                                self.module)
        self.run = None
        # Where learn_load_addresses found the addresses, for the reader.
        self.addresses_from = None

    def _prepare(self, extra=()):
        label = self.name + (" " + self.phase if self.phase else "") + \
            (" " + self.session if self.session else "")
        self.run = runner.Run(label, self.firmware_key, self.flags, self.flash, self.work)
        self.run.prepare(self.disk, self.code, self.module_file, qemu=DEBUG[self.arch]["qemu"],
                         extra=extra, disk_digest=self.disk_digest)

    def _start(self, timeout, extra=()):
        self._prepare(extra)
        self.run.launch(timeout)

    def recorded_load_addresses(self):
        """The load addresses the firmware tests' boot of this machine
        recorded (run.py, images.json in its run's directory), when that
        boot's digest is this boot's: the same QEMU and command line, flash
        image or firmware, variable store, disk files and scenario. None
        when there is no such record. Should a record ever be wrong, the
        gdb check still fails: it checks that gdb places the hook at load
        address + RVA and that the machine's memory holds the image's
        relocated bytes there."""
        self._prepare()
        images = runner.recorded_images(os.path.join(self.build, "firmware-test", "runs"),
                                        self.name, self.run.boot_digest)
        if images:
            self.addresses_from = "the firmware tests' boot of the same machine (%s)" % \
                os.path.relpath(runner.run_directory(
                    os.path.join(self.build, "firmware-test", "runs"), self.name), ROOT)
        return images

    def learn_load_addresses(self, timeout=120):
        """{image file: (base, size)}: the firmware tests' record of the
        same boot (recorded_load_addresses), else from a boot of the
        machine to its end. In the PEI phase of a one-image machine the PEI
        modules run in place where the flash image tool put them: no boot
        needed."""
        if self.phase == "pei" and runner.FLASH_IMAGES[self.flash][1].get("edk2"):
            # EDK II's GenFv placed the PEI modules, no report of ours: the
            # EDK II build notes where it put TarnelPeiDriver's image.
            path = os.path.join(self.build, runner.FLASH_IMAGES[self.flash][1]["edk2"])
            with open(path) as f:
                address = json.load(f)["pei_image_address"]
            self.addresses_from = "the EDK II build's " + os.path.relpath(path, ROOT)
            return {"TarnelPeiDriver.efi": (address, None)}
        if self.phase == "pei":
            placed = runner.placed_images(self.code)
            if not placed:
                raise SystemExit("%s: the flash image tool placed no PE32 image to run in place "
                                 "(%s)" % (self.name, runner.report_path(self.code)))
            self.addresses_from = "the flash image tool's report (%s)" % \
                os.path.relpath(runner.report_path(self.code), ROOT)
            return {image: (address, None) for image, address in placed.items()}
        images = self.recorded_load_addresses()
        if images:
            return images
        self.addresses_from = "a first boot of the machine"
        self.run.launch(timeout)
        while not self.run.poll():
            time.sleep(0.2)
        self.run.collect(timeout, [])
        if not self.run.images:
            raise SystemExit("%s: the firmware reported no image load address (%s)" %
                             (self.name, "; ".join(self.run.problems) or "no FWTEST IMAGE line"))
        return dict(self.run.images)

    def start_paused(self, timeout):
        """Boots again, stopped before the first instruction, gdb stub on the port."""
        self._start(timeout, extra=["-S", "-gdb", "tcp:127.0.0.1:%d" % self.port])

    def stop(self):
        if self.run and self.run.process and self.run.process.poll() is None:
            os.killpg(self.run.process.pid, signal.SIGKILL)
            self.run.process.wait()

    def symbol_directories(self):
        # The modules of a firmware built from source are EDK II's builds:
        # our symbol files describe the test programs alone there.
        ours = [] if self.firmware.get("built") else [os.path.join(self.build, "firmware")]
        return ours + [os.path.join(self.build, "firmware-test")]

    def gdb_commands(self, images):
        """The gdb commands: architecture, attach, sources, one add-symbol-file
        per image with each section at load address + the image's RVA."""
        lines = [
            "# %s: QEMU waits, paused, for gdb on port %d." % (self.name, self.port),
            "set confirm off",
            "set pagination off",
            "set architecture %s" % DEBUG[self.arch]["gdb_architecture"],
            "target remote 127.0.0.1:%d" % self.port,
            "directory %s" % ROOT,
            # bt ends at the first frame of the firmware core, which has no
            # symbols; pointers print without gdb's warnings.
            "source %s" % os.path.join(ROOT, "tools", "gdb_firmware.py"),
        ]
        for image, (base, _size) in sorted(images.items()):
            stem = os.path.splitext(image)[0]
            for directory in self.symbol_directories():
                efi = os.path.join(directory, stem + ".efi")
                debug = os.path.join(directory, stem + ".debug")
                if os.path.exists(efi) and os.path.exists(debug):
                    break
            else:
                lines.append("# %s at 0x%X: no symbol file" % (image, base))
                continue
            if symbol_files.Pe(efi).header.machine != DEBUG[self.arch]["pe_machine"]:
                lines.append("# %s at 0x%X: not %s code (the other phase's session)" %
                             (image, base, self.arch))
                continue
            lines.append("# %s %s 0x%X" % (image, "runs in place at" if self.phase == "pei"
                                            else "loaded at", base))
            lines.append(add_symbol_file(efi, debug, base))
        return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("machine", help="one of: " + ", ".join(machines()))
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--phase", choices=sorted(PHASES),
                        help="on a one-image machine: pei (32-bit, under qemu-system-i386, "
                             "up to the hand-over to x64) or dxe (x64)")
    parser.add_argument("--port", type=int, default=1234, help="gdb stub port (default 1234)")
    parser.add_argument("--commands", help="file for the gdb commands (default: in the "
                        "machine's directory under build/firmware-test/debug)")
    parser.add_argument("--timeout", type=int, default=3600,
                        help="seconds the paused machine lives (default 3600)")
    args = parser.parse_args()

    machine = Machine(find_machine(args.machine), args.build, args.port, args.phase)
    images = machine.learn_load_addresses()
    print("%s%s: the load addresses from %s:" % (
        machine.name, ", PEI phase" if machine.phase == "pei" else "", machine.addresses_from))
    if machine.phase == "pei" and runner.FLASH_IMAGES[machine.flash][1].get("edk2"):
        print("  (TarnelPeiDriver runs in place where EDK II's GenFv put it; the test PEI "
              "module's place is not noted there, so gdb has no symbols for it)")
    for image, (base, size) in sorted(images.items()):
        print("  %s at 0x%X%s" % (image, base, ", 0x%X bytes" % size if size else ""))
    commands = machine.gdb_commands(images)
    path = args.commands or os.path.join(machine.dir, "gdb-commands")
    with open(path, "w") as f:
        f.write(commands)
    machine.start_paused(args.timeout)
    gdb = "gdb"
    print("%s: paused before its first instruction, gdb stub on 127.0.0.1:%d" %
          (machine.name, args.port))
    print("gdb commands (%s):\n" % path)
    print(commands)
    print("In another terminal:  %s -x %s" % (gdb, os.path.relpath(path)))
    print("then for example:     break %s, continue, bt, info args, info locals, list" %
          ("TarnelPeiDriverEntry, break SetPcieSlotDefaults" if machine.phase == "pei" else
           "SetPcieSlotDefaults" if machine.arch == "ia32" else "GetLanStationAddresses"))
    if machine.phase == "pei":
        print("The boot ends where PEI hands over to x64 (the DXE IPL's switch to long mode, "
              "which this 32-bit CPU lacks; QEMU then stops on a triple fault). "
              "The DXE phase: PHASE=dxe.")
    print("Logs: %s (debugcon.log, serial.log). Ctrl-C here stops the machine." % machine.run.dir)
    try:
        machine.run.process.wait()
    except KeyboardInterrupt:
        pass
    finally:
        machine.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
