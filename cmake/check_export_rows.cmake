# The build's check that the export table and the two lists that must follow
# it by hand agree, name for name:
#
#   cmake -DTABLE=src/win32/exports.tsv -DHEADER=include/veltranova.h
#         -DFUZZ=tests/fuzz/export_fuzz.cpp -DSTAMP=export_rows.checked
#         -P cmake/check_export_rows.cmake
#
# - the public header declares every export of the table (a VELTRANOVA_API
#   or VELTRANOVA_REGISTER_API declaration of that name) and no other;
# - the export fuzz target drives every export of the table: its table has
#   a row {"Name", ...} for each, and none for a name the table lacks.
# Every disagreement is listed; then the build stops. STAMP is written when
# all agree.
cmake_minimum_required(VERSION 3.20)

foreach(var TABLE HEADER FUZZ STAMP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_export_rows: -D${var}=... is required")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/export_table.cmake")
veltranova_read_export_table("${TABLE}" t)

# Names declared by the header: "VELTRANOVA_API Name(" and the register form.
file(READ "${HEADER}" header)
string(REGEX MATCHALL "VELTRANOVA_(REGISTER_)?API[ \t\r\n]+[A-Za-z_][A-Za-z0-9_]*[ \t\r\n]*\\(" decls "${header}")
set(declared "")
foreach(d IN LISTS decls)
  string(REGEX REPLACE "^VELTRANOVA_(REGISTER_)?API[ \t\r\n]+([A-Za-z_][A-Za-z0-9_]*).*$" "\\2" n "${d}")
  if(NOT n MATCHES "^__")  # the macros' own definitions (__stdcall, __attribute__)
    list(APPEND declared "${n}")
  endif()
endforeach()

# Names the fuzz table drives: its rows start {"Name", ...
file(READ "${FUZZ}" fuzz)
string(REGEX MATCHALL "\\{\"[A-Za-z_][A-Za-z0-9_]*\"," rows "${fuzz}")
set(driven "")
foreach(r IN LISTS rows)
  string(REGEX REPLACE "^\\{\"([A-Za-z0-9_]+)\",$" "\\1" n "${r}")
  list(APPEND driven "${n}")
endforeach()

set(problems "")
foreach(name IN LISTS t_NAMES)
  if(NOT name IN_LIST declared)
    string(APPEND problems "  ${name} (${t_FAMILY_${name}}) is in the export table but not declared in ${HEADER}\n")
  endif()
  if(NOT name IN_LIST driven)
    string(APPEND problems "  ${name} (${t_FAMILY_${name}}) is in the export table but has no row in ${FUZZ}\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES declared)
foreach(name IN LISTS declared)
  if(NOT name IN_LIST t_NAMES)
    string(APPEND problems "  ${name} is declared in ${HEADER} but not in the export table\n")
  endif()
endforeach()
list(REMOVE_DUPLICATES driven)
foreach(name IN LISTS driven)
  if(NOT name IN_LIST t_NAMES)
    string(APPEND problems "  ${name} has a row in ${FUZZ} but is not in the export table\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "check_export_rows: the export table ${TABLE} and its followers disagree:\n${problems}")
endif()
file(WRITE "${STAMP}" "checked\n")
