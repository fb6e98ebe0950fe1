"""Checks of what the firmware-test runner keeps from one run for the next
(run by test_packaging.py).

- Flash images: write_flash reuses an image the flash image tool wrote for
  the same command on the same bytes of every input (the firmware code, each
  .ffs, the tool's sources); a change of any byte of them runs the tool
  again. Each caller gets a copy of its own. The tool is stood in for here
  (the real one takes seconds per image; FlashImages tests it).
- Load addresses: the digest of a machine's boot is the same for the same
  machine in another directory and differs with each input of the boot; a
  recorded boot is found only under its own digest."""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from unittest import mock

from tools.firmware_test import run as runner

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# Where the stand-in says it put the PEI image.
PLACED = 0xFFC84000


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def flip_byte(path, offset=100):
    data = bytearray(read(path))
    data[offset] ^= 0x01
    with open(path, "wb") as f:
        f.write(data)


class FakeTool:
    """Stands in for tools.flash_image: the image is the digests of its
    inputs' bytes (--input, every .ffs, the tool's sources), the report
    names the PEI file's place. Counts its runs."""

    def __init__(self, sources, fail=False, delay=0):
        self.sources, self.fail, self.delay = sources, fail, delay
        self.runs = 0
        self.lock = threading.Lock()
        self.real_run = subprocess.run

    def __call__(self, command, **kwargs):
        if command[1:3] != ["-m", "tools.flash_image"]:
            return self.real_run(command, **kwargs)
        with self.lock:
            self.runs += 1
        time.sleep(self.delay)
        if self.fail:
            return subprocess.CompletedProcess(command, 1, "", "flash_image: no room")
        inputs = [word for previous, word in zip(command, command[1:])
                  if previous in ("--input", "--pei", "--dxe")] + self.sources
        image = b"".join(hashlib.sha256(read(path)).digest() for path in inputs)
        with open(command[command.index("--output") + 1], "wb") as f:
            f.write(image)
        return subprocess.CompletedProcess(command, 0, "TarnelPeiDriver.ffs: PEI volume, "
                                           "PE32 image at 0x%X\n" % PLACED, "")


class FlashImageCache(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.build = os.path.join(self.tmp, "build")
        for path in set(runner.PEI_FILES + runner.DXE_FILES):
            os.makedirs(os.path.join(self.build, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(self.build, path), "wb") as f:
                f.write(os.urandom(200))
        self.code = os.path.join(self.tmp, "OVMF_CODE.fd")
        with open(self.code, "wb") as f:
            f.write(os.urandom(4096))
        # Copies of the tool's sources, so that one can change.
        self.sources = []
        for path in runner.tool_sources():
            copy = os.path.join(self.tmp, "sources", path.lstrip("/"))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            shutil.copyfile(path, copy)
            self.sources.append(copy)
        self.tool = FakeTool(self.sources)
        for patch in (mock.patch.dict(runner.FIRMWARE["x64"], code=self.code),
                      mock.patch.object(runner, "tool_sources", lambda: self.sources),
                      mock.patch.object(runner.subprocess, "run", self.tool)):
            patch.start()
            self.addCleanup(patch.stop)

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def write(self, directory, key="x64-board"):
        work = os.path.join(self.tmp, directory)
        os.makedirs(work, exist_ok=True)
        return runner.write_flash(self.build, work, key)

    def test_same_inputs_reuse_the_image_in_a_copy_of_its_own(self):
        first, names = self.write("runs")
        second, again = self.write("debug")
        self.assertEqual(self.tool.runs, 1)
        self.assertEqual(read(first), read(second))
        self.assertEqual(read(runner.report_path(first), "r"), read(runner.report_path(second), "r"))
        # The report's place of the PEI image reaches the mailbox either way.
        self.assertEqual(names, again)
        self.assertEqual(names[:4], struct.pack("<I", PLACED))
        # A file of its own: writing one leaves the other and the next copy.
        self.assertNotEqual(os.stat(first).st_ino, os.stat(second).st_ino)
        kept = read(second)
        with open(first, "wb") as f:
            f.write(b"written by the machine")
        self.assertEqual(read(second), kept)
        self.assertEqual(read(self.write("debug2")[0]), kept)
        self.assertEqual(self.tool.runs, 1)

    def test_a_changed_byte_of_any_input_runs_the_tool_again(self):
        inputs = [("firmware code", self.code)] + [
            (path, os.path.join(self.build, path)) for path in runner.PEI_FILES + runner.DXE_FILES
        ] + [("tool source " + os.path.basename(path), path) for path in self.sources]
        image = read(self.write("runs")[0])
        for runs, (what, path) in enumerate(inputs, 2):
            with self.subTest(what):
                flip_byte(path, os.path.getsize(path) // 2)
                written = read(self.write("runs")[0])
                self.assertEqual(self.tool.runs, runs)
                self.assertNotEqual(written, image)
                image = written

    def test_another_command_is_another_image(self):
        self.write("runs", "x64-board")
        self.write("runs", "x64-dxe")
        self.write("runs", "x64-dxe-alone")
        self.assertEqual(self.tool.runs, 3)
        self.write("debug", "x64-dxe")
        self.assertEqual(self.tool.runs, 3)

    def test_a_failed_run_keeps_nothing(self):
        self.tool.fail = True
        with self.assertRaisesRegex(RuntimeError, "tools.flash_image: flash_image: no room"):
            self.write("runs")
        self.tool.fail = False
        self.write("runs")
        self.assertEqual(self.tool.runs, 2)

    def test_callers_side_by_side_wait_for_one_run(self):
        self.tool.delay = 0.3
        threads = [threading.Thread(target=self.write, args=("debug%d" % n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(self.tool.runs, 1)
        images = {read(os.path.join(self.tmp, "debug%d" % n, "x64-board.fd")) for n in range(4)}
        self.assertEqual(len(images), 1)


class ToolSources(unittest.TestCase):
    def test_the_sources_are_every_tools_module_the_tool_loads(self):
        loaded = subprocess.run(
            [sys.executable, "-c", "import sys, tools.flash_image\n"
             "for m in list(sys.modules.values()):\n"
             "    f = getattr(m, '__file__', None) or ''\n"
             "    if f.startswith(%r) or m.__name__ == 'pefile': print(f)" %
             os.path.join(ROOT, "tools")], cwd=ROOT, capture_output=True, text=True, check=True)
        self.assertEqual(sorted(os.path.realpath(p) for p in loaded.stdout.split()),
                         sorted(os.path.realpath(p) for p in runner.tool_sources()))


class BootRecords(unittest.TestCase):
    """The digest of a side-loaded and of a flash machine's boot."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        self.code = os.path.join(self.tmp, "code.fd")
        self.vars = os.path.join(self.tmp, "vars.fd")
        self.disk = os.path.join(self.tmp, "boot.img")
        for path in (self.code, self.vars, self.disk):
            with open(path, "wb") as f:
                f.write(os.urandom(4096))
        patch = mock.patch.dict(runner.FIRMWARE["x64"], vars=self.vars)
        patch.start()
        self.addCleanup(patch.stop)

    def digest(self, work="runs", name="x64 DXE core strap high", firmware="x64",
               flags=runner.STRAP_HIGH, names=b"\1" * 16, qemu=None, disk_digest="disk",
               disk=None, code=None):
        run = runner.Run(name, firmware, flags, "x64-dxe", os.path.join(self.tmp, work))
        run.prepare(disk or self.disk, code or self.code, names, qemu=qemu,
                    disk_digest=disk_digest)
        return run

    def test_the_same_boot_elsewhere_has_the_same_digest(self):
        # The gdb check's copy of the machine: its own directory, label,
        # disk and copy of the flash image.
        disk, code = (os.path.join(self.tmp, name) for name in ("copy.img", "copy.fd"))
        shutil.copyfile(self.disk, disk)
        shutil.copyfile(self.code, code)
        run = self.digest()
        other = self.digest(work="debug", name="x64 DXE core strap high dxe hooks", disk=disk,
                            code=code)
        self.assertEqual(run.boot_digest, other.boot_digest)

    def test_each_input_changes_the_digest(self):
        base = self.digest().boot_digest
        changes = [
            ("scenario flags", lambda: self.digest(flags=runner.PMC_DECODE_ON)),
            ("mailbox names", lambda: self.digest(names=b"\2" * 16)),
            ("disk files", lambda: self.digest(disk_digest="other disk")),
            ("QEMU program", lambda: self.digest(qemu="qemu-system-i386")),
            ("firmware with other machine options", lambda: self.digest(firmware="ia32")),
        ]
        for what, path in (("firmware code byte", self.code), ("variable store byte", self.vars)):
            def changed(path=path):
                flip_byte(path)
                try:
                    return self.digest()
                finally:
                    flip_byte(path)
            changes.append((what, changed))
        for what, change in changes:
            with self.subTest(what):
                self.assertNotEqual(change().boot_digest, base)
        self.assertEqual(self.digest().boot_digest, base)

    def test_a_record_is_found_under_its_own_digest_only(self):
        run = self.digest()
        run.images = {"TarnelDxeDriver.efi": (0x7E5A000, 0x3000)}
        run.record_images()
        work = os.path.join(self.tmp, "runs")
        self.assertEqual(runner.recorded_images(work, run.name, run.boot_digest), run.images)
        self.assertIsNone(runner.recorded_images(work, run.name, "0" * 64))
        self.assertIsNone(runner.recorded_images(work, run.name, None))
        self.assertIsNone(runner.recorded_images(work, "x64 strap high", run.boot_digest))
        # A new boot of the machine drops the record before it starts.
        self.digest()
        self.assertIsNone(runner.recorded_images(work, run.name, run.boot_digest))

    def test_the_disk_digest_is_its_files(self):
        app, module = (os.path.join(self.tmp, name) for name in ("App.efi", "Module.efi"))
        for path in (app, module):
            with open(path, "wb") as f:
                f.write(os.urandom(3000))
        first = runner.make_disk(os.path.join(self.tmp, "a.img"), (app, "BOOTX64.EFI"), module)
        again = runner.make_disk(os.path.join(self.tmp, "b.img"), (app, "BOOTX64.EFI"), module)
        self.assertEqual(first, again)
        others = [runner.make_disk(os.path.join(self.tmp, "c.img"), (app, "BOOTX64.EFI")),
                  runner.make_disk(os.path.join(self.tmp, "c.img"), (app, "BOOTIA32.EFI"), module)]
        flip_byte(module)
        others.append(runner.make_disk(os.path.join(self.tmp, "c.img"), (app, "BOOTX64.EFI"),
                                       module))
        self.assertEqual(len({first, *others}), 4)


if __name__ == "__main__":
    unittest.main()
