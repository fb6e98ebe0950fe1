#!/usr/bin/env python3
"""Which edk2 source the EDK II build takes for the installed ovmf, and the
workspace's Conf files following the tree (tools/edk2_source.py,
tools/edk2_build.py). Run by make packaging-test through test_packaging.py,
or alone."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from tools import edk2_build, edk2_source  # noqa: E402

# What apt-cache showsrc edk2 printed for bookworm with the cache's own
# apt configuration, cut to the fields read.
SHOWSRC = """\
Package: edk2
Binary: ovmf, ovmf-ia32, qemu-efi-aarch64, qemu-efi-arm, efi-shell-x64
Version: 2022.11-6+deb12u2
Format: 3.0 (quilt)

Package: edk2
Binary: ovmf, ovmf-ia32, qemu-efi-aarch64, qemu-efi-arm, efi-shell-x64
Version: 2022.11-6+deb12u1
Format: 3.0 (quilt)

Package: edk2-tools
Version: 2099.01-1
"""

SERVED = ["2022.11-6+deb12u2", "2022.11-6+deb12u1"]


class VersionChoice(unittest.TestCase):
    def test_served_versions_of_showsrc(self):
        cases = [
            (SHOWSRC, SERVED),
            ("", []),
            ("Package: edk2\nVersion: 1:2023.05-2\n", ["1:2023.05-2"]),
            ("Package: other\nVersion: 2022.11-6\n", []),
        ]
        for text, want in cases:
            with self.subTest(text=text[:40]):
                self.assertEqual(edk2_source.served_versions(text), want)

    def test_debian_order(self):
        # (a, b, how a compares to b)
        cases = [
            ("2022.11-6", "2022.11-6+deb12u1", -1),
            ("2022.11-6+deb12u2", "2022.11-6+deb12u10", -1),
            ("2022.11-6+deb12u2", "2022.11-6+deb12u2", 0),
            ("2022.11~rc1-1", "2022.11-1", -1),
            ("2022.11-6", "2022.11-6+b1", -1),
            ("1:2020.02-1", "2022.11-6", 1),
            ("2022.11-10", "2022.11-9", 1),
            ("2022.11a-1", "2022.11-1", 1),
            ("2022.11-6+deb12u1", "2022.11-6a", 1),
            ("2022.11", "2022.11-0", 0),
        ]
        for a, b, want in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(edk2_source.compare_versions(a, b), want)
                self.assertEqual(edk2_source.compare_versions(b, a), -want)

    def test_choice(self):
        # (installed ovmf, served, version taken, whether it says so)
        cases = [
            # Served as it is: today's behaviour, nothing said.
            ("2022.11-6+deb12u2", SERVED, "2022.11-6+deb12u2", False),
            ("2022.11-6+deb12u1", SERVED, "2022.11-6+deb12u1", False),
            # Gone from the archive: the newest point release of 2022.11.
            ("2022.11-6", SERVED, "2022.11-6+deb12u2", True),
            ("2022.11-6+deb12u3", SERVED, "2022.11-6+deb12u2", True),
            ("2022.11-6+b1", SERVED, "2022.11-6+deb12u2", True),
            ("2022.11-6", ["2022.11-6+deb12u10", "2022.11-6+deb12u9"], "2022.11-6+deb12u10", True),
            # Another upstream version or epoch is never taken.
            ("2022.11-6", SERVED + ["2023.05-1", "1:2022.11-7"], "2022.11-6+deb12u2", True),
        ]
        for installed, served, want, said in cases:
            with self.subTest(installed=installed, served=served):
                version, note = edk2_source.choose_version(installed, served)
                self.assertEqual(version, want)
                self.assertEqual(note is not None, said)
                if said:
                    self.assertIn(installed, note)
                    self.assertIn(want, note)

    def test_no_source_of_the_release(self):
        cases = [
            ("2099.01-1", SERVED),
            ("2022.08-1", SERVED),
            ("1:2022.11-6", SERVED),
            ("2022.11-6", []),
        ]
        for installed, served in cases:
            with self.subTest(installed=installed, served=served):
                with self.assertRaises(edk2_source.StepError) as raised:
                    edk2_source.choose_version(installed, served)
                self.assertEqual(raised.exception.step, "source")
                self.assertIn(installed, raised.exception.line)
                self.assertIn("remedy: apt-get update && apt-get install ovmf",
                              raised.exception.line)


class WorkspaceConf(unittest.TestCase):
    def test_conf_follows_the_tree(self):
        with tempfile.TemporaryDirectory() as scratch:
            workspace = os.path.join(scratch, "workspace")
            trees = []
            for tree_name in ("edk2-a", "edk2-b"):
                conf = os.path.join(scratch, tree_name, "BaseTools", "Conf")
                os.makedirs(conf)
                for name in ("target", "tools_def", "build_rule"):
                    with open(os.path.join(conf, name + ".template"), "w") as out:
                        out.write(f"{tree_name} {name}\n")
                trees.append(os.path.join(scratch, tree_name))
            # a, b, then a again: each time the workspace has that tree's.
            for tree in trees + trees[:1]:
                texts = edk2_build.workspace_conf(tree, workspace)
                for name, text in zip(("target", "tools_def", "build_rule"), texts):
                    with self.subTest(tree=tree, name=name):
                        want = f"{os.path.basename(tree)} {name}\n"
                        self.assertEqual(text.decode(), want)
                        with open(os.path.join(workspace, "Conf", name + ".txt")) as copy:
                            self.assertEqual(copy.read(), want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
