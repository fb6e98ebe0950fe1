"""Sums up the suites of one `make test`: the CTest trees (JUnit files), the
static analysis (the tests of its clang-tidy cache, then one result per
analyser and tree), the fuzzing smoke run (one result per target), the
packaging checks, the EDK II build, the firmware checks under QEMU, the gdb
checks against the firmware-test machines and the checks of the documents'
figures.
Ends with one 'N passed, N failed' line; exits non-zero if anything failed or
a suite left no result."""
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


def junit_counts(path):
    suite = ElementTree.parse(path).getroot()
    tests = int(suite.get("tests", 0))
    failed = int(suite.get("failures", 0)) + int(suite.get("errors", 0))
    return tests - failed, failed


def fuzz_counts(path):
    results = [line.split()[-1] for line in open(path)
               if re.match(r"^\w+\s+\d+\s+\d+\s+\d+\s+\d+\s+\S", line)]
    passed = sum(1 for result in results if result == "ok")
    return passed, len(results) - passed


def firmware_counts(path):
    lines = [line for line in open(path) if re.match(r"^\d+ passed, \d+ failed", line)]
    if not lines:
        return 0, 1
    passed, failed = re.match(r"^(\d+) passed, (\d+) failed", lines[-1]).groups()
    return int(passed), int(failed)


# Suite, the file its results are in, how to read it, what it counts.
SUITES = [
    ("host32", "host32.xml", junit_counts, "tests"),
    ("host64", "host64.xml", junit_counts, "tests"),
    ("asan32", "asan32.xml", junit_counts, "tests"),
    ("asan64", "asan64.xml", junit_counts, "tests"),
    ("tidy-tool", "tidy-tool.log", firmware_counts, "analysis cache tests"),
    ("analysis", "analysis.log", firmware_counts, "analyser runs"),
    ("fuzz", "fuzz.log", fuzz_counts, "fuzz targets"),
    ("packaging", "packaging.log", firmware_counts, "packaging tests"),
    ("edk2", "edk2.log", firmware_counts, "EDK II build checks"),
    ("firmware", "firmware.log", firmware_counts, "firmware checks"),
    ("debug", "debug.log", firmware_counts, "gdb checks"),
    ("docs-tool", "docs-tool.log", firmware_counts, "documents check tests"),
    ("docs", "docs.log", firmware_counts, "document checks"),
]


def main():
    results = sys.argv[1]
    total_passed = total_failed = 0
    for suite, name, reader, unit in SUITES:
        path = os.path.join(results, name)
        if not os.path.exists(path):
            print(f"  {suite:9} no result")
            total_failed += 1
            continue
        passed, failed = reader(path)
        print(f"  {suite:9} {passed} {unit} passed, {failed} failed")
        total_passed += passed
        total_failed += failed
    print(f"{total_passed} passed, {total_failed} failed")
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
