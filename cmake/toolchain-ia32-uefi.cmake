set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNEL_UEFI_TRIPLE i686-unknown-windows)
set(TARNEL_FIRMWARE_ARCH IA32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-uefi-common.cmake)
# IA32 images: no SEH tables; the machine type of the image.
set(TARNEL_FIRMWARE_LINK_FLAGS "/machine:x86 /safeseh:no")
