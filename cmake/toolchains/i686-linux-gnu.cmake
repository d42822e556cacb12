# 32-bit x86: the x86 emulator images; pointers are 32 bits.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZELT_CROSS_TRIPLE i686-linux-gnu)
set(ZELT_CROSS_QEMU qemu-i386)
# glibc's 32-bit ABI, unlike Android's bionic, gives readdir and stat 32-bit inode
# numbers and offsets unless the 64-bit ones are asked for, and fails with EOVERFLOW
# where a file system's are wider: under qemu-user on ext4 every directory read does,
# as the 64-bit host kernel hands out 64-bit directory offsets. Bionic's dirent and
# stat are 64-bit on every ABI.
set(CMAKE_C_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
set(CMAKE_CXX_FLAGS_INIT -D_FILE_OFFSET_BITS=64)
# An x86-64 kernel runs 32-bit x86 programs itself, as the x86_64 emulator images
# run 32-bit apps: the target's dynamic loader starts them with the target's
# libraries. qemu-i386 is left for kernels that cannot; under it (qemu 7.2) a child
# forked by a dynamically linked program hangs or crashes, as fork-based tests show.
execute_process(COMMAND /usr/i686-linux-gnu/lib/ld-linux.so.2 --version
                RESULT_VARIABLE _zelt_native OUTPUT_QUIET ERROR_QUIET)
if(_zelt_native EQUAL 0)
  set(ZELT_CROSS_RUNNER /usr/i686-linux-gnu/lib/ld-linux.so.2
      --library-path /usr/i686-linux-gnu/lib)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
