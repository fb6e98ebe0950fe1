#!/bin/bash
# The firmware must be byte-identical however and wherever it is built: the
# tree's own build (make firmware's, given as the build directory) and a
# clean build from a copy of the tree at another path must give the same
# images, firmware files, maps, symbol files and release archives, so
# neither a source nor a build path may leak into what is delivered, and
# nothing an incremental build left behind either. A third build without
# symbol files must give the same images: the symbol files change nothing
# shipped. (That each symbol file holds its image's code is checked when it
# is linked, tools/debug_link.py.)
#   tools/check-reproducible.sh BUILD    (BUILD: the tree's build directory)
set -euo pipefail
cd "$(dirname "$0")/.."
own=$(cd "${1:?the tree's build directory, make firmware's}" && pwd)
if [ ! -d "$own/firmware" ]; then
  echo "check-reproducible: $own/firmware is missing; make firmware builds it" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The copy's path differs from the tree's in length and depth.
second=$work/other/path/tarnel
mkdir -p "$second"
tar --exclude=./build --exclude=./.git --exclude=./compile_commands.json -cf - . |
  tar -xf - -C "$second"

# Only the modules and their packaged files: the firmware-test programs are
# not shipped, and building them twice more would double the check's time.
edk2=$(tools/run edk2_source)
build() {  # source tree, build directory, firmware directory, symbol files ON or OFF
  for arch in ia32 x64; do
    if [ "$arch" = ia32 ]; then module=TarnelPeiDriver; else module=TarnelDxeDriver; fi
    targets=("$module" "${module}Package")
    if [ "$4" = ON ]; then targets+=("${module}Symbols"); fi
    cmake -S "$1" -B "$2/fw-$arch" -G Ninja -DTARNEL_BUILD=firmware-$arch \
      -DPython3_EXECUTABLE="${PYTHON:-/usr/bin/python3}" -DTARNEL_EDK2="$edk2" \
      -DCMAKE_TOOLCHAIN_FILE="$1/cmake/toolchain-$arch-uefi.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DTARNEL_FIRMWARE_DIR="$3" \
      -DTARNEL_SYMBOL_FILES="$4" >/dev/null
    cmake --build "$2/fw-$arch" --target "${targets[@]}" >/dev/null
  done
}
build "$second" "$second/build" "$second/build/firmware" ON
build "$PWD" "$work/plain" "$work/plain/firmware" OFF

images=0
for image in "$own"/firmware/*.efi; do
  name=$(basename "$image" .efi)
  cmp "$image" "$second/build/firmware/$name.efi"
  cmp "$image" "$work/plain/firmware/$name.efi"
  images=$((images + 1))
done
# The packaged forms of each image (dependency expression, FFS file, INF),
# its map and its symbol file.
packaged=0
for file in "$own"/firmware/*.{depex,ffs,inf,map,debug,levels}; do
  [ -e "$file" ] || continue
  cmp "$file" "$second/build/firmware/$(basename "$file")"
  packaged=$((packaged + 1))
done
if [ "$images" -eq 0 ]; then
  echo "check-reproducible: no image was built" >&2
  exit 1
fi
if ls "$work"/plain/firmware/*.debug >/dev/null 2>&1; then
  echo "check-reproducible: symbol files written although turned off" >&2
  exit 1
fi
# The release bundle of each, as make release writes it.
tools/run release --firmware "$own/firmware" --output "$own/release" >/dev/null
(cd "$second" && tools/run release >/dev/null)
archive=$(cd "$second/build/release" && ls ./*.tar.gz)
cmp "$own/release/$archive" "$second/build/release/$archive"
echo "reproducible: $images image(s) and $packaged packaged, map and symbol file(s) byte-identical" \
  "between the tree's build and a clean build at another path, and so is their release archive ${archive#./};" \
  "the images the same when built without symbol files"
