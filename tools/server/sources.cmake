# The server's sources, for the native build (CMakeLists.txt beside this)
# and the Windows build (windows/CMakeLists.txt): the server's own, and the
# client's pieces it shares (the export table, the link, the capture loop,
# the journal, call's table, the system seam), compiled from tools/cli, not
# copied.
set(VN_SERVER_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VN_SERVER_CLI_DIR ${CMAKE_CURRENT_LIST_DIR}/../cli)
set(VN_SERVER_SOURCES
  ${VN_SERVER_DIR}/main.cpp
  ${VN_SERVER_DIR}/station.cpp
  ${VN_SERVER_DIR}/schedule.cpp
  ${VN_SERVER_DIR}/link_watch.cpp
  ${VN_SERVER_DIR}/forecourt.cpp
  ${VN_SERVER_DIR}/commands.cpp
  ${VN_SERVER_DIR}/log.cpp
  ${VN_SERVER_DIR}/capture_adapter.cpp
  ${VN_SERVER_DIR}/events.cpp
  ${VN_SERVER_DIR}/api.cpp
  ${VN_SERVER_DIR}/http.cpp
  ${VN_SERVER_DIR}/log_file.cpp
)
# Every source of the client but its main and its two seams (export table,
# system), which each build picks for itself.
file(GLOB _cli_sources CONFIGURE_DEPENDS ${VN_SERVER_CLI_DIR}/*.cpp)
list(FILTER _cli_sources EXCLUDE REGEX "/(main|exports_[a-z0-9]+|os_[a-z0-9]+)\\.cpp$")
list(APPEND VN_SERVER_SOURCES ${_cli_sources})
unset(_cli_sources)
set(VN_SERVER_PAGE index.html app.js style.css)

# vn_server_records(DIR): the client's record field lists (records_fields.inc,
# which records.cpp includes) generated into DIR from the header, by the
# client's own rule file.
function(vn_server_records dir root)
  add_custom_command(OUTPUT ${dir}/records_fields.inc
    COMMAND ${CMAKE_COMMAND} -DHEADER=${root}/include/veltranova.h -DRECORDS=${VN_SERVER_CLI_DIR}/records.h
            -DOUT=${dir}/records_fields.inc -P ${VN_SERVER_CLI_DIR}/gen_records.cmake
    DEPENDS ${root}/include/veltranova.h ${VN_SERVER_CLI_DIR}/records.h ${VN_SERVER_CLI_DIR}/gen_records.cmake
    COMMENT "the client's record field lists for the server"
    VERBATIM)
endfunction()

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
