#!/bin/bash
# Two clean builds of the firmware must give byte-identical images. The
# second builds from a copy of the tree at another path, so neither a source
# nor a build path may leak into an image. A third build without symbol files
# must give the same images: the symbol files change nothing shipped. (That
# each symbol file holds its image's code is checked when it is linked,
# tools/debug_link.py. The symbol files themselves name functions of
# anonymous namespaces with a hash of the source path, as Microsoft mangling
# does, so they differ between the two paths.)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/copy"
tar --exclude=./build --exclude=./.git --exclude=./compile_commands.json -cf - . |
  tar -xf - -C "$work/copy"

# Only the modules and their packaged files: the firmware-test programs are
# not shipped, and building them three times would double the check's time.
edk2=$(tools/run edk2_source)
build() {  # source tree, output directory, symbol files ON or OFF
  for arch in ia32 x64; do
    if [ "$arch" = ia32 ]; then module=TarnelPeiDriver; else module=TarnelDxeDriver; fi
    targets=("$module" "${module}Package")
    if [ "$3" = ON ]; then targets+=("${module}Symbols"); fi
    cmake -S "$1" -B "$2/fw-$arch" -G Ninja -DTARNEL_BUILD=firmware-$arch \
      -DPython3_EXECUTABLE="${PYTHON:-/usr/bin/python3}" -DTARNEL_EDK2="$edk2" \
      -DCMAKE_TOOLCHAIN_FILE="$1/cmake/toolchain-$arch-uefi.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DTARNEL_FIRMWARE_DIR="$2/firmware" \
      -DTARNEL_SYMBOL_FILES="$3" >/dev/null
    cmake --build "$2/fw-$arch" --target "${targets[@]}" >/dev/null
  done
}
build "$PWD" "$work/first" ON
build "$work/copy" "$work/second" ON
build "$PWD" "$work/plain" OFF

images=0
for image in "$work"/first/firmware/*.efi; do
  name=$(basename "$image" .efi)
  cmp "$image" "$work/second/firmware/$name.efi"
  cmp "$image" "$work/plain/firmware/$name.efi"
  images=$((images + 1))
done
# The packaged forms of each image: dependency expression, FFS file, INF.
packaged=0
for file in "$work"/first/firmware/*.{depex,ffs,inf}; do
  [ -e "$file" ] || continue
  cmp "$file" "$work/second/firmware/$(basename "$file")"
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
echo "reproducible: $images image(s) and $packaged packaged file(s) byte-identical across two" \
  "clean builds; the images the same when built without symbol files"
