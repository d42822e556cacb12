# 32-bit ARM (ARMv7-A, hard float): the older armeabi-v7a phones; pointers are 32 bits.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(ZELT_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZELT_CROSS_QEMU qemu-arm)
# glibc's 32-bit ABI, unlike Android's bionic, gives readdir and stat 32-bit inode
# numbers and offsets unless the 64-bit ones are asked for, and fails with EOVERFLOW
# where a file system's are wider: under qemu-user on ext4 every directory read does,
# as the 64-bit host kernel hands out 64-bit directory offsets. Bionic's dirent and
# stat are 64-bit on every ABI.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
# -Wno-psabi: GCC notes on every std::map of a test that its argument passing
# changed in GCC 7.1, which concerns only code linked with objects of GCC 6.
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -Wno-psabi")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
