# 32-bit ARM, hard float (ARMv7), as on most boxes.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SONARO_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
# The boxes' 32-bit userland is built with 64-bit time_t.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
