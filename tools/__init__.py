"""The project's build, packaging and test tools, one package. Run a tool
from the top of the tree as a module: python3 -m tools.flash_image ...
(the Makefile and the CMake rules do so with Debian's python3, which sees
Debian's python3-pefile)."""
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
