"""Checks of the version, the release bundle and the image versions tool
(run by test_packaging.py).

- Every copy of the version (VERSION, the source package, CHANGELOG.md, the
  built INFs, .ffs files and PE headers) agrees; each kind of mismatch is
  refused with the file's name and the remedy.
- tools/release.py writes a bundle that sha256sum -c accepts, holding what
  it should, the same bytes when written again; --verify refuses a changed,
  added or missing file and a .ffs whose version differs from its INF.
- tools/image_versions.py finds both modules in a flash image, equal to the
  bundle's (the PEI image after undoing its rebase), and tells a module of
  an older build apart."""
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest

from tools import fwformat, release, version as versions

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIRMWARE = os.environ.get("TARNEL_FIRMWARE_DIR", os.path.join(ROOT, "build", "firmware"))
OVMF_X64 = "/usr/share/OVMF/OVMF_CODE_4M.fd"
TOOLS = os.path.join(ROOT, "tools", "run")


def run_tool(*arguments):
    return subprocess.run([TOOLS, *arguments], capture_output=True, text=True)


def with_image_version(image, text):
    """The PE image with MajorImageVersion.MinorImageVersion set to `text`."""
    data = bytearray(image)
    header = struct.unpack_from("<I", data, 0x3C)[0] + 24
    struct.pack_into("<HH", data, header + 44, *versions.parse(text))
    return bytes(data)


def write_ffs(directory, module, version, image):
    """The module's .ffs again, with another version and image."""
    kind = "peim" if module == "TarnelPeiDriver" else "driver"
    guid = versions.module_guids()[module]
    efi = os.path.join(directory, module + ".efi")
    open(efi, "wb").write(image)
    result = run_tool("make_ffs", "--type", kind, "--guid", guid, "--name", module, "--version",
                      version, "--depex", os.path.join(FIRMWARE, module + ".depex"), "--pe32", efi,
                      "--output", os.path.join(directory, module + ".ffs"))
    assert result.returncode == 0, result.stderr


class Version(unittest.TestCase):
    def test_every_copy_agrees(self):
        version = versions.read()
        for ok, what in versions.check_source(version) + versions.check_modules(version, FIRMWARE):
            with self.subTest(what=what):
                self.assertTrue(ok, what)

    def test_mismatches_are_refused(self):
        version = versions.read()
        image = open(os.path.join(FIRMWARE, "TarnelPeiDriver.efi"), "rb").read()
        # (what is changed, edit of the copy, file the refusal names, remedy it gives)
        cases = [
            ("DEC", lambda root, fw: self.replace(root, "TarnelPkg/TarnelPkg.dec",
                                                  f"PACKAGE_VERSION                = {version}",
                                                  "PACKAGE_VERSION                = 9.9"),
             "TarnelPkg/TarnelPkg.dec", "tools/run version --update"),
            ("source INF", lambda root, fw: self.replace(root, "TarnelPkg/TarnelDxeDriver.inf",
                                                         f"VERSION_STRING                 = {version}",
                                                         "VERSION_STRING                 = 9.9"),
             "TarnelPkg/TarnelDxeDriver.inf", "tools/run version --update"),
            ("change log", lambda root, fw: self.replace(root, "CHANGELOG.md", f"### {version}\n",
                                                         "### 0.1\n"),
             "CHANGELOG.md", f"add one with what release {version} changed"),
            (".ffs against its INF", lambda root, fw: write_ffs(fw, "TarnelPeiDriver", "1.0", image),
             "TarnelPeiDriver.ffs: VERSION section '1.0', its INF says", "build it again"),
            ("PE header", lambda root, fw: write_ffs(fw, "TarnelPeiDriver", version,
                                                     with_image_version(image, "1.0")),
             "TarnelPeiDriver.efi: image version 1.0", "build it again"),
            ("binary INF", lambda root, fw: self.replace(fw, "TarnelDxeDriver.inf",
                                                         f"VERSION_STRING                 = {version}",
                                                         "VERSION_STRING                 = 9.9"),
             "TarnelDxeDriver.inf: VERSION_STRING 9.9", "build it again"),
        ]
        for what, edit, names, remedy in cases:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as work:
                root, firmware = self.copy(work)
                edit(root, firmware)
                failures = [text for ok, text in versions.check_source(version, root)
                            + versions.check_modules(version, firmware) if not ok]
                self.assertTrue(failures, "the mismatch went through")
                self.assertIn(names, failures[0])
                self.assertIn(remedy, failures[0])

    def test_malformed_version_file_is_refused(self):
        for text in ("1.1.1\n", "v1\n", "1.70000\n", "1.1\n1.2\n", ""):
            with self.subTest(text=text), tempfile.TemporaryDirectory() as work:
                open(os.path.join(work, "VERSION"), "w").write(text)
                with self.assertRaisesRegex(versions.VersionError, "VERSION"):
                    versions.read(work)

    @staticmethod
    def replace(root, name, old, new):
        path = os.path.join(root, name)
        text = open(path).read()
        assert old in text, f"{name} has no {old!r}"
        open(path, "w").write(text.replace(old, new, 1))

    @staticmethod
    def copy(work):
        """A tree with what the version checks read, and a firmware directory."""
        root = os.path.join(work, "tree")
        os.makedirs(os.path.join(root, "TarnelPkg"))
        for name in ["VERSION", "CHANGELOG.md"] + [name for name, _ in versions.SOURCE_PACKAGE]:
            shutil.copyfile(os.path.join(ROOT, name), os.path.join(root, name))
        firmware = os.path.join(work, "firmware")
        shutil.copytree(FIRMWARE, firmware)
        return root, firmware


class Bundle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.directory, cls.archive = release.make(FIRMWARE, os.path.join(cls.work, "release"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_bundle_holds_what_an_integrator_needs(self):
        version = versions.read()
        self.assertEqual(os.path.basename(self.directory), f"tarnel-firmware-{version}")
        expected = {module + kind for module in versions.MODULES for kind in release.MODULE_FILES}
        expected |= {"integration.md", "contract.md", "CHANGES.md", "SHA256SUMS"}
        self.assertEqual(set(os.listdir(self.directory)), expected)
        for name in expected - {"SHA256SUMS", "CHANGES.md"}:
            source = os.path.join(ROOT, "docs", name) if name.endswith(".md") else \
                os.path.join(FIRMWARE, name)
            self.assertEqual(open(os.path.join(self.directory, name), "rb").read(),
                             open(source, "rb").read(), name)
        self.assertTrue(open(os.path.join(self.directory, "CHANGES.md")).read()
                        .startswith(f"### {version}\n"))
        checked = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=self.directory,
                                 capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(checked.stdout.count(": OK\n"), len(expected) - 1)

    def test_archive_is_the_directory_and_the_same_when_written_again(self):
        with tarfile.open(self.archive) as tar:
            members = tar.getmembers()
        top = os.path.basename(self.directory)
        self.assertEqual([m.name for m in members],
                         [top] + [f"{top}/{name}" for name in sorted(os.listdir(self.directory))])
        self.assertEqual({(m.mtime, m.uid, m.gid, m.uname, m.gname) for m in members},
                         {(0, 0, 0, "root", "root")})
        for member in members[1:]:
            self.assertEqual(member.size, os.path.getsize(os.path.join(self.work, "release",
                                                                       member.name)))
        again = release.make(FIRMWARE, os.path.join(self.work, "again"))[1]
        self.assertEqual(open(again, "rb").read(), open(self.archive, "rb").read())
        self.assertEqual(open(self.archive, "rb").read()[4:8], b"\0\0\0\0", "gzip without a time")

    def test_verify_accepts_the_bundle_and_its_archive(self):
        for path in (self.directory, self.archive):
            with self.subTest(path=path):
                result = run_tool("release", "--verify", path)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn(" 0 failed", result.stdout)

    def test_verify_refuses(self):
        # (what is done to a copy of the bundle, the words of the refusal)
        def tamper(bundle):
            path = os.path.join(bundle, "TarnelDxeDriver.efi")
            data = bytearray(open(path, "rb").read())
            data[-1] ^= 1
            open(path, "wb").write(data)

        def other_ffs(bundle):
            image = open(os.path.join(bundle, "TarnelPeiDriver.efi"), "rb").read()
            write_ffs(bundle, "TarnelPeiDriver", "1.0", image)
            release.write_sums(bundle)

        cases = [
            ("changed file", tamper, "TarnelDxeDriver.efi: SHA-256 differs from SHA256SUMS"),
            ("added file", lambda b: open(os.path.join(b, "extra.bin"), "w").write("x"),
             "extra.bin: not in SHA256SUMS"),
            ("missing file", lambda b: os.remove(os.path.join(b, "TarnelPeiDriver.map")),
             "TarnelPeiDriver.map: listed in SHA256SUMS but missing"),
            ("no SHA256SUMS", lambda b: os.remove(os.path.join(b, "SHA256SUMS")),
             "SHA256SUMS: missing"),
            (".ffs version not its INF's", other_ffs,
             "TarnelPeiDriver.ffs: VERSION section '1.0', its INF says"),
        ]
        for what, change, words in cases:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as work:
                bundle = os.path.join(work, os.path.basename(self.directory))
                shutil.copytree(self.directory, bundle)
                change(bundle)
                archive = os.path.join(work, "bundle.tar.gz")
                release.archive(bundle, archive)
                for path in (bundle, archive):
                    result = run_tool("release", "--verify", path)
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertIn(words, result.stdout)
                    self.assertIn("fetch the bundle again" if what != ".ffs version not its INF's"
                                  else "build it again", result.stdout)
                    self.assertIn("cannot be trusted", result.stderr)

    def test_release_refuses_a_version_without_its_entry(self):
        with tempfile.TemporaryDirectory() as work:
            root, firmware = Version.copy(work)
            open(os.path.join(root, "VERSION"), "w").write("7.3\n")
            output = os.path.join(work, "out")
            with self.assertRaisesRegex(release.ReleaseError,
                                        r"CHANGELOG.md: no heading `### 7.3`.*add one"):
                release.make(firmware, output, root)
            self.assertFalse(os.path.exists(output), "nothing written")

    def test_image_versions_tells_the_release_in_an_image(self):
        with tempfile.TemporaryDirectory() as work:
            # Ours: both modules as make firmware wrote them.
            ours = os.path.join(work, "ours.fd")
            result = run_tool("flash_image", "--input", OVMF_X64, "--output", ours,
                              "--pei", os.path.join(FIRMWARE, "TarnelPeiDriver.ffs"),
                              "--dxe", os.path.join(FIRMWARE, "TarnelDxeDriver.ffs"))
            self.assertEqual(result.returncode, 0, result.stderr)
            # The PEI module of an older build: another version, one code byte changed.
            older = os.path.join(work, "older")
            os.mkdir(older)
            image = bytearray(open(os.path.join(FIRMWARE, "TarnelPeiDriver.efi"), "rb").read())
            pe = fwformat.PeImage(image)
            text_offset = [raw for name, _, _, _, raw in pe.sections if name == ".text"][0]
            image[text_offset] ^= 0x01
            write_ffs(older, "TarnelPeiDriver", "1.0", with_image_version(image, "1.0"))
            mixed = os.path.join(work, "mixed.fd")
            result = run_tool("flash_image", "--input", OVMF_X64, "--output", mixed,
                              "--pei", os.path.join(older, "TarnelPeiDriver.ffs"),
                              "--dxe", os.path.join(FIRMWARE, "TarnelDxeDriver.ffs"))
            self.assertEqual(result.returncode, 0, result.stderr)
            version = versions.read()
            guids = versions.module_guids()
            pei, dxe = (f"{guids[module]} {module}" for module in versions.MODULES)
            # (image, exit status, expected words of the PEI line, of the DXE line)
            same = f"; version {version} (build 0), image version {version}; in volume "
            cases = [
                (ours, 0, [": equal to the bundle's image after undoing the rebase to 0x", same],
                 [": equal to the bundle's image" + same]),
                (mixed, 1, [": DIFFERS from the bundle's image after undoing the rebase",
                            "; version 1.0 (build 0), image version 1.0; in volume "],
                 [": equal to the bundle's image" + same]),
                (OVMF_X64, 2, None, None),
            ]
            for path, status, pei_words, dxe_words in cases:
                for bundle in (self.directory, self.archive):
                    with self.subTest(image=os.path.basename(path), bundle=bundle):
                        result = run_tool("image_versions", path, "--bundle", bundle)
                        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                        lines = result.stdout.splitlines()
                        if pei_words is None:
                            self.assertIn("none of our modules", result.stdout)
                            continue
                        self.assertEqual(len(lines), 3, result.stdout)
                        for line, module, words in ((lines[1], pei, pei_words),
                                                    (lines[2], dxe, dxe_words)):
                            self.assertTrue(line.startswith(module), line)
                            for word in words:
                                self.assertIn(word, line)
            # A bundle that fails its checksums is no reference.
            bundle = os.path.join(work, os.path.basename(self.directory))
            shutil.copytree(self.directory, bundle)
            open(os.path.join(bundle, "TarnelDxeDriver.efi"), "ab").write(b"\0")
            result = run_tool("image_versions", ours, "--bundle", bundle)
            self.assertEqual(result.returncode, 1)
            self.assertIn("TarnelDxeDriver.efi: SHA-256 differs", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
