# 64-bit IBM Z, big-endian: no phone has it, but its byte order is the opposite of
# every phone's, so a number loaded from a file as a word, instead of read byte by
# byte in the order its format fixes, comes out wrong here and fails a test.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZELT_CROSS_TRIPLE s390x-linux-gnu)
set(ZELT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
