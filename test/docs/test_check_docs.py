"""Proves that the documents check fails where a document is wrong: each case
is a small Markdown file, right or wrong in one way, checked with
tools/check_docs.py against today's build (make firmware first).
Prints one line per case and ends with 'N passed, N failed'."""
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
from unittest import mock

from tools import ROOT, board_facts, check_docs, run_tests

PEI = os.path.join(ROOT, "build", "firmware", "TarnelPeiDriver.efi")
SIZE = os.path.getsize(PEI)
# A source line whose text the cases quote, read from the tree so the right
# cases stay right when the file changes.
SOURCE = "include/PadId.h"
SOURCE_LINE = next(n for n, line in enumerate(open(os.path.join(ROOT, SOURCE)), 1)
                   if "BOARD_STRAP_PAD" in line)
MACHINES = check_docs.runner_machines()
# An entry of the behaviour page that mends link to, read from the page.
BEHAVIOUR_ENTRY = re.search(r'<a id="([^"]+)"', open(check_docs.BEHAVIOUR_PAGE).read()).group(1)
BEHAVIOUR = "../../docs/behaviour.md"
# The board's pads as the board facts have them, a pad of the PCH that is
# none of the board's (where the strap was before a move, say), and one past
# the last pad of group 0.
STRAP = check_docs.board_pad("strap")
SETUP0 = check_docs.board_pad("setup", "0")
GROUPS = board_facts.table_rows(board_facts.BOARD_FACTS, "kPchPadGroups", 4)
OTHER = next(check_docs.pad_text(0x01000000 | group << 16 | number)
             for group, row in enumerate(GROUPS) for number in range(row[3])
             if 0x01000000 | group << 16 | number not in check_docs.board_pad_roles())
PAST_GROUP0 = check_docs.pad_text(0x01000000 | GROUPS[0][3])
TESTING = "../../docs/testing.md"


def mends(*entries, heading=check_docs.MEND_HEADING):
    """A changelog page: a milestone without a behaviour (none needs one),
    then the mend entries under the heading."""
    return ("## Milestones\n\n- A milestone.\n\n%s\n\nFound by review:\n\n%s\n\n"
            "## Measurements\n\n- A figure." % (heading, "\n".join(entries)))


def machine_table(names):
    return "<!--machines-->\n| Machine | What |\n|---|---|\n" + "".join(
        "| %s | x |\n" % name for name in names)


# The contract page's two tables as written, marker and all.
CONTRACT = open(os.path.join(ROOT, "docs", "contract.md")).read()
INTERFACES, TOKENS = (re.search(r"<!--%s-->\n(?:\|.*\n)+" % kind, CONTRACT).group(0)
                      for kind in ("interfaces", "tokens"))


def without_row(table, text):
    return "".join(line for line in table.splitlines(True) if text not in line)


def row_changed(table, text, old, new):
    """The table with `old` replaced by `new` in the one row holding `text`."""
    return "".join(line.replace(old, new) if text in line else line
                   for line in table.splitlines(True))


# (case, document, passes, text in the failing check)
CASES = [
    ("figure right", "<!--fig size TarnelPeiDriver.efi-->{:,} bytes".format(SIZE), True, None),
    ("figure wrong", "<!--fig size TarnelPeiDriver.efi-->{:,} bytes".format(SIZE + 32), False,
     "the build gives %d" % SIZE),
    ("figure unknown", "<!--fig girth TarnelPeiDriver.efi-->12", False, "no figure named"),
    ("figure without a value", "<!--fig size TarnelPeiDriver.efi--> bytes", False,
     "no value after it"),
    ("source line holds the text",
     "`%s:%d`<!--holds BOARD_STRAP_PAD-->" % (SOURCE, SOURCE_LINE), True, None),
    ("source line moved",
     "`%s:%d`<!--holds BOARD_STRAP_PAD-->" % (SOURCE, SOURCE_LINE + 1), False,
     "is on line %d" % SOURCE_LINE),
    ("source line named unchecked", "see %s:%d" % (SOURCE, SOURCE_LINE), False,
     "without a holds marker"),
    ("source line in an unmarked block", "```\nbreak %s:%d\n```" % (SOURCE, SOURCE_LINE), False,
     "without a holds marker"),
    ("command output right", "<!--run-->\n```\n$ printf 'one\\ntwo\\nthree\\n'\none\n...\nthree\n```",
     True, None),
    ("command output stale", "<!--run-->\n```\n$ printf 'one\\ntwo\\n'\none\nthree\n```", False,
     "no line 'three'"),
    ("command output out of order", "<!--run-->\n```\n$ printf 'one\\ntwo\\n'\ntwo\none\n```",
     False, "no line 'one'"),
    ("command fails", "<!--run-->\n```\n$ false\n```", False, "exit status 1"),
    ("excerpt right", "<!--excerpt {log}-->\n```\n(gdb) print x\n$1 = 3...\n```", True, None),
    ("excerpt stale", "<!--excerpt {log}-->\n```\n(gdb) print x\n$1 = 4\n```", False,
     "closest: '$1 = 3 (x)'"),
    # Where an image was loaded is not what an excerpt shows; the line and
    # the values are.
    ("excerpt address moved",
     "<!--excerpt {log}-->\n```\nBreakpoint 2 at 0xdd81249: file a.cpp, line 110.\n```", True,
     None),
    ("excerpt line moved",
     "<!--excerpt {log}-->\n```\nBreakpoint 2 at 0xdd81249: file a.cpp, line 111.\n```", False,
     "closest: 'Breakpoint 2 at 0x@: file a.cpp, line 110.'"),
    ("excerpt short value changed", "<!--excerpt {log}-->\n```\n$2 = 0x12\n```", False,
     "no line '$2 = 0x12'"),
    ("excerpt of a missing file", "<!--excerpt build/no-such.log-->\n```\nx\n```", False,
     "does not exist"),
    ("machine table right", machine_table(MACHINES), True, None),
    ("machine table misses one", machine_table(MACHINES[1:]), False, "runner: "),
    ("link right", "[budget](../../docs/flash-budget.md#what-stays-on-purpose)", True, None),
    ("link to no file", "[gone](../../docs/no-such-page.md)", False, "leads to no file"),
    ("link to no heading", "[gone](../../docs/flash-budget.md#no-such-heading)", False,
     "no such heading"),
    ("link to an anchor", "[entry](%s#%s)" % (BEHAVIOUR, BEHAVIOUR_ENTRY), True, None),
    # Mends: each entry under the faults heading names its behaviour.
    ("mend with its behaviour entry",
     mends("- A fault; now refused.\n  Behaviour: [refusal](%s#%s)."
           % (BEHAVIOUR, BEHAVIOUR_ENTRY)),
     True, None),
    ("mend as designed", mends("- A harness fault; mended. Behaviour: as designed."), True, None),
    ("mend without its behaviour", mends("- A fault; now refused."), False,
     "'A fault' without its behaviour"),
    ("second mend without its behaviour",
     mends("- A fault; now refused.\n  Behaviour: as designed.", "- Another fault; refused.",
           "- A third. Behaviour: as designed."), False, "'Another fault' without its behaviour"),
    ("mend whose behaviour ends with the entry",
     mends("- A fault; now refused.", "", "Behaviour: as designed."), False,
     "'A fault' without its behaviour"),
    ("mend linking the behaviour page without an entry",
     mends("- A fault; now refused. Behaviour: [refusal](%s)." % BEHAVIOUR), False,
     "names no entry of docs/behaviour.md"),
    ("mend linking another page",
     mends("- A fault. Behaviour: [refusal](../../docs/testing.md#the-documents-check)."), False,
     "'A fault' without its behaviour"),
    ("mend linking no behaviour entry",
     mends("- A fault. Behaviour: [refusal](%s#no-such-entry)." % BEHAVIOUR), False,
     "no such heading or anchor"),
    ("mend link without the behaviour label",
     mends("- A fault, see [refusal](%s#%s)." % (BEHAVIOUR, BEHAVIOUR_ENTRY)), False,
     "'A fault, see [refusal]"),
    # Pads: every pad number is the board facts' pad its marker names, or
    # marked as none of the board's.
    ("pad marked right", "The strap is pad <!--fig pad strap-->%s." % STRAP, True, None),
    ("setup pad marked right", "From <!--fig pad setup 0-->%s on." % SETUP0, True, None),
    ("pad moved", "The strap is pad <!--fig pad strap-->%s." % OTHER, False,
     "written %s, the board facts (test/BoardFacts.h) give %s" % (OTHER, STRAP)),
    ("pad unmarked", "The strap is pad %s." % STRAP, False,
     "pad %s without a marker (the board facts' <!--fig pad strap-->" % STRAP),
    ("pad unmarked and stale", "The strap is pad %s." % OTHER, False,
     "pad %s without a marker (no pad of the board facts: the strap is %s" % (OTHER, STRAP)),
    ("pad in a code block", "```mermaid\nA[\"ReadPadInput(%s)\"]\n```" % STRAP, False,
     "in a code block name the module's constant"),
    ("pad of the PCH marked as not the board's", "Say pad <!--pad other-->%s." % OTHER, True,
     None),
    ("board pad marked as not the board's", "Say pad <!--pad other-->%s." % SETUP0, False,
     "the board facts (test/BoardFacts.h) have it: <!--fig pad setup 0-->"),
    ("pad past its group marked as not the board's", "Say <!--pad other-->%s." % PAST_GROUP0,
     False, "is no pad of the PCH's group table"),
    ("setup pad the board facts do not have", "<!--fig pad setup 99-->%s" % SETUP0, False,
     "none of index 99"),
    # The tools run as tools/run NAME, the way that finds an interpreter with
    # what they need.
    ("tool run as tools/run", "Run `tools/run fuzz_seeds` ([how](%s)), not `python3 -m "
     "tools.NAME`." % TESTING, True, None),
    ("tool run as python3 -m", "Run `python3 -m tools.fuzz_seeds`.", False,
     "`python3 -m tools.fuzz_seeds`: the documents run the tools as `tools/run fuzz_seeds`"),
    ("tool run as python3 -m over a line break", "Run `/usr/bin/python3 -m\ntools.check_docs "
     "--update`.", False, "page.md:1: `python3 -m tools.check_docs`"),
    ("interface table as on the contract page", INTERFACES, True, None),
    ("interface table with a wrong GUID",
     row_changed(INTERFACES, "gSlotControlPpiGuid", "43722863F427", "43722863F428"), False,
     "gSlotControlPpiGuid is 3B3803D1-4709-45E6-80F6-43722863F427 in the code"),
    ("interface table without a GUID the image uses",
     without_row(INTERFACES, "gSetupNoticeProtocolGuid"), False,
     "missing: ['gSetupNoticeProtocolGuid']"),
    ("interface table with a dependency the module lacks",
     row_changed(INTERFACES, "gSlotControlPpiGuid", "| no |", "| yes |"), False,
     "is not in TarnelPeiDriver's dependency expression (page: yes)"),
    ("interface table without a dependency the module has",
     row_changed(INTERFACES, "gRegisterAccessProtocolGuid", "| yes |", "| no |"), False,
     "is in TarnelDxeDriver's dependency expression (page: no)"),
    ("interface table with another usage than the INF's",
     row_changed(INTERFACES, "gSmbiosRecordProtocolGuid", "SOMETIMES_CONSUMES", "CONSUMES"),
     False, "TarnelDxeDriver's INF says SOMETIMES_CONSUMES"),
    ("token table as on the contract page", TOKENS, True, None),
    ("token table with a wrong number",
     row_changed(TOKENS, "TOKEN_PCIE_BASE", "107 (0x6B)", "107 (0x6C)"), False,
     "TOKEN_PCIE_BASE is 107 in the board's header"),
    ("token table without a token", without_row(TOKENS, "TOKEN_BUS_MAP_SOCKET3"), False,
     "missing: ['TOKEN_BUS_MAP_SOCKET3']"),
    ("token table with a reader too many",
     row_changed(TOKENS, "TOKEN_SEGMENT_TABLE", "| `TarnelPeiDriver` |",
                 "| `TarnelPeiDriver`, `TarnelDxeDriver` |"), False,
     "PcdTarnelSegmentTable is read by TarnelPeiDriver"),
    ("entries under another heading are no mends",
     mends("- A fault; now refused.", heading="## Faults found elsewhere") +
     "\n[entry](%s#%s)" % (BEHAVIOUR, BEHAVIOUR_ENTRY), True, None),
]


class DocumentsCheck(unittest.TestCase):
    def setUp(self):
        os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
        self.work = tempfile.mkdtemp(prefix="docs-check-test.", dir=os.path.join(ROOT, "build"))
        self.log = os.path.relpath(os.path.join(self.work, "gdb.log"), ROOT)
        with open(os.path.join(ROOT, self.log), "w") as f:
            f.write("Breakpoint 1\n$1 = 3 (x)\nBreakpoint 2 at 0xe2d8371: file a.cpp, line 110.\n"
                    "$2 = 0x11\n")

    def tearDown(self):
        shutil.rmtree(self.work)

    def check(self, document, passes, message):
        path = os.path.join(self.work, "page.md")
        with open(path, "w") as f:
            f.write(document.replace("{log}", self.log) + "\n")
        results = check_docs.check_document(path)
        failures = [text for ok, text in results if not ok]
        if passes:
            self.assertTrue(results, "nothing was checked")
            self.assertEqual(failures, [])
        else:
            self.assertEqual(len(failures), 1, results)
            self.assertIn(message, failures[0])


    def test_update_writes_todays_addresses(self):
        path = os.path.join(self.work, "page.md")
        with open(path, "w") as f:
            f.write("<!--excerpt %s-->\n```\n(gdb) break a\n"
                    "Breakpoint 2 at 0xdd81249: file a.cpp, line 110.\n```\n" % self.log)
        self.assertEqual(check_docs.update_document(path), 1)
        self.assertIn("Breakpoint 2 at 0xe2d8371: file a.cpp, line 110.", open(path).read())
        self.assertEqual(check_docs.update_document(path), 0)

    def test_update_writes_todays_command_output(self):
        # A line whose value moved is replaced by today's; lines found,
        # `...` and prefix lines stay; a block whose command fails, or
        # whose line has no close line today, is left as it is.
        path = os.path.join(self.work, "page.md")
        blocks = [
            ("$ printf 'entry RVA 0x4CB\\nsize 6080\\nend\\n'\nentry RVA 0x4CD\n...\nend",
             "$ printf 'entry RVA 0x4CB\\nsize 6080\\nend\\n'\nentry RVA 0x4CB\n...\nend", 1),
            ("$ printf 'one\\ntwo\\n'\none\ntw...", None, 0),
            ("$ printf 'one\\n'\nsomething else entirely", None, 0),
            ("$ printf 'one 1\\n'; false\none 2", None, 0)]
        for block, updated, changes in blocks:
            with self.subTest(block):
                with open(path, "w") as f:
                    f.write("<!--run-->\n```\n%s\n```\n" % block)
                self.assertEqual(check_docs.update_document(path), changes)
                self.assertEqual(open(path).read(),
                                 "<!--run-->\n```\n%s\n```\n" % (updated or block))
                if updated:
                    self.check("<!--run-->\n```\n%s\n```" % updated, True, None)

    def test_update_writes_the_board_facts_pads(self):
        path = os.path.join(self.work, "page.md")
        with open(path, "w") as f:
            f.write("Strap <!--fig pad strap-->%s, setup <!--fig pad setup 0-->%s.\n"
                    % (OTHER, SETUP0))
        self.assertEqual(check_docs.update_document(path), 1)
        self.assertEqual(open(path).read(), "Strap <!--fig pad strap-->%s, setup "
                         "<!--fig pad setup 0-->%s.\n" % (STRAP, SETUP0))

    def test_wrong_board_facts_row_is_named(self):
        # A row whose sideband place is not where the group table puts its
        # pad: the readers of the board facts name its line and the value.
        text = open(board_facts.BOARD_FACTS).read()
        strap = board_facts.pad_places()[0]
        row = "{0x%08Xu, 0x%08Xu, %du, 0x%08Xu}" % strap
        self.assertIn(row, text)
        line = text[:text.index(row)].count("\n") + 1
        copy = os.path.join(self.work, "BoardFacts.h")
        for field, wrong, message in [
                ("configuration word", strap._replace(config_word=strap.config_word + 8),
                 "configuration word 0x%08X, where kPchPadGroups puts pad %d of group %d: 0x%08X"
                 % (strap.config_word + 8, strap.pad & 0xFFFF, strap.pad >> 16 & 0xFF,
                    strap.config_word)),
                ("owner register", strap._replace(owner_register=strap.owner_register + 4),
                 "owner register 0x%08X" % (strap.owner_register + 4)),
                ("owner shift", strap._replace(owner_shift=strap.owner_shift ^ 4),
                 "owner shift %d" % (strap.owner_shift ^ 4))]:
            with self.subTest(field):
                with open(copy, "w") as f:
                    f.write(text.replace(row, "{0x%08Xu, 0x%08Xu, %du, 0x%08Xu}" % wrong))
                with mock.patch.object(board_facts, "BOARD_FACTS", copy):
                    with self.assertRaises(ValueError) as raised:
                        board_facts.pad_places()
                self.assertTrue(str(raised.exception).startswith(
                    "%s:%d: the row of pad 0x%08X in kBoardPadPlaces: %s"
                    % (os.path.relpath(copy, ROOT), line, strap.pad, message)), raised.exception)

    def test_excerpt_of_a_log_older_than_its_images(self):
        # The log describes an image of the build: written before the image,
        # it shows an earlier build and fails, whatever its lines say.
        image = os.path.join(self.work, "TarnelPeiDriver.efi")
        open(image, "w").close()
        rules = [(os.path.relpath(self.work, ROOT) + "/", "debug-check",
                  [os.path.relpath(self.work, ROOT) + "/*.efi"])]
        now = time.time()
        document = "<!--excerpt {log}-->\n```\n(gdb) print x\n$1 = 3...\n```"
        for case, log_age, passes in [("log written after the image", -10, True),
                                      ("log written with the image", 0, True),
                                      ("log written before the image", 10, False)]:
            with self.subTest(case), mock.patch.object(check_docs, "EXCERPT_SOURCES", rules):
                os.utime(image, (now, now))
                os.utime(os.path.join(ROOT, self.log), (now - log_age, now - log_age))
                self.check(document, passes, "is older than %s, which it describes" %
                           os.path.relpath(image, ROOT))
                stale = check_docs.stale_excerpt_sources([os.path.join(self.work, "page.md")])
                self.assertEqual(stale, [] if passes else [
                    (self.log, "older than " + os.path.relpath(image, ROOT))])
                if not passes:
                    self.check(document, False, "run `make debug-check`")

    def test_gdb_logs_describe_the_images_and_symbol_files(self):
        # The rule that makes a gdb log stale names today's images and
        # symbol files (make firmware wrote them).
        inputs = check_docs.excerpt_inputs("build/firmware-test/debug/x64-strap-high/gdb-check.log")
        for module in ("TarnelPeiDriver", "TarnelDxeDriver"):
            for kind in (".efi", ".debug"):
                self.assertIn(os.path.join(ROOT, "build", "firmware", module + kind), inputs)
        self.assertEqual(check_docs.excerpt_writer("build/firmware-test/debug/x/gdb-commands"),
                         "debug-check")
        # A machine's OVMF log describes the images it booted; the firmware
        # tests write it, not the gdb check.
        log = "build/firmware-test/runs/x64-EDK-II-build-strap-high/ovmf-debug.log"
        self.assertEqual(check_docs.excerpt_writer(log), "firmware-test")
        self.assertIn(os.path.join(ROOT, "build", "firmware", "TarnelPeiDriver.efi"),
                      check_docs.excerpt_inputs(log))

    def test_changelog_without_its_mends_heading(self):
        # A renamed heading would leave the mends unchecked.
        path = os.path.join(self.work, "CHANGELOG.md")
        for heading, passes in [(check_docs.MEND_HEADING, True),
                                ("## Faults found and mended", False)]:
            with self.subTest(heading):
                with open(path, "w") as f:
                    f.write(mends("- A fault. Behaviour: as designed.", heading=heading) + "\n")
                failures = [text for ok, text in check_docs.check_document(path) if not ok]
                self.assertEqual(failures, [] if passes else [
                    "%s: no heading %r, under which the mends check finds the mends"
                    % (path, check_docs.MEND_HEADING)])

    def test_missing_excerpt_source_named_once(self):
        path = os.path.join(self.work, "page.md")
        with open(path, "w") as f:
            f.write("<!--excerpt build/no-such.log-->\n```\nx\n```\n"
                    "<!--excerpt %s-->\n```\nBreakpoint 1\n```\n" % self.log)
        self.assertEqual(check_docs.missing_excerpt_sources([path]), ["build/no-such.log"])


# One test per case, named after it.
for _case, _document, _passes, _message in CASES:
    setattr(DocumentsCheck, "test_" + _case.replace(" ", "_"),
            lambda self, d=_document, p=_passes, m=_message: self.check(d, p, m))


def main():
    return run_tests(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))


if __name__ == "__main__":
    sys.exit(main())
