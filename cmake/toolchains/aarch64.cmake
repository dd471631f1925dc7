# 64-bit ARM.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SONARO_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
