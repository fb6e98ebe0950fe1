# Compile with the toolchain's flags as they are now, not with the copy CMake
# cached when the tree was first configured: a flag change in the toolchain
# then reaches existing build trees too.
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}")

# The generic platform writes no dependency files, so an edited header would
# rebuild nothing and an incremental build would link stale objects: have
# clang write them as ninja reads them.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

# No path of the clone or of the EDK II tree in what is built: the images
# and the packaged files are the same wherever either lies.
set(TARNEL_FIRMWARE_PREFIX_MAP -ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${TARNEL_EDK2}/=edk2/)

# The two firmware images, written to build/firmware with their map files
# (elsewhere when asked, as the reproducibility check does).
set(TARNEL_FIRMWARE_DIR ${CMAKE_SOURCE_DIR}/build/firmware CACHE PATH "Images and map files")
set(TARNEL_FIRMWARE_SUPPORT ${CMAKE_SOURCE_DIR}/hw/MmioFirmware.cpp
    ${CMAKE_SOURCE_DIR}/compiler_runtime/CompilerRuntime.cpp)
# The debug console that CSR translation failures are written to.
list(APPEND TARNEL_FIRMWARE_SUPPORT ${CMAKE_SOURCE_DIR}/hw/DebugConsoleFirmware.cpp)

# The symbol file of an image: the same sources, options and link, compiled
# with DWARF debug information and linked with it kept, written beside the
# image as <name>.debug for gdb. Plain objects are compared with the image's
# as they are compiled (tools/debug_compile.py keeps one only if its code is
# the image's); link-time optimised ones are bitcode, whose code appears only
# at the link, so tools/debug_link.py picks per object the most debug
# information that still links to the image's code. Both write DWARF frame
# information (.debug_frame), which gdb needs to find callers in code without
# frame pointers: for plain objects debug_compile.py --frames generates the
# code once more with llc's DWARF exception model and keeps that object if
# it is the same, for link-time optimised ones the link's code generator gets
# that model (-exception-model=dwarf; it writes the same code, which the
# comparison proves). The image itself is built as if this did not exist;
# tools/check_symbol_files.py compares the two and checks that every
# function of the image has frame information in the symbol file.
function(tarnel_add_symbol_file Image Directory)
  get_target_property(Sources ${Image} SOURCES)
  get_target_property(Includes ${Image} INCLUDE_DIRECTORIES)
  get_target_property(Options ${Image} COMPILE_OPTIONS)
  get_target_property(LinkFlags ${Image} LINK_FLAGS)
  string(REGEX REPLACE " */map:[^ ]*" "" LinkFlags "${LinkFlags}")
  add_executable(${Image}Symbols ${Sources})
  target_include_directories(${Image}Symbols PRIVATE ${Includes})
  target_compile_options(${Image}Symbols PRIVATE ${Options})
  set_target_properties(${Image}Symbols PROPERTIES OUTPUT_NAME ${Image} SUFFIX .debug
                        RUNTIME_OUTPUT_DIRECTORY ${Directory}
                        LINK_FLAGS "${LinkFlags} /debug:dwarf /mllvm:-dwarf-linkage-names=Abstract /mllvm:-exception-model=dwarf"
                        CXX_COMPILER_LAUNCHER "${TARNEL_PYTHON_TOOL};tools.debug_compile;--frames"
                        RULE_LAUNCH_LINK "${TARNEL_PYTHON_TOOL_LINE} tools.debug_link ${Directory}/${Image}.efi"
                        LINK_DEPENDS "${Directory}/${Image}.efi;${CMAKE_SOURCE_DIR}/tools/debug_link.py")
  # The link compares its result with the image.
  add_dependencies(${Image}Symbols ${Image})
  add_custom_command(TARGET ${Image}Symbols POST_BUILD
                     COMMAND ${TARNEL_PYTHON_TOOL} tools.check_symbol_files
                             --plain-symbol-table ${Directory}/${Image}.efi $<TARGET_FILE:${Image}Symbols>)
endfunction()
# The tools are modules of the package tools/, run as python3 -m tools.NAME;
# they read PE images with Debian's python3-pefile, which not every python3
# sees (pyenv's does not). The Makefile names the one tools/run finds.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pefile" RESULT_VARIABLE NoPefile
                OUTPUT_QUIET ERROR_QUIET)
if(NoPefile)
  message(FATAL_ERROR "${Python3_EXECUTABLE} cannot import pefile (Debian package python3-pefile): "
                      "configure with -DPython3_EXECUTABLE=$(tools/run --interpreter), as the "
                      "Makefile does")
endif()
# The modules' version, MAJOR.MINOR, from the one line of VERSION: the PE
# headers, the INFs and the .ffs VERSION sections take it (tools/version.py).
file(STRINGS ${CMAKE_SOURCE_DIR}/VERSION TARNEL_MODULE_VERSION LIMIT_COUNT 1)
if(NOT TARNEL_MODULE_VERSION MATCHES "^[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION holds '${TARNEL_MODULE_VERSION}', not a version MAJOR.MINOR")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/VERSION)
option(TARNEL_SYMBOL_FILES "Write a DWARF symbol file beside each image" ON)

# Each image carries its name in its PE debug directory, as the firmware's
# load messages and debuggers read it: the record is compiled in
# (ImageName.cpp.in) and tools/image_name.py points the header at it once
# the link has placed it.
function(tarnel_add_image Name Entry)
  set(TARNEL_IMAGE ${Name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/ImageName.cpp.in ${CMAKE_BINARY_DIR}/${Name}Name.cpp @ONLY)
  add_executable(${Name} ${ARGN} ${CMAKE_BINARY_DIR}/${Name}Name.cpp)
  target_include_directories(${Name} PRIVATE ${TARNEL_INCLUDES})
  target_compile_options(${Name} PRIVATE ${TARNEL_WARNINGS}
                         ${TARNEL_FIRMWARE_PREFIX_MAP})
  # Sources named relative to the build directory: the decorated names in
  # the map and symbol files are then the same in every clone.
  set_target_properties(${Name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNEL_FIRMWARE_DIR} SUFFIX .efi
                        CXX_COMPILER_LAUNCHER "${TARNEL_PYTHON_TOOL};tools.relative_source"
                        LINK_FLAGS "${TARNEL_FIRMWARE_LINK_FLAGS} ${TARNEL_IMAGE_LINK_FLAGS} /subsystem:efi_boot_service_driver /entry:${Entry} /version:${TARNEL_MODULE_VERSION} /map:${TARNEL_FIRMWARE_DIR}/${Name}.map"
                        LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tools/image_name.py)
  add_custom_command(TARGET ${Name} POST_BUILD
                     COMMAND ${TARNEL_PYTHON_TOOL} tools.image_name $<TARGET_FILE:${Name}>
                             ${TARNEL_FIRMWARE_DIR}/${Name}.map)
  # The launchers decide what the objects hold: a changed one compiles them again.
  set_property(SOURCE ${ARGN} APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/tools/relative_source.py
                                                            ${CMAKE_SOURCE_DIR}/tools/debug_compile.py)
  if(TARNEL_SYMBOL_FILES)
    tarnel_add_symbol_file(${Name} ${TARNEL_FIRMWARE_DIR})
  endif()
endfunction()

if(TARNEL_BUILD STREQUAL "firmware-ia32")
  tarnel_guid_definitions(${CMAKE_BINARY_DIR}/TarnelPeiDriverGuids.cpp GUIDS ${TARNEL_PEI_GUIDS})
  tarnel_add_image(TarnelPeiDriver TarnelPeiDriverEntry ${PEI_MODULE_SOURCES}
                   ${CMAKE_BINARY_DIR}/TarnelPeiDriverGuids.cpp ${TARNEL_FIRMWARE_SUPPORT}
                   ${CMAKE_SOURCE_DIR}/hw/PeiServicesPointerIa32.cpp)
else()
  # The DXE core maps an image's sections with their own permissions (code
  # read-only, data not executable) only when they are page aligned; the
  # file keeps its 32-byte alignment, so page alignment costs memory, not
  # flash. NX_COMPAT: with its data on pages of their own the image honours
  # it. The PEI image runs in place and keeps its file's layout.
  set(TARNEL_IMAGE_LINK_FLAGS "/align:0x1000 /nxcompat")
  tarnel_guid_definitions(${CMAKE_BINARY_DIR}/TarnelDxeDriverGuids.cpp GUIDS ${TARNEL_DXE_GUIDS})
  tarnel_add_image(TarnelDxeDriver TarnelDxeDriverEntry ${DXE_MODULE_SOURCES}
                   ${CMAKE_BINARY_DIR}/TarnelDxeDriverGuids.cpp ${TARNEL_FIRMWARE_SUPPORT})
endif()

include(${CMAKE_SOURCE_DIR}/cmake/Packaging.cmake)

# Firmware-level test programs.
add_subdirectory(${CMAKE_SOURCE_DIR}/firmware-test ${CMAKE_BINARY_DIR}/firmware-test)

# Calls of the compiler support routines appear only when the link generates
# code, so they are plain object code, outside the link-time optimisation.
set(TARNEL_PLAIN_OBJECT_DIRS ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/firmware-test)
set_source_files_properties(${CMAKE_SOURCE_DIR}/compiler_runtime/CompilerRuntime.cpp
                            DIRECTORY ${TARNEL_PLAIN_OBJECT_DIRS} PROPERTIES COMPILE_OPTIONS -fno-lto)
