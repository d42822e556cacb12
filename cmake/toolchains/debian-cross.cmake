# Shared part of the cross toolchains for Debian's cross compilers
# (g++-<triple>, with the target's libc and libstdc++ under /usr/<triple>).
# The including file sets CMAKE_SYSTEM_PROCESSOR, ZELT_CROSS_TRIPLE and
# ZELT_CROSS_QEMU, and may set ZELT_CROSS_RUNNER, before including this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZELT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZELT_CROSS_TRIPLE}-g++)

# Debian's cross compilers carry their own search paths for the target's headers
# and libraries, so no --sysroot; find_* calls look in the target's tree only,
# and programs (javac, the JDK's tools) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and try_run start target programs through qemu-user, where the including
# file names no other runner; -L makes the target's dynamic loader and libraries
# found under /usr/<triple>.
if(NOT DEFINED ZELT_CROSS_RUNNER)
  set(ZELT_CROSS_RUNNER ${ZELT_CROSS_QEMU} -L /usr/${ZELT_CROSS_TRIPLE})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELT_CROSS_RUNNER})
