# The frames of the nozzle commands and the code they need (the checksum,
# the price and preset codecs and the library's number conversions): pure
# code, no I/O, no clock. The core compiles them with the rest of the
# protocol (CMakeLists.txt at the top); the forecourt server's Windows build
# (tools/server/windows) compiles them on their own, to build and judge
# the frames it sends through the DLL's raw exchange with the library's own
# code (natively the server has the whole core).
set(VN_PROTOCOL_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VN_NOZZLE_FRAME_SOURCES
  ${VN_PROTOCOL_DIR}/nozzle_frames.cpp
  ${VN_PROTOCOL_DIR}/frame.cpp
  ${VN_PROTOCOL_DIR}/codecs.cpp
  ${VN_PROTOCOL_DIR}/../text/convert.cpp
)
