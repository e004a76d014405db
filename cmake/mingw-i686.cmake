# Cross-compiling the DLL: 32-bit Windows with mingw-w64, linked statically
# so the DLL imports only Windows system DLLs.
#
# The win32 thread model, not posix: the posix model's runtime (winpthreads)
# takes a TLS index and two handles at every load of the DLL and never gives
# them back, so an application that reloads the library ran out of TLS
# indexes after about a thousand loads. The win32 model's runtime keeps less,
# and what it keeps the DLL gives back at unload
# (src/platform/win32/cxx_runtime_win32.cpp). It has no std::mutex or
# std::thread: the library's locks are its own (src/platform/lock.h).
# Exceptions unwind with DWARF-2 in both models.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
