# 32-bit MIPS, little endian, hard float. Debian's compiler defaults to MIPS32 release 2;
# the feeds' mips32el boxes include release 1 CPUs, so our code is built for release 1
# (-march=mips32), which runs on every later release too.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(SONARO_TRIPLET mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# The boxes' 32-bit userland is built with 64-bit time_t.
set(CMAKE_C_FLAGS_INIT "-march=mips32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-march=mips32 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
