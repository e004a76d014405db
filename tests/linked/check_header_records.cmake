# Fails when a record of the public header has no compile-time size check.
#
#   cmake -DHEADER=include/veltranova.h -P tests/linked/check_header_records.cmake
#
# Every "typedef struct Name { ... } Name;" of the header is a record that
# crosses the DLL's boundary (or, for VeltranovaConstTextBuf, lies in front
# of a text the library reads), so its layout is part of the interface. The
# header states each layout with VELTRANOVA_CHECK_SIZE(Name, bytes), next to
# the VELTRANOVA_CHECK_AT offset checks; the header compile checks
# (header.*) then prove it in every language mode. A record added without
# one would be checked nowhere: this lists it. A record with a size check
# but no offset check is listed too when it has more than one field.
cmake_minimum_required(VERSION 3.20)

if(NOT DEFINED HEADER OR HEADER STREQUAL "")
  message(FATAL_ERROR "check_header_records: -DHEADER=... is required")
endif()
file(READ "${HEADER}" text)
# Comments out, so a record in a comment does not count.
string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
string(REGEX REPLACE "//[^\n]*" "" text "${text}")

# The names only: a record's body holds ';', which would split a CMake list.
string(REGEX MATCHALL "typedef[ \t\r\n]+struct[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*{" heads "${text}")
set(problems "")
set(count 0)
foreach(head IN LISTS heads)
  string(REGEX MATCH "struct[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*)" _ "${head}")
  set(name "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  # Fields: the declarations between the braces.
  string(REGEX MATCH "struct[ \t\r\n]+${name}[ \t\r\n]*{([^}]*)}" _ "${text}")
  string(REGEX REPLACE "[^;]" "" semicolons "${CMAKE_MATCH_1}")
  string(LENGTH "${semicolons}" fields)
  if(NOT text MATCHES "VELTRANOVA_CHECK_SIZE\\([ \t]*${name}[ \t]*,")
    string(APPEND problems "  ${name}: no VELTRANOVA_CHECK_SIZE(${name}, ...)\n")
  endif()
  if(fields GREATER 1 AND NOT text MATCHES "VELTRANOVA_CHECK_AT\\([ \t]*${name}[ \t]*,")
    string(APPEND problems "  ${name}: ${fields} fields and no VELTRANOVA_CHECK_AT(${name}, field, offset)\n")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "check_header_records: no record found in ${HEADER}")
endif()
if(problems)
  message(FATAL_ERROR "check_header_records: records of ${HEADER} whose layout is not checked:\n${problems}")
endif()
message(STATUS "check_header_records: ${count} records, each with its size check")
