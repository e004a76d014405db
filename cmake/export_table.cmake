# Reads the export table (src/win32/exports.tsv; its head comment gives the
# format) with every check of its form and its internal agreement, for the
# build scripts and the configure step alike:
#
#   include(cmake/export_table.cmake)
#   veltranova_read_export_table(<table> <prefix>)
#
# A malformed or disagreeing table stops with the line at fault. Sets in the
# caller's scope:
#   <prefix>_FAMILIES            the families in the order of their rows
#   <prefix>_TITLE_<family>      a family's title
#   <prefix>_ORDINALS            every ordinal, in the order of the rows
#   <prefix>_NAMES               every name once, in the order of its first row
#   <prefix>_NAMES_<family>      the same for one family
#   <prefix>_<ordinal>_NAME      the name of an ordinal
#   <prefix>_FAMILY_<name>       a name's family
#   <prefix>_BYTES_<name>        its stack bytes
#   <prefix>_CONVENTION_<name>   stdcall or register
#   <prefix>_SYMBOL_<name>       its linker symbol (_Name@N, or _Name)
#   <prefix>_PARAMS_<name>       its parameter characters ("" for none)

function(veltranova_read_export_table table prefix)
  file(STRINGS "${table}" lines ENCODING UTF-8)
  set(families "")
  set(ordinals "")
  set(names "")
  set(line_no 0)
  foreach(line IN LISTS lines)
    math(EXPR line_no "${line_no} + 1")
    string(REGEX REPLACE "\r$" "" line "${line}")
    set(at "${table}:${line_no}")
    if(line MATCHES "^[ \t]*(#|$)")
      continue()
    endif()
    if(line MATCHES "^family\t([a-z_][a-z0-9_]*)\t([^\t]+)$")
      set(fam "${CMAKE_MATCH_1}")
      if(fam IN_LIST families)
        message(FATAL_ERROR "export table: ${at}: family '${fam}' has two rows")
      endif()
      if(ordinals)
        message(FATAL_ERROR "export table: ${at}: family rows come before the export rows")
      endif()
      list(APPEND families "${fam}")
      set(${prefix}_TITLE_${fam} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      set(${prefix}_NAMES_${fam} "")
      continue()
    endif()
    if(NOT line MATCHES
       "^([1-9][0-9]*)\t([A-Za-z_][A-Za-z0-9_]*)\t(0|[1-9][0-9]*)\t([a-z_][a-z0-9_]*)\t(stdcall|register)\t(-|[.oibsr]+)$")
      message(FATAL_ERROR "export table: ${at}: malformed row: '${line}'")
    endif()
    set(ord "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    set(bytes "${CMAKE_MATCH_3}")
    set(fam "${CMAKE_MATCH_4}")
    set(conv "${CMAKE_MATCH_5}")
    set(params "${CMAKE_MATCH_6}")
    if(params STREQUAL "-")
      set(params "")
    endif()
    if(ord GREATER 65535)
      message(FATAL_ERROR "export table: ${at}: ordinal ${ord} out of range")
    endif()
    if(ord IN_LIST ordinals)
      message(FATAL_ERROR "export table: ${at}: ordinal ${ord} appears twice")
    endif()
    if(NOT fam IN_LIST families)
      message(FATAL_ERROR "export table: ${at}: family '${fam}' has no family row")
    endif()
    math(EXPR rem "${bytes} % 4")
    if(NOT rem EQUAL 0)
      message(FATAL_ERROR "export table: ${at}: stack_bytes ${bytes} is not a multiple of 4")
    endif()
    if(conv STREQUAL "register")
      if(NOT bytes EQUAL 0)
        message(FATAL_ERROR "export table: ${at}: a register export takes nothing from the stack")
      endif()
      set(sym "_${name}")
    else()
      set(sym "_${name}@${bytes}")
    endif()
    list(APPEND ordinals "${ord}")
    set(${prefix}_${ord}_NAME "${name}" PARENT_SCOPE)
    # One name, one function: every row of a name agrees on everything else.
    set(facts "${bytes}|${fam}|${conv}|${params}")
    if(DEFINED facts_${name})
      if(NOT facts_${name} STREQUAL facts)
        message(FATAL_ERROR "export table: ${at}: '${name}' disagrees with its earlier row")
      endif()
      continue()
    endif()
    set(facts_${name} "${facts}")
    list(APPEND names "${name}")
    list(APPEND ${prefix}_NAMES_${fam} "${name}")
    set(${prefix}_FAMILY_${name} "${fam}" PARENT_SCOPE)
    set(${prefix}_BYTES_${name} "${bytes}" PARENT_SCOPE)
    set(${prefix}_CONVENTION_${name} "${conv}" PARENT_SCOPE)
    set(${prefix}_SYMBOL_${name} "${sym}" PARENT_SCOPE)
    set(${prefix}_PARAMS_${name} "${params}" PARENT_SCOPE)
  endforeach()
  if(NOT ordinals)
    message(FATAL_ERROR "export table: ${table} has no export rows")
  endif()
  foreach(fam IN LISTS families)
    list(LENGTH ${prefix}_NAMES_${fam} count)
    if(count EQUAL 0)
      message(FATAL_ERROR "export table: ${table}: family '${fam}' has no export")
    endif()
    set(${prefix}_NAMES_${fam} "${${prefix}_NAMES_${fam}}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_FAMILIES "${families}" PARENT_SCOPE)
  set(${prefix}_ORDINALS "${ordinals}" PARENT_SCOPE)
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

# Writes <out>, a C/C++ header of two X-macros from a table read with
# veltranova_read_export_table under <prefix>, for the programs that reach
# the exports by name (the client's `call` table):
#
#   VN_EXPORT_FAMILIES(F)    F(family, "title") for every family, in order
#   VN_EXPORT_ROWS(X, R)     X(family, name, "params") for every stdcall
#                            export, R(...) the same for the register one;
#                            family by family, each name once, in the order
#                            of its first row
#
# The file is rewritten only when its text changes.
function(veltranova_write_export_rows prefix table out)
  file(RELATIVE_PATH shown "${CMAKE_SOURCE_DIR}" "${table}")
  set(s "/* Generated from ${shown} by cmake/export_table.cmake; do not edit. */\n")
  string(APPEND s "#ifndef VELTRANOVA_EXPORT_ROWS_H\n#define VELTRANOVA_EXPORT_ROWS_H\n\n")
  string(APPEND s "#define VN_EXPORT_FAMILIES(F)")
  foreach(fam IN LISTS ${prefix}_FAMILIES)
    string(REPLACE "\\" "\\\\" title "${${prefix}_TITLE_${fam}}")
    string(REPLACE "\"" "\\\"" title "${title}")
    string(APPEND s " \\\n    F(${fam}, \"${title}\")")
  endforeach()
  string(APPEND s "\n\n#define VN_EXPORT_ROWS(X, R)")
  foreach(fam IN LISTS ${prefix}_FAMILIES)
    foreach(name IN LISTS ${prefix}_NAMES_${fam})
      if(${prefix}_CONVENTION_${name} STREQUAL "register")
        set(m R)
      else()
        set(m X)
      endif()
      string(APPEND s " \\\n    ${m}(${fam}, ${name}, \"${${prefix}_PARAMS_${name}}\")")
    endforeach()
  endforeach()
  string(APPEND s "\n\n#endif\n")
  set(old "")
  if(EXISTS "${out}")
    file(READ "${out}" old)
  endif()
  if(NOT old STREQUAL s)
    file(WRITE "${out}" "${s}")
  endif()
endfunction()
