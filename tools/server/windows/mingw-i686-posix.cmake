# The server's Windows build: 32-bit, mingw-w64 with the posix thread
# model (std::thread and std::mutex, which Boost.Asio needs), linked
# -static so that it imports only Windows system DLLs. The DLL itself is
# built with the win32 model (cmake/mingw-i686.cmake) and loaded by this
# program with LoadLibrary, as an application loads it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
