"""The project's build, packaging and test tools, one package. Run a tool
from the top of the tree as a module: python3 -m tools.flash_image ...
(the Makefile and the CMake rules do so with Debian's python3, which sees
Debian's python3-pefile)."""
import os

# The top of the source tree.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
