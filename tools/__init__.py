"""The project's build, packaging and test tools, one package. Run a tool
as tools/run flash_image ... (from any directory; it finds an interpreter
that has pefile, Debian's python3-pefile). The CMake rules run them as
modules with the interpreter the Makefile names (tools/run --interpreter)."""
import os

# The top of the source tree.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def report_checks(sections):
    """Prints each section's (ok, text) results and the 'N passed, N failed'
    line the test totals read; the exit status: 1 on a failure or on no
    check at all."""
    passed = failed = 0
    for title, results in sections:
        print("== " + title)
        for ok, text in results:
            print("  %s %s" % ("PASS" if ok else "FAIL", text))
            passed, failed = passed + ok, failed + (not ok)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


def run_tests(suite):
    """Runs a unittest suite verbosely and prints the same 'N passed, N
    failed' line; the exit status: 1 on a failure or on no test at all."""
    import sys
    import unittest
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    return 1 if failed or not result.testsRun else 0
