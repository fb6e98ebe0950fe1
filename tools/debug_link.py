"""Link launcher for the symbol file of a link-time optimised image: links the
debug objects so that the symbol file holds the image's code and data, byte
for byte (tools/check_symbol_files.py decides).

With link-time optimisation the code is generated at the link, so whether -g
changes it shows only in the linked result (on IA32, clang 14 turns the stack
adjustment after a call into POPs, but not when a debug value follows the
call). tools/debug_compile.py leaves each object with -g as is and, beside it,
the fallback variants <object>.lasting, .arguments and .lines. This link:

  1. links every object with -g as is; if the code is the image's, done;
  2. otherwise starts from every object at `lines` (no variable locations),
     which must give the image's code, and raises the objects to the most
     each can keep (all, lasting, arguments) with the code still the
     image's: a group of objects at once while that keeps the code, halving
     the group where it does not (raise_levels).

The level each object ended at is written beside the symbol file
(<symbol file>.levels). Objects without variants (plain object code) are
linked as they are.

Usage, as the symbol file target's RULE_LAUNCH_LINK:
  python3 -m tools.debug_link IMAGE.efi LINKER ARGS... /out:SYMBOLS.debug ...
"""
import os
import subprocess
import sys

LEVELS = ["all", "lasting", "arguments", "lines"]

from tools import check_symbol_files as check


def frame_check(image, output):
    """gdb finds a caller only with DWARF frame information: a symbol file
    without it for a function of the image fails the link."""
    problems = check.frame_problems(image, output)
    if problems:
        os.remove(output)
        sys.exit(f"{output}: {'; '.join(problems)}")
    return 0


def raise_levels(group, levels, link):
    """Raises the objects of group, all at `lines`, as high as the image's
    code allows: the whole group to `all` in one link if it keeps the code,
    else each half on its own, down to single objects, which try `lasting`
    and `arguments` too. Most objects keep every location, so a few links
    settle what raising one object after the other took a link each for."""
    if link(dict(levels, **{o: "all" for o in group})):
        levels.update({o: "all" for o in group})
        return
    if len(group) > 1:
        half = len(group) // 2
        raise_levels(group[:half], levels, link)
        raise_levels(group[half:], levels, link)
        return
    for level in LEVELS[1:-1]:
        if link(dict(levels, **{group[0]: level})):
            levels[group[0]] = level
            return


def main(argv):
    image, command = argv[1], argv[2:]
    output = next(a[len("/out:"):] for a in command if a.lower().startswith("/out:"))
    objects = [a for a in command if a.endswith(".obj") and os.path.exists(a + ".lines")]
    links = 0

    def link(levels):
        nonlocal links
        links += 1
        subprocess.run([a if levels.get(a, "all") == "all" else a + "." + levels[a] for a in command],
                       check=True)
        return not check.compare(check.Pe(image), check.Pe(output))

    if not objects:
        subprocess.run(command, check=True)
        return frame_check(image, output)
    levels = {o: "all" for o in objects}
    if not link(levels):
        levels = {o: "lines" for o in objects}
        if not link(levels):
            os.remove(output)
            sys.exit(f"{output}: not even without variable locations is the code that of {image}")
        # Every object at `all` was the first link: start with the halves.
        half = max(len(objects) // 2, 1)
        for group in (objects[:half], objects[half:]):
            if group:
                raise_levels(group, levels, link)
        # The last trial may have been one that failed: link the choice.
        if not link(levels):
            sys.exit(f"{output}: the levels found do not give the code of {image}")
    frame_check(image, output)
    with open(output + ".levels", "w") as f:
        for o in objects:
            f.write(f"{levels[o]} {os.path.relpath(o)}\n")
    lowered = sum(1 for o in objects if levels[o] != "all")
    print(f"{os.path.basename(output)}: {len(objects) - lowered} of {len(objects)} objects with "
          f"every variable location, {lowered} with fewer ({links} links)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
