# The DLL client's one source list: what reaches the library by name (the
# export table's rows, the link, call's table and the record field lists)
# and the system seam (os.h). The sources common to every build, then the
# two seams each build picks for itself: the export table (the DLL through
# LoadLibrary on Windows, the core linked in natively) and the system.
# Used by the project's builds (CMakeLists.txt beside this) and the
# server's own Windows build (tools/server/windows).
set(VN_DLL_CLIENT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VN_DLL_CLIENT_SOURCES
  ${VN_DLL_CLIENT_DIR}/link.cpp
  ${VN_DLL_CLIENT_DIR}/call.cpp
  ${VN_DLL_CLIENT_DIR}/records.cpp
)
set(VN_DLL_CLIENT_NATIVE_SOURCES ${VN_DLL_CLIENT_DIR}/exports_native.cpp ${VN_DLL_CLIENT_DIR}/os_posix.cpp)
set(VN_DLL_CLIENT_WIN32_SOURCES ${VN_DLL_CLIENT_DIR}/exports_win32.cpp ${VN_DLL_CLIENT_DIR}/os_win32.cpp)

# vn_dll_client_records(DIR ROOT): the rule that generates the record field
# lists (records_fields.inc, which records.cpp includes) into DIR from
# ROOT/include/veltranova.h.
function(vn_dll_client_records dir root)
  add_custom_command(OUTPUT ${dir}/records_fields.inc
    COMMAND ${CMAKE_COMMAND} -DHEADER=${root}/include/veltranova.h -DRECORDS=${VN_DLL_CLIENT_DIR}/records.h
            -DOUT=${dir}/records_fields.inc -P ${VN_DLL_CLIENT_DIR}/gen_records.cmake
    DEPENDS ${root}/include/veltranova.h ${VN_DLL_CLIENT_DIR}/records.h ${VN_DLL_CLIENT_DIR}/gen_records.cmake
    COMMENT "Generating the record field lists from veltranova.h"
    VERBATIM)
endfunction()
