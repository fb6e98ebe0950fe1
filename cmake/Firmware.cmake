# Compile with the toolchain's flags as they are now, not with the copy CMake
# cached when the tree was first configured: a flag change in the toolchain
# then reaches existing build trees too.
set(CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS_INIT}")

# The generic platform writes no dependency files, so an edited header would
# rebuild nothing and an incremental build would link stale objects: have
# clang write them as ninja reads them.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

# The two firmware images, written to build/firmware with their map files
# (elsewhere when asked, as the reproducibility check does).
set(TARNEL_FIRMWARE_DIR ${CMAKE_SOURCE_DIR}/build/firmware CACHE PATH "Images and map files")
set(TARNEL_FIRMWARE_SUPPORT ${CMAKE_SOURCE_DIR}/hw/MmioFirmware.cpp
    ${CMAKE_SOURCE_DIR}/hw/CompilerSupport.cpp)
# The debug console that CSR translation failures are written to.
list(APPEND TARNEL_FIRMWARE_SUPPORT ${CMAKE_SOURCE_DIR}/hw/DebugConsoleFirmware.cpp)

function(tarnel_add_image Name Entry)
  add_executable(${Name} ${ARGN})
  target_include_directories(${Name} PRIVATE ${TARNEL_INCLUDES})
  target_compile_options(${Name} PRIVATE ${TARNEL_WARNINGS}
                         -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
  set_target_properties(${Name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TARNEL_FIRMWARE_DIR} SUFFIX .efi
                        LINK_FLAGS "${TARNEL_FIRMWARE_LINK_FLAGS} /subsystem:efi_boot_service_driver /entry:${Entry} /map:${TARNEL_FIRMWARE_DIR}/${Name}.map")
endfunction()

if(TARNEL_BUILD STREQUAL "firmware-ia32")
  tarnel_add_image(TarnelPeiDriver TarnelPeiDriverEntry ${PEI_MODULE_SOURCES}
                   ${TARNEL_FIRMWARE_SUPPORT} ${CMAKE_SOURCE_DIR}/hw/PeiServicesPointerIa32.cpp)
else()
  if(DXE_SOURCES)
    tarnel_add_image(TarnelDxeDriver TarnelDxeDriverEntry ${DXE_MODULE_SOURCES}
                     ${TARNEL_FIRMWARE_SUPPORT})
  endif()
endif()

include(${CMAKE_SOURCE_DIR}/cmake/Packaging.cmake)

# Firmware-level test applications, when present.
if(EXISTS ${CMAKE_SOURCE_DIR}/firmware-test/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/firmware-test ${CMAKE_BINARY_DIR}/firmware-test)
endif()

# Calls of the compiler support routines appear only when the link generates
# code, so they are plain object code, outside the link-time optimisation.
set(TARNEL_PLAIN_OBJECT_DIRS ${CMAKE_SOURCE_DIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/firmware-test/CMakeLists.txt)
  list(APPEND TARNEL_PLAIN_OBJECT_DIRS ${CMAKE_SOURCE_DIR}/firmware-test)
endif()
set_source_files_properties(${CMAKE_SOURCE_DIR}/hw/CompilerSupport.cpp
                            DIRECTORY ${TARNEL_PLAIN_OBJECT_DIRS} PROPERTIES COMPILE_OPTIONS -fno-lto)
