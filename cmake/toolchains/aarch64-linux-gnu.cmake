# 64-bit ARM, little-endian: the arm64-v8a phones.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZELT_CROSS_TRIPLE aarch64-linux-gnu)
set(ZELT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
