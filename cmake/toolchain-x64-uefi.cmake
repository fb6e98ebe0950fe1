set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNEL_UEFI_TRIPLE x86_64-unknown-windows)
set(TARNEL_FIRMWARE_ARCH X64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-uefi-common.cmake)
# Switches compile to compare chains here: measured, the x64 image is
# smaller without jump tables (the IA32 one is smaller with them).
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_CXX_FLAGS_INIT} -mno-red-zone -fno-jump-tables")
set(TARNEL_FIRMWARE_LINK_FLAGS "/machine:x64")
