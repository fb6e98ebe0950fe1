#!/bin/bash
# Two clean builds of the firmware must give byte-identical images, firmware
# files, maps, symbol files and release archives. They build from two copies
# of the tree at two paths, each in its own build/ as make does, so neither a
# source nor a build path may leak into what is delivered. A third build
# without symbol files must give the same images: the symbol files change
# nothing shipped. (That each symbol file holds its image's code is checked
# when it is linked, tools/debug_link.py.)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

first=$work/one/tarnel
second=$work/other/path/tarnel
for copy in "$first" "$second"; do
  mkdir -p "$copy"
  tar --exclude=./build --exclude=./.git --exclude=./compile_commands.json -cf - . |
    tar -xf - -C "$copy"
done

# Only the modules and their packaged files: the firmware-test programs are
# not shipped, and building them three times would double the check's time.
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
build "$first" "$first/build" "$first/build/firmware" ON
build "$second" "$second/build" "$second/build/firmware" ON
build "$PWD" "$work/plain" "$work/plain/firmware" OFF

images=0
for image in "$first"/build/firmware/*.efi; do
  name=$(basename "$image" .efi)
  cmp "$image" "$second/build/firmware/$name.efi"
  cmp "$image" "$work/plain/firmware/$name.efi"
  images=$((images + 1))
done
# The packaged forms of each image (dependency expression, FFS file, INF),
# its map and its symbol file.
packaged=0
for file in "$first"/build/firmware/*.{depex,ffs,inf,map,debug,levels}; do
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
# The release bundle of each copy, as make release writes it.
for copy in "$first" "$second"; do
  (cd "$copy" && tools/run release >/dev/null)
done
archive=$(cd "$first/build/release" && ls ./*.tar.gz)
cmp "$first/build/release/$archive" "$second/build/release/$archive"
echo "reproducible: $images image(s) and $packaged packaged, map and symbol file(s) byte-identical" \
  "across two clean builds at two paths, and so is their release archive ${archive#./};" \
  "the images the same when built without symbol files"
