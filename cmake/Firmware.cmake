# The two firmware images, written to build/firmware with their map files
# (elsewhere when asked, as the reproducibility check does).
# The generic platform writes no dependency files, so an edited header would
# rebuild nothing: have clang write them as ninja reads them.
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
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

# Firmware-level test applications, when present.
if(EXISTS ${CMAKE_SOURCE_DIR}/firmware-test/CMakeLists.txt)
  add_subdirectory(${CMAKE_SOURCE_DIR}/firmware-test ${CMAKE_BINARY_DIR}/firmware-test)
endif()
