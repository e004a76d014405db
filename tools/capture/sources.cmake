# The capture library's one source list, for every build that compiles it:
# the project's native and Windows builds (CMakeLists.txt beside this), the
# server's own Windows build (tools/server/windows) and the fuzz targets
# (tests/fuzz). Pure code and the public header: the journal's format, its
# one way of being opened, the capture loop as a step, the sale's fields and
# its JSON form.
set(VN_CAPTURE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VN_CAPTURE_SOURCES
  ${VN_CAPTURE_DIR}/journal.cpp
  ${VN_CAPTURE_DIR}/journal_open.cpp
  ${VN_CAPTURE_DIR}/journal_export.cpp
  ${VN_CAPTURE_DIR}/json_text.cpp
  ${VN_CAPTURE_DIR}/continuity.cpp
  ${VN_CAPTURE_DIR}/capture.cpp
  ${VN_CAPTURE_DIR}/sale_fields.cpp
  ${VN_CAPTURE_DIR}/sale_states.cpp
  ${VN_CAPTURE_DIR}/authorizations.cpp
)
