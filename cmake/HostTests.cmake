# Host tests: the module code at its firmware width, with the simulated
# platform behind hw/ and small fakes behind the service tables.
enable_testing()
include(GoogleTest)

# MdePkg's Base.h insists on 16-bit wide characters, as in firmware. Nothing
# here uses the C library's wide-character functions, whose wchar_t stays 32
# bits: the option only sizes L"" literals and wchar_t in the code built here.
add_compile_options(-fshort-wchar)

if(TARNEL_BUILD STREQUAL "host32")
  add_compile_options(-m32)
  add_link_options(-m32)
  # 32-bit binaries run under user-mode QEMU: kernels built without IA32
  # emulation (such as this project's CI machines) cannot start them.
  find_program(TARNEL_QEMU_I386 qemu-i386 REQUIRED)
  set(TARNEL_TEST_EMULATOR ${TARNEL_QEMU_I386} -L /)
endif()
if(TARNEL_SANITIZE)
  add_compile_options(-fsanitize=${TARNEL_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TARNEL_SANITIZE})
  if(TARNEL_TEST_EMULATOR)
    # LeakSanitizer cannot stop the world under qemu-i386 and hangs at exit.
    set(TARNEL_TEST_EMULATOR env ASAN_OPTIONS=detect_leaks=0 ${TARNEL_TEST_EMULATOR})
  endif()
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(tarnel_sim STATIC ${CMAKE_SOURCE_DIR}/test/sim/SimPlatform.cpp
            ${CMAKE_SOURCE_DIR}/test/sim/HwSim.cpp)
target_include_directories(tarnel_sim PUBLIC ${TARNEL_INCLUDES} ${CMAKE_SOURCE_DIR}/test/sim)
target_sources(tarnel_sim PRIVATE ${CMAKE_SOURCE_DIR}/test/sim/DebugConsoleSim.cpp)

# The GUIDs the module defines in firmware, here with the module's code as
# the test binaries link it.
function(tarnel_add_test_binary Name)
  cmake_parse_arguments(ARG "" "" "MODULE;TESTS;GUIDS" ${ARGN})
  tarnel_guid_definitions(${CMAKE_BINARY_DIR}/${Name}Guids.cpp GUIDS ${ARG_GUIDS})
  add_library(${Name}_module STATIC ${ARG_MODULE} ${CMAKE_BINARY_DIR}/${Name}Guids.cpp)
  target_include_directories(${Name}_module PUBLIC ${TARNEL_INCLUDES})
  target_compile_options(${Name}_module PRIVATE ${TARNEL_WARNINGS})
  add_executable(${Name} ${ARG_TESTS} ${CMAKE_SOURCE_DIR}/test/sim/TestMain.cpp)
  target_include_directories(${Name} PRIVATE ${TARNEL_INCLUDES} ${CMAKE_SOURCE_DIR}/test)
  target_link_libraries(${Name} PRIVATE ${Name}_module tarnel_sim gtest gmock)
  if(TARNEL_TEST_EMULATOR)
    set_target_properties(${Name} PROPERTIES CROSSCOMPILING_EMULATOR "${TARNEL_TEST_EMULATOR}")
  endif()
  gtest_discover_tests(${Name} DISCOVERY_TIMEOUT 60)
endfunction()

if(TARNEL_BUILD STREQUAL "host32")
  file(GLOB PEI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/test/pei32/*.cpp
       ${CMAKE_SOURCE_DIR}/test/fakes/pei/*.cpp)
  tarnel_add_test_binary(pei_tests MODULE ${PEI_MODULE_SOURCES} TESTS ${PEI_TESTS}
                         GUIDS ${TARNEL_PEI_GUIDS})
  # The CSR messages written out whole in the module's source.
  add_test(NAME CsrMessagesWholeInSource
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/test/csr/messages_in_source.py ${CMAKE_SOURCE_DIR})
else()
  file(GLOB DXE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/test/dxe64/*.cpp
       ${CMAKE_SOURCE_DIR}/test/fakes/dxe/*.cpp)
  tarnel_add_test_binary(dxe_tests MODULE ${DXE_MODULE_SOURCES} TESTS ${DXE_TESTS}
                         GUIDS ${TARNEL_DXE_GUIDS})
  # The module code's includes point only down its layers; once per
  # make test, in the plain 64-bit tree.
  if(NOT TARNEL_SANITIZE)
    add_test(NAME LayerIncludes COMMAND ${Python3_EXECUTABLE}
                                        ${CMAKE_SOURCE_DIR}/tools/check_layers.py ${CMAKE_SOURCE_DIR})
    # Every module source as EDK II's GCC5 build compiles it: g++ against
    # MdePkg, beside a stand-in of the AutoGen.h it force-includes.
    set(FirmwareSupport ${CMAKE_SOURCE_DIR}/hw/MmioFirmware.cpp ${CMAKE_SOURCE_DIR}/hw/DebugConsoleFirmware.cpp
        ${CMAKE_SOURCE_DIR}/compiler_runtime/CompilerRuntime.cpp)
    add_test(NAME GccCompilesModules
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/gcc_check.py --edk2 ${TARNEL_EDK2}
                     --pei-guids ${TARNEL_PEI_GUIDS} --pei ${PEI_MODULE_SOURCES}
                     ${CMAKE_SOURCE_DIR}/hw/PeiServicesPointerIa32.cpp ${FirmwareSupport}
                     --dxe-guids ${TARNEL_DXE_GUIDS} --dxe ${DXE_MODULE_SOURCES} ${FirmwareSupport})
    # The board facts' compile-time checks refuse what they guard:
    # test/BoardFactsChecks.cpp compiles as it is, and each planted fault
    # stops it with the message that names the fault (the module constant's
    # file and the board facts', or the row's wrong value).
    set(BoardFactsCompile ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -fshort-wchar
        "-DEFIAPI=__attribute__((ms_abi))" -DUSING_LTO -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/include
        -isystem ${TARNEL_EDK2}/MdePkg/Include -isystem ${TARNEL_EDK2}/MdePkg/Include/X64
        ${CMAKE_SOURCE_DIR}/test/BoardFactsChecks.cpp)
    add_test(NAME BoardFactsChecks.Clean COMMAND ${BoardFactsCompile} -DBOARD_FACTS_PLANT=0)
    set(Plants StrapConstant GroupByte PadNumber OwnerRegister OwnerShift ConfigWord)
    set(Messages
        "BOARD_STRAP_PAD .include/PadId.h. is not the pad of the board strap's row, the first of kBoardPadPlaces .test/BoardFacts.h."
        "BoardFactsRowGroupIsNoGroupOfKPchPadGroups' cannot be used in a constant expression"
        "BoardFactsRowPadNumberIsPastItsGroupsPadCount' cannot be used in a constant expression"
        "BoardFactsRowOwnerRegisterIsNotWhereItsGroupPutsIt' cannot be used in a constant expression"
        "BoardFactsRowOwnerShiftIsNotItsPadsOwnerField' cannot be used in a constant expression"
        "BoardFactsRowConfigWordIsNotWhereItsGroupPutsIt' cannot be used in a constant expression")
    foreach(Plant RANGE 1 6)
      math(EXPR Index "${Plant} - 1")
      list(GET Plants ${Index} Name)
      list(GET Messages ${Index} Message)
      add_test(NAME BoardFactsChecks.Refuse${Name}
               COMMAND ${BoardFactsCompile} -DBOARD_FACTS_PLANT=${Plant})
      set_tests_properties(BoardFactsChecks.Refuse${Name} PROPERTIES
                           PASS_REGULAR_EXPRESSION "${Message}")
    endforeach()
  endif()
endif()
