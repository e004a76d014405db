# A toolchain file for building 32-bit Windows programs against this kit
# with mingw-w64 (Debian's gcc-mingw-w64-i686, or any i686-w64-mingw32-gcc
# on the PATH):
#
#   cmake -S . -B build -DCMAKE_TOOLCHAIN_FILE=KIT/cmake/mingw-i686.cmake
#
# It is the usual mingw toolchain file, which looks for packages only
# under its find roots (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY), with the
# kit among those roots: find_package(veltranova) then finds the kit with
# nothing else given. With a toolchain file of your own that sets the
# package mode to ONLY, CMAKE_PREFIX_PATH does not reach the kit (the
# prefix is looked for under the roots); give
# -Dveltranova_DIR=KIT/lib/cmake/veltranova instead.
#
# The compilers are the default i686-w64-mingw32 ones (Debian's use the
# win32 thread model: C++ programs that use std::thread want the -posix
# ones, set CMAKE_C_COMPILER and CMAKE_CXX_COMPILER before this file or
# after it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++)
endif()
if(NOT CMAKE_RC_COMPILER)
  set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
endif()
get_filename_component(_veltranova_kit "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "${_veltranova_kit}")
unset(_veltranova_kit)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
