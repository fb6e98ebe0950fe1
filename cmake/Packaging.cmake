# Each image is also delivered as firmware modules are: its dependency
# expression (.depex), one firmware file (.ffs) and a binary-module INF, all
# beside the .efi in the firmware directory.
#
# The file GUIDs of the two modules, generated once; the INFs, the FFS files
# and the README name them. Never change them: a platform's flash description
# and its apriori lists refer to a module by this name.
set(TARNEL_PEI_FILE_GUID 18E15D15-770B-47C9-8BB0-7232D6A49398)
set(TARNEL_DXE_FILE_GUID D8328E01-FC34-4FD0-B513-6F14CA099C08)

# The GUIDs of the dependency expressions come from where the code's GUID
# definitions come from: MdePkg.dec and the value macros of include/.
set(TARNEL_PACKAGING_TOOLS ${CMAKE_SOURCE_DIR}/tools/__init__.py ${CMAKE_SOURCE_DIR}/tools/fwformat.py
    ${CMAKE_SOURCE_DIR}/tools/make_depex.py ${CMAKE_SOURCE_DIR}/tools/make_ffs.py ${CMAKE_SOURCE_DIR}/tools/make_inf.py)

# tarnel_package(Name Type Guid DIRECTORY Dir VERSION Version [SUMMARY Text]
#                DEPEX Terms...): the dependency expression and the firmware
# file of Dir/Name.efi, and with a SUMMARY its binary-module INF. Type peim or
# driver; the expression in postfix order (make_depex.py).
function(tarnel_package Name Type Guid)
  cmake_parse_arguments(ARG "" "DIRECTORY;VERSION;SUMMARY" "DEPEX" ${ARGN})
  set(Out ${ARG_DIRECTORY}/${Name})
  set(Outputs ${Out}.depex ${Out}.ffs)
  set(InfCommand)
  if(ARG_SUMMARY)
    list(APPEND Outputs ${Out}.inf)
    set(InfCommand COMMAND ${TARNEL_PYTHON_TOOL} tools.make_inf --type ${Type}
                   --guid ${Guid} --name ${Name} --version ${ARG_VERSION} --summary ${ARG_SUMMARY}
                   --output ${Out}.inf)
  endif()
  add_custom_command(
    OUTPUT ${Outputs}
    COMMAND ${TARNEL_PYTHON_TOOL} tools.make_depex
            --dec ${TARNEL_MDEPKG_DEC} --headers ${TARNEL_GUID_HEADERS} --output ${Out}.depex ${ARG_DEPEX}
    COMMAND ${TARNEL_PYTHON_TOOL} tools.make_ffs --type ${Type} --guid ${Guid}
            --name ${Name} --version ${ARG_VERSION} --depex ${Out}.depex
            --pe32 ${Out}.efi --output ${Out}.ffs
    ${InfCommand}
    DEPENDS ${Name} ${TARNEL_GUID_HEADERS} ${TARNEL_MDEPKG_DEC} ${TARNEL_PACKAGING_TOOLS}
    COMMENT "Packaging ${Name}"
    VERBATIM)
  add_custom_target(${Name}Package ALL DEPENDS ${Outputs})
endfunction()

if(TARNEL_BUILD STREQUAL "firmware-ia32")
  # PEI: the entry reads TOKEN_PCIE_BASE through PCD_PPI; AllocatePool and
  # InstallPpi are PEI core services, always there.
  tarnel_package(TarnelPeiDriver peim ${TARNEL_PEI_FILE_GUID} DIRECTORY ${TARNEL_FIRMWARE_DIR}
                 VERSION ${TARNEL_MODULE_VERSION}
                 SUMMARY "board hooks of the PEI phase (BOARD_HOOKS_PPI)" DEPEX gPcdPpiGuid)
else()
  # DXE: the entry keeps REGISTER_ACCESS_PROTOCOL and PCD_PROTOCOL and returns
  # without them; everything else it uses is a boot service or is waited for
  # with a protocol notification.
  tarnel_package(TarnelDxeDriver driver ${TARNEL_DXE_FILE_GUID} DIRECTORY ${TARNEL_FIRMWARE_DIR}
                 VERSION ${TARNEL_MODULE_VERSION}
                 SUMMARY "board hooks of the DXE phase (BOARD_HOOKS_PROTOCOL)"
                 DEPEX gRegisterAccessProtocolGuid gPcdProtocolGuid AND)
endif()
