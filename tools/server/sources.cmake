# The server's own sources, for the native build (CMakeLists.txt beside
# this) and the Windows build (windows/CMakeLists.txt). The server is a
# program on two libraries, each with its one source list: the capture
# (tools/capture/sources.cmake) and the DLL client
# (tools/dll_client/sources.cmake), and it builds the nozzle commands'
# frames and reads their echoes with the library's own protocol code
# (src/protocol/sources.cmake; natively the core has it).
set(VN_SERVER_DIR ${CMAKE_CURRENT_LIST_DIR})
include(${CMAKE_CURRENT_LIST_DIR}/../capture/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../dll_client/sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../src/protocol/sources.cmake)
set(VN_SERVER_SOURCES
  ${VN_SERVER_DIR}/main.cpp
  ${VN_SERVER_DIR}/station.cpp
  ${VN_SERVER_DIR}/schedule.cpp
  ${VN_SERVER_DIR}/link_watch.cpp
  ${VN_SERVER_DIR}/alarms.cpp
  ${VN_SERVER_DIR}/forecourt.cpp
  ${VN_SERVER_DIR}/commands.cpp
  ${VN_SERVER_DIR}/log.cpp
  ${VN_SERVER_DIR}/capture_adapter.cpp
  ${VN_SERVER_DIR}/events.cpp
  ${VN_SERVER_DIR}/sale_book.cpp
  ${VN_SERVER_DIR}/auth_desk.cpp
  ${VN_SERVER_DIR}/api.cpp
  ${VN_SERVER_DIR}/http.cpp
  ${VN_SERVER_DIR}/log_file.cpp
)
set(VN_SERVER_PAGE index.html app.js style.css)

# vn_server_page(OUT): the rule that writes OUT from the page's files.
function(vn_server_page out)
  set(deps "")
  foreach(f IN LISTS VN_SERVER_PAGE)
    list(APPEND deps ${VN_SERVER_DIR}/page/${f})
  endforeach()
  string(REPLACE ";" "\\;" files "${VN_SERVER_PAGE}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DDIR=${VN_SERVER_DIR}/page "-DFILES=${files}" -P ${VN_SERVER_DIR}/embed.cmake
    DEPENDS ${deps} ${VN_SERVER_DIR}/embed.cmake
    COMMENT "page files into ${out}")
endfunction()
