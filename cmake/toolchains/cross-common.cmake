# Shared part of the toolchain files: Debian's cross compilers for SONARO_TRIPLET,
# driven as an OE/Yocto build drives CMake. Headers and libraries of the target come
# from its sysroot (-DCMAKE_SYSROOT=..., as scripts/sysroot prints it); nothing of
# the target is run while configuring or building.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${SONARO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SONARO_TRIPLET}-g++)
if(NOT CMAKE_SYSROOT AND DEFINED ENV{SONARO_SYSROOT})
  set(CMAKE_SYSROOT $ENV{SONARO_SYSROOT})
endif()
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_SYSROOT)

# Libraries, headers and packages only from the sysroot; programs from this machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(CMAKE_AR ${SONARO_TRIPLET}-ar)
find_program(CMAKE_RANLIB ${SONARO_TRIPLET}-ranlib)
find_program(CMAKE_STRIP ${SONARO_TRIPLET}-strip)
# pkg-config (FindCURL asks it first) reads the sysroot's .pc files, never this machine's.
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CMAKE_SYSROOT}/usr/lib/${SONARO_TRIPLET}/pkgconfig:${CMAKE_SYSROOT}/usr/lib/pkgconfig:${CMAKE_SYSROOT}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
