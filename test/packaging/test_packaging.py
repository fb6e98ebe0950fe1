#!/usr/bin/env python3
"""Checks of the packaged modules and of the flash image tool.

- Each .ffs of build/firmware is taken apart by a reader of its own (not the
  tools' code; PE headers with pefile): type, GUID, checksums, section order and alignment, the
  dependency expression against the GUIDs of include/ and MdePkg.dec, the PE32 section
  against the .efi, the UI and version sections; each .inf against the same
  facts.
- tools/flash_image.py puts the modules into Debian's OVMF images;
  UEFIExtract must parse the result without a message, list each module with
  its sections in the right volume and every file of the original unchanged;
  the PEI image must lie rebased at the address the tool printed. Its PEI
  apriori option extends the apriori file in place, or creates one, moving
  no other file.
- Bad input to the tools gets a clear error and no output file.
- The EDK II build's choice of edk2 source for the installed ovmf, and its
  workspace's Conf files (test_edk2_source.py, run here too).
- The firmware-test runner's reuse of flash images and of the machines'
  load addresses: only for the same inputs, byte for byte
  (test_runner_cache.py, run here too).

Ends with 'N passed, N failed'."""
import concurrent.futures
import glob
import importlib
import json
import lzma
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import textwrap
import unittest
import uuid

import pefile

from tools import board_facts, fwformat, run_tests
from test_edk2_source import VersionChoice, WorkspaceConf  # noqa: F401 (run by main)
from test_release import Bundle, Version  # noqa: F401 (run by main)
from test_runner_cache import BootRecords, FlashImageCache, ToolSources  # noqa: F401 (run by main)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIRMWARE = os.environ.get("TARNEL_FIRMWARE_DIR", os.path.join(ROOT, "build", "firmware"))
OVMF_X64 = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_IA32 = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF_X64_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
PEI_VOLUME = "6938079B-B503-4E3D-9D24-B28337A25806"
DXE_VOLUME = "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"


def edk2_tree():
    return subprocess.run([os.path.join(ROOT, "tools", "run"), "edk2_source"], capture_output=True,
                          text=True, check=True).stdout.strip()


def header_guid(name):
    """A GUID as the builds define it, as text: a board GUID from the value
    macro of the include/ header that declares it, any other from MdePkg.dec."""
    initializer = r"\{([^{]*)\{([^}]*)\}"
    macro = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", "_", name[1:]).upper()
    sources = [path for path in glob.glob(os.path.join(ROOT, "include", "*.h"))
               if re.search(r'extern "C" EFI_GUID ' + name + ";", open(path).read())]
    patterns = [r"#define\s+" + macro + r"\s*" + initializer] * len(sources)
    sources.append(os.path.join(edk2_tree(), "MdePkg", "MdePkg.dec"))
    patterns.append(r"^\s*" + name + r"\s*=\s*" + initializer)
    for path, pattern in zip(sources, patterns):
        match = re.search(pattern, re.sub(r"\\\n", " ", open(path).read()), re.M)
        if match:
            head = [int(v, 16) for v in match.group(1).replace(" ", "").split(",") if v]
            tail = [int(v, 16) for v in match.group(2).replace(" ", "").split(",") if v]
            return str(uuid.UUID(bytes_le=struct.pack("<IHH8B", *head, *tail))).upper()
    raise AssertionError(f"{name} defined neither in include/ nor in MdePkg.dec")


def packaging_setting(name):
    text = open(os.path.join(ROOT, "cmake", "Packaging.cmake")).read()
    return re.search(r"set\(" + name + r"\s+(\S+)\)", text).group(1)


def module_version():
    return open(os.path.join(ROOT, "VERSION")).read().strip()


# Module, file type, DEPEX section type, INF module type, INF arch, file GUID
# setting, dependency expression as opcode and GUID name.
MODULES = [
    ("TarnelPeiDriver", 0x06, 0x1B, "PEIM", "IA32", "PEI_DEPEX", "TARNEL_PEI_FILE_GUID",
     [("PUSH", "gPcdPpiGuid"), ("END", None)]),
    ("TarnelDxeDriver", 0x07, 0x13, "DXE_DRIVER", "X64", "DXE_DEPEX", "TARNEL_DXE_FILE_GUID",
     [("PUSH", "gRegisterAccessProtocolGuid"), ("PUSH", "gPcdProtocolGuid"), ("AND", None),
      ("END", None)]),
]
OPCODES = {0x02: "PUSH", 0x03: "AND", 0x04: "OR", 0x05: "NOT", 0x06: "TRUE", 0x07: "FALSE",
           0x08: "END", 0x00: "BEFORE", 0x01: "AFTER", 0x09: "SOR"}


def read_ffs(data):
    """(header dict, [(offset, type, body)]) of one FFS file, read afresh."""
    name, header_sum, file_sum, kind, attributes = struct.unpack_from("<16sBBBB", data)
    size = int.from_bytes(data[20:23], "little")
    sections = []
    offset = end = 24
    while offset < size:
        section_size = int.from_bytes(data[offset:offset + 3], "little")
        sections.append((offset, data[offset + 3], data[offset + 4:offset + section_size]))
        end = offset + section_size
        offset += (section_size + 3) & ~3
    return dict(guid=str(uuid.UUID(bytes_le=name)).upper(), header_sum=header_sum,
                file_sum=file_sum, type=kind, attributes=attributes, size=size,
                state=data[23], end=end), sections


def read_depex(body):
    result = []
    offset = 0
    while offset < len(body):
        name = OPCODES[body[offset]]
        if body[offset] in (0x00, 0x01, 0x02):
            result.append((name, str(uuid.UUID(bytes_le=bytes(body[offset + 1:offset + 17]))).upper()))
            offset += 17
        else:
            result.append((name, None))
            offset += 1
    return result


class PackagedModules(unittest.TestCase):
    def test_ffs_files(self):
        for (module, file_type, depex_type, _, _, _, guid_setting, expression) in MODULES:
            with self.subTest(module=module):
                data = open(os.path.join(FIRMWARE, module + ".ffs"), "rb").read()
                image = open(os.path.join(FIRMWARE, module + ".efi"), "rb").read()
                header, sections = read_ffs(data)
                self.assertEqual(header["type"], file_type)
                self.assertEqual(header["guid"], packaging_setting(guid_setting))
                self.assertEqual(header["size"], len(data))
                self.assertEqual(header["end"], len(data), "sections fill the file exactly")
                head = bytearray(data[:24])
                head[17] = head[23] = 0
                self.assertEqual(sum(head) & 0xFF, 0, "header checksum")
                # No data checksum: the PEI module runs in place and its
                # stores change the file's bytes; the DXE file is built the
                # way the firmware's own files are.
                self.assertEqual(header["attributes"] & 0x40, 0, "FFS_ATTRIB_CHECKSUM clear")
                self.assertEqual(header["file_sum"], 0xAA, "fixed file checksum")
                for offset, _, _ in sections:
                    self.assertEqual(offset % 4, 0, "sections on 4-byte boundaries")
                # DEPEX first, PE32, UI, VERSION; a PEI file may pad its image
                # to the image's alignment with a RAW section before the PE32.
                kinds = [kind for _, kind, _ in sections if kind != 0x19]
                self.assertEqual(kinds, [depex_type, 0x10, 0x15, 0x14])
                raw = [index for index, (_, kind, _) in enumerate(sections) if kind == 0x19]
                self.assertIn(raw, ([], [1]))
                bodies = {kind: body for _, kind, body in sections}
                expected = [(op, header_guid(name) if name else None) for op, name in expression]
                self.assertEqual(read_depex(bodies[depex_type]), expected)
                self.assertEqual(bodies[depex_type],
                                 open(os.path.join(FIRMWARE, module + ".depex"), "rb").read())
                self.assertEqual(bodies[0x10], image, "PE32 section is the image byte for byte")
                self.assertEqual(bodies[0x15], (module + "\0").encode("utf-16-le"))
                self.assertEqual(bodies[0x14][2:],
                                 (module_version() + "\0").encode("utf-16-le"))
                if file_type == 0x06:
                    # Runs in place: the image must start on its section
                    # alignment wherever the file's data alignment puts it.
                    data_alignment = [1, 16, 128, 512, 1024, 4096, 32768, 65536][
                        (header["attributes"] >> 3) & 7]
                    section_alignment = pefile.PE(data=image, fast_load=True).OPTIONAL_HEADER.SectionAlignment
                    image_offset = [o for o, kind, _ in sections if kind == 0x10][0] + 4 - 24
                    self.assertEqual(data_alignment % section_alignment, 0)
                    self.assertEqual(image_offset % section_alignment, 0)

    def test_inf_files(self):
        for (module, _, _, module_type, arch, depex_kind, guid_setting, _) in MODULES:
            with self.subTest(module=module):
                text = open(os.path.join(FIRMWARE, module + ".inf")).read()
                defines = dict(re.findall(r"^\s+(\w+)\s*=\s*(\S+)", text, re.M))
                self.assertEqual(defines["BASE_NAME"], module)
                self.assertEqual(defines["FILE_GUID"], packaging_setting(guid_setting))
                self.assertEqual(defines["MODULE_TYPE"], module_type)
                self.assertEqual(defines["VERSION_STRING"], module_version())
                binaries = text.split(f"[Binaries.{arch}]", 1)[1].split()
                self.assertEqual(binaries, [f"PE32|{module}.efi|*", f"{depex_kind}|{module}.depex|*"])
                for entry in binaries:
                    self.assertTrue(os.path.exists(os.path.join(FIRMWARE, entry.split("|")[1])))



# ---- TarnelPkg, the modules as an EDK II source package ----

PACKAGE = os.path.join(ROOT, "TarnelPkg")
# Module, CMake target, build tree, CMake list of the GUIDs it uses.
SOURCE_MODULES = [("TarnelPeiDriver", "fw-ia32", "TARNEL_PEI_GUIDS"),
                  ("TarnelDxeDriver", "fw-x64", "TARNEL_DXE_GUIDS")]


def package_sections(path):
    """{section header as written, without brackets: [entries]}: each line of
    an INF or DEC without comments and blank lines."""
    sections, current = {}, None
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1].strip(), [])
        elif current is not None:
            current.append(line)
    return sections


def inf_path(module):
    return os.path.join(PACKAGE, module + ".inf")


def cmake_sources(tree, target):
    """The sources that the default build compiles into the target, from its
    compile commands. The GUID definitions it generates in the build tree are
    EDK II's AutoGen.c in the package's build."""
    commands = json.load(open(os.path.join(ROOT, "build", tree, "compile_commands.json")))
    found = set()
    for entry in commands:
        output = re.search(r"\s-o\s+(\S+)", entry["command"])
        if output and output.group(1).startswith(f"CMakeFiles/{target}.dir/"):
            path = os.path.realpath(entry["file"])
            if not path.startswith(os.path.realpath(entry["directory"]) + os.sep):
                found.add(os.path.relpath(path, ROOT))
    return found


def cmake_list(name):
    text = open(os.path.join(ROOT, "CMakeLists.txt")).read()
    match = re.search(r"set\(" + name + r"\s+([^)]*)\)", text)
    if match is None:
        raise AssertionError(f"CMakeLists.txt sets no {name}")
    return set(match.group(1).split())


def token_map(path):
    """{TOKEN_ name: what it is defined as} of a TarnelTokens.h."""
    return dict(re.findall(r"^#define\s+(TOKEN_\w+)\s+(\S+)", open(path).read(), re.M))


def infix_to_postfix(terms):
    """A dependency expression of GUID names joined by AND or OR, as the
    INF writes it, in the postfix order of the MODULES table."""
    postfix = [("PUSH", terms[0])]
    for operator, operand in zip(terms[1::2], terms[2::2]):
        postfix += [("PUSH", operand), (operator, None)]
    return postfix + [("END", None)]


class SourcePackage(unittest.TestCase):
    """TarnelPkg against the default build, so that neither can drift."""

    def test_inf_sources_are_the_build_sources(self):
        for module, tree, _ in SOURCE_MODULES:
            with self.subTest(module=module):
                listed = {os.path.relpath(os.path.normpath(os.path.join(PACKAGE, entry.split("|")[0])),
                                          ROOT)
                          for entry in package_sections(inf_path(module))["Sources"]}
                built = cmake_sources(tree, module)
                self.assertTrue(built, f"no sources of {module} in build/{tree}")
                self.assertEqual(listed, built, "INF [Sources] against the CMake build's sources")

    def test_inf_defines_and_depex_are_the_packaged_modules(self):
        entries = {"TarnelPeiDriver": "TarnelPeiDriverEntry", "TarnelDxeDriver": "TarnelDxeDriverEntry"}
        for (module, _, _, module_type, _, _, guid_setting, expression) in MODULES:
            with self.subTest(module=module):
                sections = package_sections(inf_path(module))
                defines = dict(line.replace(" ", "").split("=", 1) for line in sections["Defines"])
                self.assertEqual(defines["BASE_NAME"], module)
                self.assertEqual(defines["FILE_GUID"], packaging_setting(guid_setting))
                self.assertEqual(defines["MODULE_TYPE"], module_type)
                self.assertEqual(defines["ENTRY_POINT"], entries[module])
                self.assertIn(f"tarnel_add_image({module} {entries[module]}",
                              open(os.path.join(ROOT, "cmake", "Firmware.cmake")).read())
                self.assertEqual(infix_to_postfix(" ".join(sections["Depex"]).split()), expression)

    def test_dec_guids_are_the_headers(self):
        headers = glob.glob(os.path.join(ROOT, "include", "*.h"))
        declared = {name: value for name, (_, _, value) in
                    fwformat.header_guid_macros(headers).items()}
        package = fwformat.dec_guids([os.path.join(PACKAGE, "TarnelPkg.dec")])
        self.assertIn("gTarnelTokenSpaceGuid", package)
        board = {name: value for name, value in package.items() if name != "gTarnelTokenSpaceGuid"}
        self.assertEqual(sorted(board), sorted(declared), "the DEC declares the headers' GUIDs")
        for name, value in board.items():
            with self.subTest(guid=name):
                self.assertEqual(fwformat.guid_text(value), fwformat.guid_text(declared[name]))

    def test_inf_guids_are_the_ones_the_module_uses(self):
        for module, _, guids in SOURCE_MODULES:
            with self.subTest(module=module):
                sections = package_sections(inf_path(module))
                named = {line.split()[0] for header in ("Ppis", "Protocols", "Guids")
                         for line in sections.get(header, [])}
                self.assertEqual(named, cmake_list(guids))

    def test_dec_tokens_are_the_board_numbers(self):
        board = board_facts.defines(os.path.join(ROOT, "include", "tokens", "TarnelTokens.h"))
        board = {name: value for name, value in board.items() if name.startswith("TOKEN_")}
        mapped = token_map(os.path.join(PACKAGE, "Include", "TarnelTokens.h"))
        self.assertEqual(sorted(mapped), sorted(board), "both headers name the same tokens")
        declared = {}
        for line in package_sections(os.path.join(PACKAGE, "TarnelPkg.dec"))["PcdsDynamic, PcdsDynamicEx"]:
            name, _, datum, number = line.split("|")
            declared[name.split(".")[1]] = int(number, 0)
        for token, value in board.items():
            with self.subTest(token=token):
                pcd = mapped[token].removeprefix("_PCD_TOKEN_")
                self.assertEqual(declared.get(pcd), value, f"{pcd}'s DEC token number")

    def test_inf_pcds_are_the_tokens_the_sources_read(self):
        mapped = token_map(os.path.join(PACKAGE, "Include", "TarnelTokens.h"))
        for module, _, _ in SOURCE_MODULES:
            with self.subTest(module=module):
                sections = package_sections(inf_path(module))
                read = set()
                for entry in sections["Sources"]:
                    text = open(os.path.join(PACKAGE, entry.split("|")[0])).read()
                    read |= set(re.findall(r"\b(TOKEN_\w+)\b", text)) & set(mapped)
                listed = {line.split()[0].split(".")[1] for line in sections["Pcd"]}
                self.assertEqual(listed, {mapped[token].removeprefix("_PCD_TOKEN_") for token in read})

# DllCharacteristics an image may carry. Both images are linked at base 0
# and carry their base relocations, so every firmware loader relocates them
# (DYNAMIC_BASE). The DXE image also claims NX_COMPAT: its sections are page
# aligned, code (with constant data) apart from writable data, so the DXE
# core can map its data no-execute and its code read-only. The PEI image runs
# in place from flash with its file's 32-byte layout, where code and data
# share pages: it claims nothing of the kind. HIGH_ENTROPY_VA and
# TERMINAL_SERVER_AWARE mean nothing to a firmware loader.
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
RELOCS_STRIPPED = 0x0001
SCN_MEM_EXECUTE = 0x20000000
SCN_MEM_WRITE = 0x80000000
PAGE = 0x1000
# Module: (DllCharacteristics, section alignment); the file alignment stays
# 32 bytes in both, so page alignment costs the DXE image memory, not flash.
LAYOUT = {"TarnelPeiDriver": (DYNAMIC_BASE, 0x20), "TarnelDxeDriver": (DYNAMIC_BASE | NX_COMPAT, PAGE)}


class ImageHeaders(unittest.TestCase):
    def test_images_claim_only_what_they_honour(self):
        for module, *_ in MODULES:
            with self.subTest(module=module):
                image = pefile.PE(os.path.join(FIRMWARE, module + ".efi"), fast_load=True)
                flags, alignment = LAYOUT[module]
                header = image.OPTIONAL_HEADER
                self.assertEqual(header.DllCharacteristics, flags,
                                 f"DllCharacteristics 0x{header.DllCharacteristics:04X}")
                self.assertEqual((header.SectionAlignment, header.FileAlignment), (alignment, 0x20))
                self.assertEqual(image.FILE_HEADER.Characteristics & RELOCS_STRIPPED, 0)
                relocations = image.OPTIONAL_HEADER.DATA_DIRECTORY[5]
                self.assertGreater(relocations.Size, 0, "a relocatable image carries relocations")

    def test_dxe_sections_as_the_core_protects_them(self):
        # The core maps a section read-only when it is executable and not
        # writable, every other page no-execute: no section may be both
        # writable and executable, and each starts on a page of its own.
        image = pefile.PE(os.path.join(FIRMWARE, "TarnelDxeDriver.efi"), fast_load=True)
        kinds = []
        for section in image.sections:
            name = section.Name.rstrip(b"\0").decode()
            with self.subTest(section=name):
                self.assertEqual(section.VirtualAddress % PAGE, 0)
                flags = section.Characteristics
                self.assertNotEqual(flags & (SCN_MEM_EXECUTE | SCN_MEM_WRITE),
                                    SCN_MEM_EXECUTE | SCN_MEM_WRITE, "writable and executable")
                kinds.append(bool(flags & SCN_MEM_EXECUTE))
        self.assertEqual(kinds.count(True), 1, "one code section")
        self.assertEqual(image.OPTIONAL_HEADER.SizeOfImage % PAGE, 0)

    def test_images_name_themselves_in_their_debug_directory(self):
        # EDK II's loader looks for the directory inside a section and reads
        # the record at its RVA; a reader of the file uses its offset. The
        # name is the bare file name, never a path of the build.
        for module, *_ in MODULES:
            with self.subTest(module=module):
                image = pefile.PE(os.path.join(FIRMWARE, module + ".efi"))
                directory = image.OPTIONAL_HEADER.DATA_DIRECTORY[6]
                self.assertEqual(directory.Size, 28, "one debug directory entry")
                holder = image.get_section_by_rva(directory.VirtualAddress)
                self.assertIsNotNone(holder, "the directory lies in a section")
                self.assertLessEqual(directory.VirtualAddress + directory.Size,
                                     holder.VirtualAddress + holder.Misc_VirtualSize)
                entries = getattr(image, "DIRECTORY_ENTRY_DEBUG", [])
                self.assertEqual([entry.struct.Type for entry in entries],
                                 [pefile.DEBUG_TYPE["IMAGE_DEBUG_TYPE_CODEVIEW"]])
                entry = entries[0]
                record = entry.struct.AddressOfRawData
                self.assertEqual(image.get_offset_from_rva(record), entry.struct.PointerToRawData)
                self.assertEqual(holder, image.get_section_by_rva(record + entry.struct.SizeOfData - 1))
                self.assertEqual(entry.entry.CvHeaderSignature, 0x3031424E, "NB10")
                self.assertEqual(entry.entry.PdbFileName, (module + ".debug\0").encode())
                self.assertEqual(entry.struct.SizeOfData, 16 + len(module + ".debug") + 1)


def run_tool(tool, *arguments):
    return subprocess.run([sys.executable, "-m", "tools." + tool, *arguments],
                          capture_output=True, text=True, cwd=ROOT)


def report(path, work):
    """UEFIExtract's report of an image: its own messages and the rows."""
    copy = os.path.join(work, os.path.basename(path) + ".copy")
    shutil.copyfile(path, copy)
    result = subprocess.run(["UEFIExtract", copy, "report"], capture_output=True, text=True)
    rows = []
    for line in open(copy + ".report.txt").read().splitlines()[1:]:
        cells = [cell.strip() for cell in line.split("|")]
        depth = len(cells[5]) - len(cells[5].lstrip("-"))
        name = cells[5].lstrip("- ")
        text = cells[6] if len(cells) > 6 else ""
        rows.append(dict(type=cells[0], subtype=cells[1], base=cells[2], size=cells[3],
                         crc=cells[4], depth=depth, name=name, text=text))
    return (result.stdout + result.stderr).strip(), rows


def children(rows, index):
    """The rows directly below row `index`."""
    depth = rows[index]["depth"]
    result = []
    for row in rows[index + 1:]:
        if row["depth"] <= depth:
            break
        if row["depth"] == depth + 1:
            result.append(row)
    return result


def volume_of(rows, index):
    for row in reversed(rows[:index]):
        if row["type"] == "Volume" and row["depth"] < rows[index]["depth"]:
            return row["name"]
    return None


def compressed_stream(image):
    """The decompressed LZMA section of a flash image (independent reader)."""
    offset = image.find(bytes.fromhex("98584EEE143959429D6EDC7BD79403CF")) - 4
    size = int.from_bytes(image[offset:offset + 3], "little")
    data_offset = struct.unpack_from("<H", image, offset + 20)[0]
    return lzma.decompress(image[offset + data_offset:offset + size], format=lzma.FORMAT_ALONE)


class FlashImages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="flash-image-test.")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def ffs(self, module):
        return os.path.join(FIRMWARE, module + ".ffs")

    def build(self, source, *arguments):
        output = os.path.join(self.work, os.path.basename(source) + ".out.fd")
        result = run_tool("flash_image", "--input", source, "--output", output, *arguments)
        self.assertEqual(result.returncode, 0, result.stderr)
        return output, result.stdout

    def check_image(self, source, placed, apriori=()):
        """`placed`: (module, volume GUID, DEPEX subtype) expected in the
        result; `apriori`: --pei-apriori arguments, which may change the PEI
        apriori file and the pad file after it, and nothing else."""
        arguments = []
        for module, volume, _ in placed:
            arguments += ["--pei" if volume == PEI_VOLUME else "--dxe", self.ffs(module)]
        for name in apriori:
            arguments += ["--pei-apriori", name]
        output, printed = self.build(source, *arguments)
        messages, rows = report(output, self.work)
        original_messages, original_rows = report(source, self.work)
        self.assertEqual(messages, original_messages, "UEFIExtract has something to say")
        for module, volume, depex in placed:
            found = [index for index, row in enumerate(rows) if row["text"] == module]
            self.assertEqual(len(found), 1, module)
            self.assertEqual(volume_of(rows, found[0]), volume)
            self.assertEqual([row["subtype"] for row in children(rows, found[0])
                              if row["subtype"] != "Raw"],
                             [depex, "PE32 image", "UI", "Version"])
            self.assertIn(f"{module}.ffs:", printed)
            self.check_state(output, module)
        # Every file and section of the original is there, unchanged (same
        # size and CRC32; same place outside the compressed section).
        def leaves(table):
            return sorted((row["type"], row["subtype"], row["base"], row["size"], row["crc"],
                           row["name"], row["text"]) for row in table
                          if row["type"] in ("File", "Section") and not
                          (row["subtype"] in ("Volume image", "GUID defined")))
        changed = set()
        if apriori:
            at = [index for index, row in enumerate(original_rows)
                  if row["text"] == "PEI apriori file"][0]
            pad = at + 1 + len(children(original_rows, at))
            self.assertEqual(original_rows[pad]["subtype"], "Pad")
            changed = {at, pad} | set(range(at + 1, pad))
        new = leaves(rows)
        for entry in leaves([row for index, row in enumerate(original_rows)
                             if index not in changed]):
            self.assertIn(entry, new)
            new.remove(entry)
        return output, printed

    def check_apriori_in_place(self, output, printed, added):
        """The apriori file lists OVMF's names, then `added`; it stands where
        it stood, the rest of the pad after it is a pad file, and every other
        file of both inner volumes keeps its offset and bytes."""
        before = inner_volumes(open(OVMF_X64, "rb").read())
        after = inner_volumes(open(output, "rb").read())
        files = volume_files(before[PEI_VOLUME])
        index = [i for i, entry in enumerate(files) if entry[1] == PEI_APRIORI_FILE][0]
        apriori_offset, pad = files[index][0], files[index + 1]
        self.assertEqual(pad[2], 0xF0, "a pad file follows the apriori file")
        self.assertEqual(apriori_names(after[PEI_VOLUME]),
                         apriori_names(before[PEI_VOLUME]) + added)
        new_files = volume_files(after[PEI_VOLUME])
        self.assertEqual(new_files[index][0], apriori_offset, "apriori file where it stood")
        self.assertEqual(new_files[index + 1][2], 0xF0, "the rest of the pad is a pad file")
        for volume, data in before.items():
            kept = {offset: raw for offset, _, _, raw in volume_files(after[volume])}
            for offset, guid, _, raw in volume_files(data):
                if volume == PEI_VOLUME and offset in (apriori_offset, pad[0]):
                    continue
                with self.subTest(volume=volume, file=guid):
                    self.assertEqual(kept.get(offset), raw, "same place, same bytes")
        self.assertIn(f"PEI apriori file: rewritten at offset 0x{apriori_offset:X}", printed)

    def check_state(self, output, module):
        """A complete file's state bits, stored as its volume's erase polarity says."""
        guid = packaging_setting(
            "TARNEL_PEI_FILE_GUID" if module == "TarnelPeiDriver" else "TARNEL_DXE_FILE_GUID")
        found = [(volume, raw) for volume in inner_volumes(open(output, "rb").read()).values()
                 for _, name, _, raw in volume_files(volume) if name == guid]
        self.assertEqual(len(found), 1, module)
        volume, raw = found[0]
        polarity = struct.unpack_from("<I", volume, 44)[0] & 0x800
        self.assertEqual(raw[23], 0xF8 if polarity else 0x07)

    def test_x64_image_takes_both_modules(self):
        # The board's image: the PEI module in the apriori list too, with one
        # of OVMF's own modules named by its GUID after it.
        platform_pei = "222C386D-5ABC-4FB4-B124-FBB82488ACF4"
        output, printed = self.check_image(OVMF_X64, [
            ("TarnelPeiDriver", PEI_VOLUME, "PEI dependency"),
            ("TarnelDxeDriver", DXE_VOLUME, "DXE dependency")],
            apriori=[self.ffs("TarnelPeiDriver"), platform_pei])
        self.check_rebase(output, printed)
        self.check_apriori_in_place(output, printed, [packaging_setting("TARNEL_PEI_FILE_GUID"),
                                                      platform_pei])
        # Outside the main volume (the SEC volume) nothing moves.
        original = open(OVMF_X64, "rb").read()
        image = open(output, "rb").read()
        main_length = struct.unpack_from("<Q", original, 32)[0]
        self.assertEqual(image[main_length:], original[main_length:])
        self.assertEqual(len(image), len(original))

    def test_ia32_image_takes_the_pei_module(self):
        output, printed = self.check_image(OVMF_IA32, [
            ("TarnelPeiDriver", PEI_VOLUME, "PEI dependency")])
        self.check_rebase(output, printed)

    def check_rebase(self, output, printed):
        """The PEI image in the new volume is the .efi rebased to the printed
        address, and that address is where the volume runs: the run address
        of another PEI module of the volume tells where the volume sits."""
        address = int(re.search(r"TarnelPeiDriver\.ffs:.*PE32 image at 0x([0-9A-F]+)", printed)
                      .group(1), 16)
        stream = compressed_stream(open(output, "rb").read())
        efi = open(os.path.join(FIRMWARE, "TarnelPeiDriver.efi"), "rb").read()
        pe = pefile.PE(data=efi, fast_load=True)
        header_size = pe.OPTIONAL_HEADER.SizeOfHeaders
        # The headers up to ImageBase are unchanged by a rebase.
        base_field = pe.OPTIONAL_HEADER.get_field_absolute_offset("ImageBase")
        where = stream.find(efi[:base_field])
        self.assertGreater(where, 0)
        placed = stream[where:where + len(efi)]
        self.assertEqual(struct.unpack_from("<I", placed, base_field)[0], address)
        self.assertEqual(address % 32, 0)
        # A neighbour: OVMF's PcdPeim, its image found by its file GUID.
        neighbour = stream.find(uuid.UUID("9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50").bytes_le)
        self.assertGreater(neighbour, 0)
        neighbour_image = stream.find(b"MZ", neighbour)
        neighbour_base = pefile.PE(data=stream[neighbour_image:], fast_load=True).OPTIONAL_HEADER.ImageBase
        self.assertEqual(address - where, neighbour_base - neighbour_image)
        # Only the places the relocation table names changed, each by the delta.
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
        # The image runs in place: an RVA is its file offset.
        fixed = {entry.rva for block in pe.DIRECTORY_ENTRY_BASERELOC for entry in block.entries
                 if entry.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_HIGHLOW"]}
        self.assertTrue(fixed)
        for spot in fixed:
            before, = struct.unpack_from("<I", efi, spot)
            after, = struct.unpack_from("<I", placed, spot)
            self.assertEqual(after, (before + address - struct.unpack_from("<I", efi, base_field)[0])
                             & 0xFFFFFFFF)
        untouched = [i for i in range(header_size, len(efi))
                     if not any(spot <= i < spot + 4 for spot in fixed)]
        self.assertEqual(bytes(efi[i] for i in untouched), bytes(placed[i] for i in untouched))

    def test_files_keep_the_order_given(self):
        # A second PEI file after the first: same module under another GUID.
        second = os.path.join(self.work, "Second.ffs")
        result = run_tool("make_ffs", "--type", "peim", "--guid",
                          "0F0F0F0F-1111-2222-3333-444444444444", "--name", "Second",
                          "--version", "9", "--pe32", os.path.join(FIRMWARE, "TarnelPeiDriver.efi"),
                          "--output", second)
        self.assertEqual(result.returncode, 0, result.stderr)
        output, printed = self.build(OVMF_X64, "--pei", self.ffs("TarnelPeiDriver"), "--pei", second)
        messages, rows = report(output, self.work)
        self.assertEqual(messages, "")
        names = [row["text"] for row in rows if row["text"] in ("TarnelPeiDriver", "Second")]
        self.assertEqual(names, ["TarnelPeiDriver", "Second"])
        second_file = [index for index, row in enumerate(rows) if row["text"] == "Second"][0]
        self.assertEqual([row["subtype"] for row in children(rows, second_file)
                          if row["subtype"] != "Raw"], ["PE32 image", "UI", "Version"])
        offsets = [int(value, 16) for value in re.findall(r"offset 0x([0-9A-F]+)", printed)]
        self.assertLess(offsets[0], offsets[1])


def with_data_checksum(ffs):
    """The file with FFS_ATTRIB_CHECKSUM set and its data checksum."""
    data = bytearray(ffs)
    data[19] |= 0x40
    data[16] = data[17] = 0
    saved_state, data[23] = data[23], 0
    data[16] = -sum(data[:24]) & 0xFF
    data[23] = saved_state
    data[17] = -sum(data[24:]) & 0xFF
    return bytes(data)


def make_peim(work, name, guid):
    """Another PEI file holding TarnelPeiDriver's image, under its own GUID."""
    path = os.path.join(work, name + ".ffs")
    result = run_tool("make_ffs", "--type", "peim", "--guid", guid, "--name", name,
                      "--version", "9", "--pe32", os.path.join(FIRMWARE, "TarnelPeiDriver.efi"),
                      "--output", path)
    assert result.returncode == 0, result.stderr
    return path


PEI_APRIORI_FILE = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"


def inner_volumes(image):
    """{volume GUID: volume bytes} of the volumes in the compressed section."""
    stream = compressed_stream(image)
    volumes = {}
    offset = 0
    while offset + 4 <= len(stream):
        size = int.from_bytes(stream[offset:offset + 3], "little")
        if stream[offset + 3] == 0x17:
            volume = stream[offset + 4:offset + size]
            ext = struct.unpack_from("<H", volume, 52)[0]
            volumes[str(uuid.UUID(bytes_le=volume[ext:ext + 16])).upper()] = volume
        offset += (size + 3) & ~3
    return volumes


def volume_files(volume):
    """[(offset, GUID text, type, bytes)] of a volume's files, in order."""
    erased = 0xFF if struct.unpack_from("<I", volume, 44)[0] & 0x800 else 0
    offset = (struct.unpack_from("<H", volume, 48)[0] + 7) & ~7
    files = []
    while offset + 24 <= len(volume) and any(b != erased for b in volume[offset:offset + 24]):
        size = int.from_bytes(volume[offset + 20:offset + 23], "little")
        files.append((offset, str(uuid.UUID(bytes_le=volume[offset:offset + 16])).upper(),
                      volume[offset + 18], volume[offset:offset + size]))
        offset = (offset + size + 7) & ~7
    return files


def apriori_names(volume):
    """The file names the PEI apriori file lists (its one RAW section)."""
    for _, guid, kind, data in volume_files(volume):
        if guid == PEI_APRIORI_FILE:
            assert kind == 0x02 and data[27] == 0x19, "a freeform file with a RAW section"
            size = int.from_bytes(data[24:27], "little")
            return [str(uuid.UUID(bytes_le=data[at:at + 16])).upper()
                    for at in range(28, 24 + size, 16)]
    return None


class PeiApriori(unittest.TestCase):
    """--pei-apriori on a volume without an apriori file: one is created.
    (Growing OVMF's own is checked with the board's image in FlashImages.)"""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="flash-image-apriori.")
        cls.pei = os.path.join(FIRMWARE, "TarnelPeiDriver.ffs")
        cls.second = make_peim(cls.work, "Second", "0F0F0F0F-1111-2222-3333-444444444444")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_apriori_file_created_where_there_is_none(self):
        # The fixture: OVMF's image with its apriori file renamed, written by
        # the tool's own rebuild (each test class runs in a process of its
        # own; the patch is undone before anything else uses the tool).
        tool = importlib.import_module("tools.flash_image")
        original_init = tool.InnerVolume.__init__

        def rename_apriori(inner, phase, stream_offset, volume):
            for offset, ffs in volume.files():
                if ffs.guid == tool.PEI_APRIORI_GUID:
                    volume.data[offset] ^= 0xFF
                    volume.data[offset + 16] = tool.fwformat.file_header_checksum(
                        volume.data[offset:offset + 24])
            original_init(inner, phase, stream_offset, volume)

        tool.InnerVolume.__init__ = rename_apriori
        try:
            image, _ = tool.rebuild(open(OVMF_X64, "rb").read(), [], [])
        finally:
            tool.InnerVolume.__init__ = original_init
        fixture = os.path.join(self.work, "NoApriori.fd")
        open(fixture, "wb").write(image)
        self.assertIsNone(apriori_names(inner_volumes(image)[PEI_VOLUME]))

        output = os.path.join(self.work, "Created.fd")
        result = run_tool("flash_image", "--input", fixture, "--output", output,
                          "--pei", self.pei, "--pei", self.second,
                          "--pei-apriori", self.second, "--pei-apriori", self.pei)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("PEI apriori file: created", result.stdout)
        messages, rows = report(output, self.work)
        self.assertEqual(messages, "", "UEFIExtract has something to say")
        self.assertEqual([row["text"] for row in rows].count("PEI apriori file"), 1)
        after = inner_volumes(open(output, "rb").read())
        self.assertEqual(apriori_names(after[PEI_VOLUME]),
                         ["0F0F0F0F-1111-2222-3333-444444444444",
                          packaging_setting("TARNEL_PEI_FILE_GUID")])
        # Every file of the fixture at its place with its bytes.
        for volume, data in inner_volumes(image).items():
            kept = {offset: raw for offset, _, _, raw in volume_files(after[volume])}
            for offset, guid, _, raw in volume_files(data):
                with self.subTest(volume=volume, file=guid):
                    self.assertEqual(kept.get(offset), raw, "same place, same bytes")
        # Created last in the volume, it grows into the free space when a
        # later run names one more module (here OVMF's PlatformPei).
        again = os.path.join(self.work, "Again.fd")
        platform_pei = "222C386D-5ABC-4FB4-B124-FBB82488ACF4"
        result = run_tool("flash_image", "--input", output, "--output", again,
                          "--pei-apriori", platform_pei)
        self.assertEqual(result.returncode, 0, result.stderr)
        messages, _ = report(again, self.work)
        self.assertEqual(messages, "", "UEFIExtract has something to say")
        grown = inner_volumes(open(again, "rb").read())
        self.assertEqual(apriori_names(grown[PEI_VOLUME]),
                         apriori_names(after[PEI_VOLUME]) + [platform_pei])
        apriori_offset = [offset for offset, guid, _, _ in volume_files(after[PEI_VOLUME])
                          if guid == PEI_APRIORI_FILE][0]
        for volume, data in after.items():
            kept = {offset: raw for offset, _, _, raw in volume_files(grown[volume])}
            for offset, guid, _, raw in volume_files(data):
                if guid != PEI_APRIORI_FILE:
                    with self.subTest(volume=volume, file=guid, run="again"):
                        self.assertEqual(kept.get(offset), raw, "same place, same bytes")
        self.assertIn(f"rewritten at offset 0x{apriori_offset:X}", result.stdout)


class BadInput(unittest.TestCase):
    """Each case: a clear message and no output file."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="flash-image-bad.")
        work = cls.work
        cls.pei = os.path.join(FIRMWARE, "TarnelPeiDriver.ffs")
        cls.dxe = os.path.join(FIRMWARE, "TarnelDxeDriver.ffs")
        cls.efi = os.path.join(FIRMWARE, "TarnelPeiDriver.efi")
        ffs = open(cls.pei, "rb").read()

        def write(name, data):
            path = os.path.join(work, name)
            open(path, "wb").write(data)
            return path

        # A file with a data checksum, then one byte of the image flipped:
        # the file checksum no longer holds.
        cls.checksummed = write("Checksummed.ffs", with_data_checksum(ffs))
        data = bytearray(with_data_checksum(ffs))
        data[200] ^= 0x01
        cls.bad_file_checksum = write("BadData.ffs", data)
        cls.second = make_peim(work, "Second", "0F0F0F0F-1111-2222-3333-444444444444")
        cls.third = make_peim(work, "Third", "0F0F0F0F-1111-2222-3333-555555555555")
        # The type changed: the header checksum no longer holds.
        data = bytearray(ffs)
        data[18] = 0x07
        cls.bad_header_checksum = write("BadHeader.ffs", data)
        cls.truncated = write("Truncated.ffs", ffs[:-100])
        # The section GUID of the compressed section changed.
        image = bytearray(open(OVMF_X64, "rb").read())
        at = image.find(bytes.fromhex("98584EEE143959429D6EDC7BD79403CF"))
        image[at] ^= 0xFF
        cls.uncompressed = write("NoLzma.fd", image)
        cls.random = write("Random.fd", bytes(range(256)) * 64)
        # A PEIM larger than the PEI volume's free space.
        cls.large_efi = write("Large.efi", open(cls.efi, "rb").read() + bytes(0xE0000))
        cls.large = os.path.join(work, "Large.ffs")
        result = run_tool("make_ffs", "--type", "peim", "--guid",
                          "5A5A5A5A-1111-2222-3333-444444444444", "--name", "Large", "--version",
                          "1", "--pe32", cls.large_efi, "--output", cls.large)
        assert result.returncode == 0, result.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_flash_image_refuses(self):
        """Each refusal says what was wrong and what to give instead: the
        message's remedy is asserted with it."""
        dxe_guid = "D8328E01-FC34-4FD0-B513-6F14CA099C08"
        code = "--input takes the code part of an OVMF flash image: OVMF_CODE_4M.fd"
        write_again = "write it again (make firmware writes the modules' FFS files"
        # Name, input, arguments, what was wrong, the remedy.
        cases = [
            ("not a firmware image", self.efi, ["--pei", self.pei],
             "no firmware volume", "looks like a PE image (it starts with MZ)"),
            ("random bytes", self.random, ["--pei", self.pei],
             "no firmware volume", "first bytes 00 01 02 03"),
            ("a variable store as input", OVMF_X64_VARS, ["--pei", self.pei],
             "a variable store (OVMF_VARS), not firmware code", code),
            ("an input that is missing", OVMF_X64 + ".missing", ["--pei", self.pei],
             "no such file", "apt-get install ovmf ovmf-ia32"),
            ("no compressed section", self.uncompressed, ["--pei", self.pei],
             "no LZMA-compressed section", code),
            ("bad file checksum", OVMF_X64, ["--pei", self.bad_file_checksum],
             "bad file checksum", write_again),
            ("bad header checksum", OVMF_X64, ["--dxe", self.bad_header_checksum],
             "bad header checksum", write_again),
            ("truncated file", OVMF_X64, ["--pei", self.truncated], "does not fit", write_again),
            ("an .efi where the .ffs belongs", OVMF_X64, ["--pei", self.efi],
             "TarnelPeiDriver.efi is a PE image (it starts with MZ)",
             "not an FFS file: give the module's firmware file, TarnelPeiDriver.ffs"),
            ("no room in the volume", OVMF_X64, ["--pei", self.large],
             "do not fit in the PEI volume", "leave out another file given with --pei, or make "
             "this one smaller"),
            ("driver in the PEI volume", OVMF_X64, ["--pei", self.dxe],
             "a driver file does not belong in the PEI volume", "give it with --dxe"),
            ("x64 driver in an IA32 firmware", OVMF_IA32, ["--dxe", self.dxe],
             "x64 code (PE32 machine 0x8664), but this image's DXE phase runs IA32 code",
             "it needs an image whose DXE phase is x64: OVMF_CODE_4M.fd, which takes both "
             "modules"),
            ("the same file twice", OVMF_X64, ["--pei", self.pei, "--pei", self.pei],
             "already in the PEI volume", "give each file once"),
            ("an image file that is missing", OVMF_X64, ["--pei", self.pei + ".missing"],
             "TarnelPeiDriver.ffs.missing: no such file",
             "make firmware writes the modules' FFS files to build/firmware/<Module>.ffs"),
            # The apriori file and the pad after it have room for two more.
            ("three more apriori names", OVMF_X64,
             ["--pei", self.pei, "--pei", self.second, "--pei", self.third,
              "--pei-apriori", self.pei, "--pei-apriori", self.second,
              "--pei-apriori", self.third], "no room for 3 more names",
             "name at most 2 modules with --pei-apriori in this image"),
            ("apriori name of a file not in the volume", OVMF_X64,
             ["--pei", self.second, "--pei-apriori", "5A5A5A5A-1111-2222-3333-444444444444"],
             "is not in the PEI volume nor in the DXE volume",
             "if it is a PEI module, add its FFS file with --pei"),
            ("apriori file not given with --pei", OVMF_X64,
             ["--pei", self.second, "--pei-apriori", self.pei],
             "is not in the PEI volume", "add its FFS file with --pei in the same command"),
            ("apriori name of the DXE driver given with --dxe", OVMF_X64,
             ["--dxe", self.dxe, "--pei-apriori", dxe_guid],
             "is a driver file, not a PEI module",
             "the DXE core starts a driver once its dependencies hold; give its file with --dxe"),
            ("apriori name of the DXE driver's file", OVMF_X64, ["--pei-apriori", self.dxe],
             "is a driver file, not a PEI module", "only PEI modules go in the PEI apriori list"),
            ("apriori bare module name", OVMF_X64,
             ["--pei", self.pei, "--pei-apriori", "TarnelPeiDriver"],
             "--pei-apriori TarnelPeiDriver: neither a file nor a GUID",
             "give the module's FFS file (such as build/firmware/TarnelPeiDriver.ffs) or its "
             "file GUID"),
            ("apriori name of the PEI core", OVMF_X64,
             ["--pei-apriori", "52C05B14-0B98-496C-BC3B-04B50211D680"],
             "a pei-core file, not a PEI module", "SEC starts the PEI core"),
            ("apriori name with a data checksum", OVMF_X64,
             ["--pei", self.checksummed, "--pei-apriori", self.checksummed],
             "carries a data checksum", "write the file with tools.make_ffs, which sets none"),
            ("apriori name already listed (PcdPeim)", OVMF_X64,
             ["--pei-apriori", "9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50"],
             "already in the apriori list", "the core starts it first already; leave it out"),
            ("apriori name given twice", OVMF_X64,
             ["--pei", self.pei, "--pei-apriori", self.pei, "--pei-apriori", self.pei],
             "named twice", "name each module once"),
        ]
        for name, source, arguments, message, remedy in cases:
            with self.subTest(name):
                output = os.path.join(self.work, "out.fd")
                result = run_tool("flash_image", "--input", source, "--output", output,
                                  *arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertIn(remedy, result.stderr)
                self.assertIn("no image written", result.stderr)
                self.assertFalse(os.path.exists(output))
                self.assertFalse(os.path.exists(output + ".tmp"))

    def test_tools_run_finds_pefile_or_says_what_is_missing(self):
        """tools/run runs a tool from another directory with the caller's
        paths; given an interpreter without pefile (one that skips the site
        packages) it names the interpreter and the package instead of a
        traceback."""
        run = os.path.join(ROOT, "tools", "run")
        environment = {k: v for k, v in os.environ.items() if k != "PYTHON"}
        result = subprocess.run([run, "image_summary", os.path.relpath(self.efi, self.work)],
                                capture_output=True, text=True, cwd=self.work, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("TarnelPeiDriver.efi: 6", result.stdout)
        bare = os.path.join(self.work, "bare-python3")
        with open(bare, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} -S \"$@\"\n")
        os.chmod(bare, 0o755)
        result = subprocess.run([run, "image_summary", self.efi], capture_output=True, text=True,
                                env=dict(environment, PYTHON=bare))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"PYTHON={bare} cannot import pefile", result.stderr)
        self.assertIn("apt-get install python3-pefile", result.stderr)
        self.assertNotIn("Traceback", result.stderr)

    def test_make_ffs_make_depex_and_guid_definitions_refuse(self):
        headers = ["--dec", os.path.join(edk2_tree(), "MdePkg", "MdePkg.dec"), "--headers",
                   *glob.glob(os.path.join(ROOT, "include", "*.h"))]
        depex = os.path.join(self.work, "Pei.depex")
        open(depex, "wb").write(b"\x02" + bytes(16) + b"\x08")
        # A board GUID declared without its value macro has no value to define.
        lonely = os.path.join(self.work, "Lonely.h")
        open(lonely, "w").write('#define LONELY_PPI {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}\n'
                                'extern "C" EFI_GUID gLonelyPpiGuid;\n')
        cases = [
            ("make_ffs", ["--type", "peim", "--guid", "5A5A5A5A-1111-2222-3333-444444444444",
                             "--name", "X", "--version", "1", "--pe32", self.pei], "not a PE image"),
            ("make_ffs", ["--type", "application", "--guid",
                             "5A5A5A5A-1111-2222-3333-444444444444", "--name", "X", "--version", "1",
                             "--depex", depex, "--pe32", self.efi], "takes no dependency expression"),
            ("make_ffs", ["--type", "peim", "--guid", "not-a-guid", "--name", "X",
                             "--version", "1", "--pe32", self.efi], "not a GUID"),
            ("make_depex", [*headers, "--", "gNoSuchGuid"], "no such GUID"),
            ("make_depex", [*headers, "--", "gPcdPpiGuid", "AND"],
             "AND needs two operands"),
            ("make_depex", [*headers, "--", "gPcdPpiGuid", "gPcdProtocolGuid"],
             "leaves 2 values"),
            ("guid_definitions", ["--root", ROOT, *headers, "--", "gPcdPpiGuid", "gNoSuchGuid"],
             "nor entry in the package declarations for gNoSuchGuid"),
            ("guid_definitions", ["--root", ROOT, "--headers", lonely, "--", "gLonelyPpiGuid"],
             "gLonelyPpiGuid is declared without its value macro LONELY_PPI_GUID"),
            ("make_depex", ["--headers", lonely, "--", "gLonelyPpiGuid"],
             "gLonelyPpiGuid is declared without its value macro LONELY_PPI_GUID"),
        ]
        for tool, arguments, message in cases:
            with self.subTest(tool=tool, message=message):
                output = os.path.join(self.work, "out.bin")
                result = run_tool(tool, "--output", output, *arguments)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(output))


class CompressedSizeCache(unittest.TestCase):
    """image_budget keeps each compressed size under a digest of what it
    depends on: asked again it measures nothing, and a changed byte of the
    firmware, of an added file or of the tool is measured afresh. (The
    figure itself is checked against the page by the documents check.)"""

    def setUp(self):
        from tools import flash_image, image_budget
        self.budget, self.tool = image_budget, flash_image
        self.work = tempfile.mkdtemp(prefix="compressed-size-cache.")
        self.saved = (image_budget.SIZE_CACHE, flash_image.rebuild, image_budget.module_sources)
        image_budget.SIZE_CACHE = os.path.join(self.work, "cache")
        # The tool's code stands in as a copy of one of its sources.
        self.tool_copy = os.path.join(self.work, "fwformat.py")
        shutil.copyfile(fwformat.__file__, self.tool_copy)
        image_budget.module_sources = lambda module: [self.tool_copy]
        self.measured = []

        # The recompression stands in: each measurement gives a new size.
        def rebuild(firmware, pei, dxe):
            self.measured.append((firmware, tuple(dxe)))
            return None, [f"compressed section: 0x10 -> 0x{100 + len(self.measured):X} bytes"]
        flash_image.rebuild = rebuild
        self.ffs = os.path.join(self.work, "Driver.ffs")
        open(self.ffs, "wb").write(b"one")

    def tearDown(self):
        self.budget.SIZE_CACHE, self.tool.rebuild, self.budget.module_sources = self.saved
        shutil.rmtree(self.work)

    def test_kept_until_an_input_changes(self):
        size = self.budget.compressed_size
        first = size(b"firmware", [self.ffs])
        self.assertEqual((first, size(b"firmware", [self.ffs])), (101, 101))
        self.assertEqual(size(b"firmware", []), 102, "no file added: another measurement")
        self.assertEqual(size(b"firmware!", [self.ffs]), 103, "other firmware bytes")
        open(self.ffs, "wb").write(b"two")
        self.assertEqual(size(b"firmware", [self.ffs]), 104, "the added file changed")
        open(self.tool_copy, "ab").write(b"\n")
        self.assertEqual(size(b"firmware", [self.ffs]), 105, "the tool's code changed")
        self.assertEqual(len(self.measured), 5)
        # A damaged entry is measured again, not believed.
        for name in os.listdir(self.budget.SIZE_CACHE):
            open(os.path.join(self.budget.SIZE_CACHE, name), "w").write("garbage")
        self.assertEqual(size(b"firmware", [self.ffs]), 106)


def run_classes(names):
    loader = unittest.defaultTestLoader
    return run_tests(unittest.TestSuite(loader.loadTestsFromName(name, sys.modules[__name__])
                                        for name in names))


def main():
    if len(sys.argv) > 1:
        return run_classes(sys.argv[1:])
    # Each test class in a process of its own, side by side: their flash
    # images and UEFIExtract reports are single-threaded work.
    classes = [name for name, value in globals().items()
               if isinstance(value, type) and issubclass(value, unittest.TestCase)]
    with concurrent.futures.ThreadPoolExecutor(len(classes)) as pool:
        runs = list(pool.map(lambda name: subprocess.run(
            [sys.executable, os.path.abspath(__file__), name], capture_output=True, text=True),
            classes))
    passed = failed = 0
    for name, run in zip(classes, runs):
        print(textwrap.indent(run.stdout + run.stderr, "  "), end="")
        counts = re.search(r"^(\d+) passed, (\d+) failed$", run.stdout, re.M)
        if counts is None or run.returncode != 0:
            failed += 1 if counts is None else max(int(counts.group(2)), 1)
            passed += int(counts.group(1)) if counts else 0
            print(f"{name}: exit status {run.returncode}")
        else:
            passed, failed = passed + int(counts.group(1)), failed + int(counts.group(2))
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
