"""Proves that static analysis's clang-tidy cache (tools/static_analysis.py)
serves only what clang-tidy would say again: on a small tree of two sources
(a.cpp includes a header, b.cpp includes nothing), each case changes one
thing clang-tidy's result depends on, so that it now finds something, and
checks that a.cpp is analysed again and b.cpp (unchanged) comes from the
cache; a finding or a failure is never cached.
Prints one line per case and ends with 'N passed, N failed'."""
import concurrent.futures
import json
import os
import shutil
import sys
import tempfile
import unittest

from tools import run_tests, static_analysis

# The header's one function is flagged by misc-redundant-expression, but for
# its NOLINT; a.cpp's by bugprone-integer-division, which is off at first.
HEADER = "inline bool same(int x) { return x == x; } // NOLINT(misc-redundant-expression)\n"
FLAGGED_HEADER = "inline bool same(int x) { return x == x; }\n"
A = '#include "h.h"\ndouble half(int a) { return 1.0 * (a / 2); }\n' \
    "#ifdef FLAG\nbool twice(int x) { return x == x; }\n#endif\n"
B = "int one() { return 1; }\n"
CONFIG = "Checks: '-*,misc-redundant-expression%s'\nWarningsAsErrors: '*'\nHeaderFilterRegex: '.*'\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class TidyCache(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp()
        # The configuration is in the sources' parent directory: clang-tidy
        # looks for it upwards.
        write(self.path(".clang-tidy"), CONFIG % "")
        write(self.path("inc/h.h"), HEADER)
        write(self.path("src/a.cpp"), A)
        write(self.path("src/b.cpp"), B)
        self.options = {"a.cpp": [], "b.cpp": []}

    def tearDown(self):
        shutil.rmtree(self.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def analyse(self):
        """{source name: (findings, from the cache)} as the static analysis
        gets them, against the tree as it is now."""
        entries = {}
        for name, options in self.options.items():
            source = self.path("src/" + name)
            # -Ifirst before -Iinc: a header written into first/ shadows inc/'s.
            entries[source] = {"directory": self.path("src"), "file": source, "arguments": [
                "/usr/bin/clang++", "-I" + self.path("first"), "-I" + self.path("inc"),
                "-std=c++20"] + options + ["-c", source, "-o", name + ".o"]}
        write(self.path("db/compile_commands.json"), json.dumps(list(entries.values())))
        cache = static_analysis.TidyCache(self.path("cache"))
        keys = cache.keys(entries, self.path("db"), 2)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = pool.map(lambda source: static_analysis.clang_tidy(
                self.path("db"), source, keys[source], cache), entries)
            return dict(zip(self.options, results))

    def check(self, change, a_finds, a_cached, b_cached):
        first = self.analyse()
        self.assertEqual(first, {"a.cpp": ([], False), "b.cpp": ([], False)})
        change(self)
        second = self.analyse()
        a_found, a_from_cache = second["a.cpp"]
        self.assertEqual((len(a_found), a_from_cache), (int(a_finds), a_cached), a_found)
        self.assertEqual(second["b.cpp"], ([], b_cached))

    def test_a_finding_is_never_cached(self):
        write(self.path("inc/h.h"), FLAGGED_HEADER)
        for _ in range(2):
            results = self.analyse()
            self.assertEqual(len(results["a.cpp"][0]), 1)
            self.assertIn("misc-redundant-expression", results["a.cpp"][0][0])
            self.assertFalse(results["a.cpp"][1])
        self.assertEqual(len(os.listdir(self.path("cache"))), 1)  # b.cpp's

    def test_a_failure_is_never_cached(self):
        write(self.path("src/a.cpp"), A + "int broken(\n")
        for _ in range(2):
            found, cached = self.analyse()["a.cpp"]
            self.assertFalse(cached)
            self.assertTrue(found)
        self.assertEqual(len(os.listdir(self.path("cache"))), 1)


# What changes; then whether a.cpp has a finding, whether it came from the
# cache, whether b.cpp came from the cache. Each changed case would be served
# the stale clean result if the cache's key missed the change.
CASES = [
    ("nothing changed", lambda test: None, False, True, True),
    ("header changed", lambda test: write(test.path("inc/h.h"), "int more();\n" + FLAGGED_HEADER),
     True, False, True),
    # The preprocessor's output has no comments: only the header's bytes show this.
    ("NOLINT removed from the header", lambda test: write(test.path("inc/h.h"), FLAGGED_HEADER),
     True, False, True),
    ("header shadowed earlier on the include path",
     lambda test: write(test.path("first/h.h"), FLAGGED_HEADER), True, False, True),
    ("compile command changed", lambda test: test.options["a.cpp"].append("-DFLAG"),
     True, False, True),
    # b.cpp's configuration too: analysed again, still clean.
    ("configuration in a parent directory changed",
     lambda test: write(test.path(".clang-tidy"), CONFIG % ",bugprone-integer-division"),
     True, False, False),
]

for _name, *_expected in CASES:
    setattr(TidyCache, "test_" + _name.replace(" ", "_"),
            lambda self, e=tuple(_expected): self.check(*e))


def main():
    return run_tests(unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__]))


if __name__ == "__main__":
    sys.exit(main())
