"""Firmware images against their budgets (cmake/image-budgets.txt).

  tools/run image_budget IMAGE...              size and deepest frame against budget
  tools/run image_budget --check IMAGE...      exit 1 when over budget, naming what is
  tools/run image_budget --largest N IMAGE...  the N largest functions and data
                                        objects of each image, from its map
  tools/run image_budget --memory IMAGE...     bytes of each image in its file, in
                                        memory once loaded, and what its .ffs
                                        adds to the compressed section of
                                        Debian's x64 OVMF (DXE images)
"""
import argparse
import hashlib
import os
import re
import sys

from tools import ROOT, firmware_map, flash_image, fwformat
from tools.digests import file_digest, module_sources

BUDGETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cmake",
                       "image-budgets.txt")


def read_budgets(path):
    """({name: bytes}, {image: [symbols the image must keep]})."""
    budgets, keep = {}, {}
    for number, line in enumerate(open(path), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        if line[0] == "keep" and len(line) >= 3:
            keep.setdefault(line[1], []).extend(line[2:])
            continue
        if len(line) != 2 or not line[1].isdigit():
            raise SystemExit(f"{path}:{number}: expected NAME BYTES or keep IMAGE SYMBOL...")
        budgets[line[0]] = int(line[1])
    return budgets, keep


def missing_symbols(images, keep):
    """Prints each symbol an image must keep but its map lacks; returns the count."""
    missing = 0
    for image in images:
        wanted = keep.get(os.path.basename(image), [])
        _, symbols = firmware_map.read_map(map_of(image))
        present = {symbol.plain_name for symbol in symbols}
        for name in wanted:
            if name not in present:
                print(f"{os.path.basename(image)}: {name} is missing from the image")
                missing += 1
    return missing


def map_of(image):
    return os.path.splitext(image)[0] + ".map"


def deepest_frame(image):
    """(frame bytes, function) of the deepest frame a function of the image sets up."""
    _, symbols = firmware_map.read_map(map_of(image))
    frames = firmware_map.frames(image, symbols)
    if not frames:
        return 0, "-"
    symbol, frame = max(frames.items(), key=lambda item: item[1])
    return frame, symbol.plain_name


def against_budget(images, budgets, deepest=None, quiet=False):
    """One line per image (only those over budget when quiet); returns the
    number of budgets exceeded. `deepest`: {image: deepest_frame(image)}
    where the caller has them already."""
    exceeded = 0
    frame_limit = budgets.get("stack-frame")
    for image in images:
        name = os.path.basename(image)
        if name not in budgets:
            raise SystemExit(f"{name}: no budget in {os.path.relpath(BUDGETS)}")
        size, budget = os.path.getsize(image), budgets[name]
        frame, function = (deepest or {}).get(image) or deepest_frame(image)
        over = size > budget
        verdict = f"{budget - size:,} left" if not over else f"{size - budget:,} OVER"
        line = f"{name}: {size:,} of {budget:,} bytes ({verdict})"
        if frame_limit is not None:
            frame_over = frame > frame_limit
            line += (f", deepest frame {frame:,} of {frame_limit:,} bytes ({function})"
                     + (" OVER" if frame_over else ""))
            over = over or frame_over
            exceeded += frame_over
        exceeded += size > budget
        if over or not quiet:
            print(line)
    return exceeded


def largest(images, count):
    for image in images:
        parts, symbols = firmware_map.read_map(map_of(image))
        headers, in_file = firmware_map.sections(image)
        print(f"{os.path.basename(image)}: {os.path.getsize(image):,} bytes: headers {headers:,}, "
              + ", ".join(f"section {name} {size:,}" for name, size in in_file)
              + " (" + ", ".join(f"{name} {length:,}" for _, _, length, name in parts if length)
              + " before alignment)")
        for title, chosen in (("functions", [s for s in symbols if s.is_code]),
                              ("data objects", [s for s in symbols if not s.is_code])):
            print(f"  {count} largest {title}:")
            for symbol in sorted(chosen, key=lambda s: (-s.size, s.rva))[:count]:
                print(f"    {symbol.size:6,}  {symbol.part:7} {symbol.plain_name}")


# The flash image whose compressed section measures what a DXE image costs
# there: the x64 OVMF the firmware tests boot.
OVMF_X64 = "/usr/share/OVMF/OVMF_CODE_4M.fd"


# Recompressing OVMF's section takes seconds, and the documents check asks
# for the figure on every run: each size is kept here under a digest of
# everything it depends on, the firmware's and the files' bytes and the
# tool's own code (make clean drops it, with the rest of build/).
SIZE_CACHE = os.path.join(ROOT, "build", "cache", "compressed-size")


def compressed_size(firmware, dxe_files):
    """Bytes of the firmware's compressed section with the files added, as
    tools/flash_image.py compresses it (LZMA with the section's own
    settings; with no file added, the section as it compresses it alone)."""
    digest = hashlib.sha256(len(firmware).to_bytes(8, "little") + firmware)
    for path in dxe_files + module_sources("tools.flash_image"):
        digest.update(os.path.getsize(path).to_bytes(8, "little"))
        file_digest(path, digest)
    kept = os.path.join(SIZE_CACHE, digest.hexdigest())
    try:
        with open(kept) as f:
            return int(f.read())
    except (OSError, ValueError):
        pass
    _, lines = flash_image.rebuild(firmware, [], dxe_files)
    found = re.search(r"compressed section: 0x[0-9A-F]+ -> 0x([0-9A-F]+) bytes", lines[-1])
    size = int(found.group(1), 16)
    os.makedirs(SIZE_CACHE, exist_ok=True)
    with open(kept + ".new", "w") as f:
        f.write("%d\n" % size)
    os.replace(kept + ".new", kept)
    return size


def footprint(image, firmware=None):
    """(bytes in the file, bytes in memory, bytes its .ffs adds to the
    compressed section of OVMF's flash or None): the last for a DXE image,
    both sections compressed the same way (`firmware`: OVMF's bytes, read
    here when not given)."""
    header = fwformat.PeImage(open(image, "rb").read(), image)
    compressed = None
    if header.wide:
        firmware = firmware or open(OVMF_X64, "rb").read()
        ffs = os.path.splitext(image)[0] + ".ffs"
        compressed = compressed_size(firmware, [ffs]) - compressed_size(firmware, [])
    return os.path.getsize(image), header.size_of_image, compressed, header


def memory(images):
    """One line per image: its footprint (above) and its alignments."""
    firmware = open(OVMF_X64, "rb").read()
    for image in images:
        size, loaded, compressed, header = footprint(image, firmware)
        line = (f"{os.path.basename(image)}: {size:,} bytes in the file, {loaded:,} in memory "
                f"(section alignment 0x{header.section_alignment:X}, file alignment "
                f"0x{header.file_alignment:X})")
        if compressed is not None:
            line += f", {compressed:,} in the compressed section of {os.path.basename(OVMF_X64)}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="exit 1 when over budget")
    parser.add_argument("--largest", type=int, metavar="N", help="list the N largest symbols")
    parser.add_argument("--memory", action="store_true",
                        help="bytes in the file, in memory and compressed in flash")
    parser.add_argument("--budgets", default=BUDGETS, help="budget file")
    parser.add_argument("images", nargs="+")
    args = parser.parse_args()
    if args.largest:
        largest(args.images, args.largest)
        return 0
    if args.memory:
        memory(args.images)
        return 0
    budgets, keep = read_budgets(args.budgets)
    exceeded = against_budget(args.images, budgets, quiet=args.check) + missing_symbols(args.images,
                                                                                       keep)
    if args.check and exceeded:
        print(f"image-budget: {exceeded} budget(s) exceeded or symbol(s) missing "
              f"({os.path.relpath(args.budgets)})",
              file=sys.stderr)
        return 1
    if args.check:
        print(f"image-budget: {len(args.images)} images within their budgets, every kept symbol "
              f"present ({os.path.relpath(args.budgets)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
