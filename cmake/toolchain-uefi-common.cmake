# Freestanding UEFI images: clang compiles COFF objects, lld-link writes the
# PE image directly. Nothing of the host's C or C++ runtime is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
find_program(TARNEL_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(TARNEL_FIRMWARE_CXX_FLAGS
    "--target=${TARNEL_UEFI_TRIPLE} -ffreestanding -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-use-cxa-atexit -fno-stack-protector \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fshort-wchar \
-ffunction-sections -fdata-sections -mno-sse -mno-mmx -Oz -flto")
set(CMAKE_CXX_FLAGS_INIT "${TARNEL_FIRMWARE_CXX_FLAGS}")
# The build type adds nothing: CMake's own -Os would override -Oz.
set(CMAKE_CXX_FLAGS_RELEASE "" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_MINSIZEREL "" CACHE STRING "" FORCE)

# The link: one PE image per target, with its map file beside it. Identical
# functions are not folded, so every map address names one function and each
# table slot holds the function its source names. Base 0: the firmware
# relocates the image anyway, and the map's addresses are then RVAs. 32-byte
# section and file alignment, as firmware builds use for these modules: the
# image is small and its file layout equals its memory layout, which a PEI
# module that runs in place from flash needs (/driver allows the small
# alignment). The headers claim only what the images honour: relocatable
# (/dynamicbase: they carry their base relocations), nothing of no-execute
# data (code and data share pages at this alignment; the DXE image, which
# does not run in place, overrides both in cmake/Firmware.cmake), of
# high-entropy addresses or terminal servers, which mean nothing to a
# firmware loader.
# The subsystem comes with each target's LINK_FLAGS: the modules
# are boot service drivers, the firmware-test programs applications.
# Size: constant data shares the code section (one section header and its
# alignment fewer, and it is read-only either way); a fixed zero timestamp
# keeps the build reproducible without /Brepro's debug directory.
set(CMAKE_CXX_LINK_EXECUTABLE
    "${TARNEL_LLD_LINK} /nologo /nodefaultlib \
/dynamicbase /nxcompat:no /tsaware:no /highentropyva:no /base:0 /align:0x20 /filealign:0x20 /driver /timestamp:0 /merge:.rdata=.text /opt:ref /opt:noicf <LINK_FLAGS> <OBJECTS> \
/out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_EXECUTABLE_SUFFIX ".efi")
