"""The firmware-test runner and what rides on its machines: the debugging
machine, the gdb check and the instruction check of the images."""
