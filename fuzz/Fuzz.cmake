# Coverage-guided fuzzers (libFuzzer) with AddressSanitizer and
# UndefinedBehaviorSanitizer. Everything is built at 64-bit: libFuzzer does
# not run reliably under qemu-i386. The PEI code is unchanged; the harness
# places what it treats as 32-bit addresses (the silicon context) below
# 4 GiB.
set(TARNEL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g -O1)
add_compile_options(${TARNEL_FUZZ_FLAGS})
# 16-bit wide characters, as MdePkg's Base.h insists (cmake/HostTests.cmake).
add_compile_options(-fshort-wchar)

# The plumbing (the simulated platform, the input reader, the DXE service
# stand-ins) is sanitized but neither coverage-instrumented nor left at -O1:
# its hash tables, loops and comparisons only add noise to the feedback and
# cost most of each execution. The code under test and the targets' models
# keep full instrumentation.
set(TARNEL_FUZZ_PLUMBING_FLAGS
    -fno-sanitize-coverage=trace-pc-guard,trace-cmp,indirect-calls,pc-table,inline-8bit-counters -O2)
set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/FuzzCommon.cpp ${CMAKE_SOURCE_DIR}/fuzz/DxePlatform.cpp
                            PROPERTIES COMPILE_OPTIONS "${TARNEL_FUZZ_PLUMBING_FLAGS}")
add_library(fuzz_sim STATIC ${CMAKE_SOURCE_DIR}/test/sim/SimPlatform.cpp
            ${CMAKE_SOURCE_DIR}/test/sim/HwSim.cpp ${CMAKE_SOURCE_DIR}/test/sim/DebugConsoleSim.cpp)
target_include_directories(fuzz_sim PUBLIC ${TARNEL_INCLUDES} ${CMAKE_SOURCE_DIR}/test/sim)
target_compile_options(fuzz_sim PRIVATE ${TARNEL_FUZZ_PLUMBING_FLAGS})

# Both modules' GUIDs, defined once for both (their lists share none).
tarnel_guid_definitions(${CMAKE_BINARY_DIR}/FuzzGuids.cpp GUIDS ${TARNEL_PEI_GUIDS} ${TARNEL_DXE_GUIDS})
add_library(fuzz_guids STATIC ${CMAKE_BINARY_DIR}/FuzzGuids.cpp)
target_include_directories(fuzz_guids PRIVATE ${TARNEL_INCLUDES})
add_library(fuzz_pei_module STATIC ${PEI_MODULE_SOURCES})
add_library(fuzz_dxe_module STATIC ${DXE_MODULE_SOURCES})
foreach(Module fuzz_pei_module fuzz_dxe_module)
  target_link_libraries(${Module} PUBLIC fuzz_guids)
  target_include_directories(${Module} PUBLIC ${TARNEL_INCLUDES})
  target_compile_options(${Module} PRIVATE ${TARNEL_WARNINGS})
endforeach()

add_library(fuzz_pei_harness STATIC ${CMAKE_SOURCE_DIR}/fuzz/PeiPlatform.cpp ${CMAKE_SOURCE_DIR}/fuzz/CsrModel.cpp
            ${CMAKE_SOURCE_DIR}/fuzz/FuzzCommon.cpp)
target_link_libraries(fuzz_pei_harness PUBLIC fuzz_pei_module fuzz_sim)
add_library(fuzz_dxe_harness STATIC ${CMAKE_SOURCE_DIR}/fuzz/DxePlatform.cpp
            ${CMAKE_SOURCE_DIR}/fuzz/FuzzCommon.cpp)
target_link_libraries(fuzz_dxe_harness PUBLIC fuzz_dxe_module fuzz_sim)
foreach(Harness fuzz_pei_harness fuzz_dxe_harness)
  target_include_directories(${Harness} PUBLIC ${TARNEL_INCLUDES} ${CMAKE_SOURCE_DIR}/test)
  target_compile_options(${Harness} PRIVATE ${TARNEL_WARNINGS})
endforeach()

# The shipped images in a CPU emulator (Unicorn), against the host build:
# the images come from `make firmware` (build/firmware), read when a target
# starts. The emulator plumbing is not instrumented for coverage: its hooks
# would only add noise to the feedback.
find_library(TARNEL_UNICORN unicorn REQUIRED)
add_library(fuzz_pei_image STATIC ${CMAKE_SOURCE_DIR}/fuzz/ImageMachine.cpp ${CMAKE_SOURCE_DIR}/fuzz/PeiImage.cpp)
target_link_libraries(fuzz_pei_image PUBLIC fuzz_pei_harness ${TARNEL_UNICORN})
add_library(fuzz_dxe_image STATIC ${CMAKE_SOURCE_DIR}/fuzz/ImageMachine.cpp ${CMAKE_SOURCE_DIR}/fuzz/DxeImage.cpp)
target_link_libraries(fuzz_dxe_image PUBLIC fuzz_dxe_harness ${TARNEL_UNICORN})
foreach(Image fuzz_pei_image fuzz_dxe_image)
  target_include_directories(${Image} PUBLIC ${TARNEL_INCLUDES} ${CMAKE_SOURCE_DIR}/test)
  target_compile_options(${Image} PRIVATE ${TARNEL_WARNINGS} ${TARNEL_FUZZ_PLUMBING_FLAGS})
  target_compile_definitions(${Image} PRIVATE TARNEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endforeach()

# One executable per target: fuzz/<Name>Fuzz.cpp, seeds in fuzz/corpus/<Name>.
function(tarnel_add_fuzzer Name Harness)
  add_executable(${Name} ${CMAKE_SOURCE_DIR}/fuzz/${Name}Fuzz.cpp)
  target_link_libraries(${Name} PRIVATE ${Harness})
  target_compile_options(${Name} PRIVATE ${TARNEL_WARNINGS})
  # libFuzzer calls the target through the execution counter of FuzzCommon.cpp.
  target_link_options(${Name} PRIVATE -fsanitize=fuzzer,address,undefined
                      -Wl,--wrap=LLVMFuzzerTestOneInput)
endfunction()

tarnel_add_fuzzer(ResolveRegister fuzz_pei_harness)
tarnel_add_fuzzer(RegisterOps fuzz_pei_harness)
tarnel_add_fuzzer(CheckBlockAccess fuzz_pei_harness)
tarnel_add_fuzzer(CsrTranslate fuzz_pei_harness)
tarnel_add_fuzzer(ReadPadInput fuzz_dxe_harness)
tarnel_add_fuzzer(LanQuery fuzz_dxe_harness)
tarnel_add_fuzzer(SmbiosWalk fuzz_dxe_harness)
tarnel_add_fuzzer(DxeEntry fuzz_dxe_harness)
tarnel_add_fuzzer(ImageRegisterOps fuzz_pei_image)
tarnel_add_fuzzer(ImagePeiEntry fuzz_pei_image)
tarnel_add_fuzzer(ImageLanQuery fuzz_dxe_image)
tarnel_add_fuzzer(ImageReadPadInput fuzz_dxe_image)
tarnel_add_fuzzer(ImageSmbiosWalk fuzz_dxe_image)
tarnel_add_fuzzer(ImageDxeDriver fuzz_dxe_image)
# Its SMBIOS protocol stand-in runs up to 255 times per input, and its
# comparisons are checks, not branches worth steering the input towards.
set_source_files_properties(${CMAKE_SOURCE_DIR}/fuzz/SmbiosWalkFuzz.cpp PROPERTIES COMPILE_OPTIONS
                                                                           -fno-sanitize-coverage=trace-cmp)
