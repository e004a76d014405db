# Writes the export section of veltranova.dll as a GNU assembler source.
#
#   cmake -DTABLE=src/win32/exports.tsv -DOUT=edata.S
#         "-DFAMILIES=lifecycle;links" -P cmake/gen_edata.cmake
#
# TABLE     the export table: ordinal, name, stack_bytes, family, convention
#           (tab-separated, '#' starts a comment line).
# OUT       the assembler source to write (AT&T syntax, i686-w64-mingw32-as).
# FAMILIES  the families whose rows are emitted, separated by ';' or ','.
#           ALL selects every family of the table.
# FAMILIES_OUT  optional: a file to write those families to, one a line (ALL
#           resolved to the table's families). The build places it beside
#           the DLL, and the export check reads it (cmake/exports.cmake).
#
# The output is a complete .edata section: the export directory, the function
# table indexed by ordinal (base 1; an ordinal that is not emitted holds RVA 0),
# the name pointer table sorted by the byte values of the names, the ordinal
# index of each name (its lowest ordinal minus the base) and the strings.
#
# The section is built here rather than by the linker because GNU ld drops all
# but one ordinal of a name that a .def file lists under several ordinals, and
# dlltool refuses such a .def outright. ld copies an .edata section that comes
# from an input object into the image unchanged, points data directory 0 at it
# and then exports nothing of its own accord (__declspec(dllexport) in the
# sources is ignored). The link must not be given a .def file, and with
# --gc-sections it must keep the section alive (see __veltranova_edata below;
# cmake/exports.cmake passes the options).

cmake_minimum_required(VERSION 3.16)

set(dll_name "veltranova.dll")
set(ordinal_base 1)

foreach(var TABLE OUT FAMILIES)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "gen_edata: -D${var}=... is required")
  endif()
endforeach()

string(REPLACE "," ";" wanted "${FAMILIES}")
list(TRANSFORM wanted STRIP)
list(REMOVE_ITEM wanted "")
list(REMOVE_DUPLICATES wanted)

file(STRINGS "${TABLE}" lines ENCODING UTF-8)

# Parse every row first, so that a malformed table fails whatever FAMILIES is.
set(table_families "")
set(all_ordinals "")
set(line_no 0)
foreach(line IN LISTS lines)
  math(EXPR line_no "${line_no} + 1")
  string(REGEX REPLACE "\r$" "" line "${line}")
  if(line MATCHES "^[ \t]*(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([1-9][0-9]*)\t([A-Za-z_][A-Za-z0-9_]*)\t(0|[1-9][0-9]*)\t([a-z_][a-z0-9_]*)\t(stdcall|register)$")
    message(FATAL_ERROR "gen_edata: ${TABLE}:${line_no}: malformed row: '${line}'")
  endif()
  set(ord "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  set(bytes "${CMAKE_MATCH_3}")
  set(fam "${CMAKE_MATCH_4}")
  set(conv "${CMAKE_MATCH_5}")
  if(ord LESS ordinal_base OR ord GREATER 65535)
    message(FATAL_ERROR "gen_edata: ${TABLE}:${line_no}: ordinal ${ord} out of range")
  endif()
  if(ord IN_LIST all_ordinals)
    message(FATAL_ERROR "gen_edata: ${TABLE}:${line_no}: ordinal ${ord} appears twice")
  endif()
  list(APPEND all_ordinals ${ord})
  math(EXPR rem "${bytes} % 4")
  if(NOT rem EQUAL 0)
    message(FATAL_ERROR "gen_edata: ${TABLE}:${line_no}: stack_bytes ${bytes} is not a multiple of 4")
  endif()
  if(conv STREQUAL "register")
    if(NOT bytes EQUAL 0)
      message(FATAL_ERROR "gen_edata: ${TABLE}:${line_no}: a register export takes nothing from the stack")
    endif()
    set(sym "_${name}")
  else()
    set(sym "_${name}@${bytes}")
  endif()
  # One name, one function: every row of a name must agree on it.
  if(DEFINED sym_of_${name})
    if(NOT sym_of_${name} STREQUAL sym OR NOT fam_of_${name} STREQUAL fam)
      message(FATAL_ERROR "gen_edata: ${TABLE}:${line_no}: '${name}' disagrees with its earlier row")
    endif()
  endif()
  set(sym_of_${name} "${sym}")
  set(fam_of_${name} "${fam}")
  set(row_${ord}_name "${name}")
  set(row_${ord}_fam "${fam}")
  list(APPEND table_families ${fam})
endforeach()
list(REMOVE_DUPLICATES table_families)

if(wanted STREQUAL "ALL")
  set(wanted ${table_families})
endif()
if(NOT wanted)
  message(FATAL_ERROR "gen_edata: FAMILIES selects nothing")
endif()
foreach(fam IN LISTS wanted)
  if(NOT fam IN_LIST table_families)
    message(FATAL_ERROR "gen_edata: family '${fam}' does not occur in ${TABLE}")
  endif()
endforeach()

# Select the rows.
set(max_ordinal 0)
set(names "")
foreach(ord IN LISTS all_ordinals)
  if(NOT row_${ord}_fam IN_LIST wanted)
    continue()
  endif()
  set(emit_${ord} TRUE)
  if(ord GREATER max_ordinal)
    set(max_ordinal ${ord})
  endif()
  set(name "${row_${ord}_name}")
  if(NOT DEFINED low_${name} OR ord LESS low_${name})
    set(low_${name} ${ord})
  endif()
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
# Names are ASCII identifiers; a case-sensitive string sort orders them by
# byte value, as the loader's binary search of the name table requires.
list(SORT names COMPARE STRING CASE SENSITIVE ORDER ASCENDING)
list(LENGTH names name_count)

set(s "")
string(APPEND s "/* Generated from ${TABLE} by gen_edata.cmake; do not edit.\n")
string(APPEND s "   Families: ${wanted} */\n\n")
string(APPEND s "\t.section .edata,\"dr\"\n")
string(APPEND s "\t.p2align 2\n")
# A global label on the directory lets the link name the section as a root
# (--undefined=__veltranova_edata); with --gc-sections ld would otherwise
# discard the unreferenced section and fall back to exporting every symbol.
string(APPEND s "\t.globl __veltranova_edata\n")
string(APPEND s "__veltranova_edata:\n")
string(APPEND s "\t.long 0\t\t\t/* Characteristics */\n")
string(APPEND s "\t.long 0\t\t\t/* TimeDateStamp */\n")
string(APPEND s "\t.short 0\t\t/* MajorVersion */\n")
string(APPEND s "\t.short 0\t\t/* MinorVersion */\n")
string(APPEND s "\t.rva .Lveltranova_dll_name\t/* Name */\n")
string(APPEND s "\t.long ${ordinal_base}\t\t\t/* Base */\n")
string(APPEND s "\t.long ${max_ordinal}\t\t/* NumberOfFunctions */\n")
string(APPEND s "\t.long ${name_count}\t\t/* NumberOfNames */\n")
string(APPEND s "\t.rva .Lveltranova_functions\t/* AddressOfFunctions */\n")
string(APPEND s "\t.rva .Lveltranova_names\t/* AddressOfNames */\n")
string(APPEND s "\t.rva .Lveltranova_name_ordinals\t/* AddressOfNameOrdinals */\n")

string(APPEND s "\n.Lveltranova_functions:\n")
if(max_ordinal GREATER_EQUAL ordinal_base)
  foreach(ord RANGE ${ordinal_base} ${max_ordinal})
    if(emit_${ord})
      set(name "${row_${ord}_name}")
      string(APPEND s "\t.rva ${sym_of_${name}}\t/* ${ord} ${name} */\n")
    else()
      string(APPEND s "\t.long 0\t\t\t/* ${ord} (not exported) */\n")
    endif()
  endforeach()
endif()

string(APPEND s "\n.Lveltranova_names:\n")
set(i 0)
foreach(name IN LISTS names)
  string(APPEND s "\t.rva .Lveltranova_name_${i}\n")
  math(EXPR i "${i} + 1")
endforeach()

string(APPEND s "\n.Lveltranova_name_ordinals:\n")
foreach(name IN LISTS names)
  math(EXPR index "${low_${name}} - ${ordinal_base}")
  string(APPEND s "\t.short ${index}\t\t/* ${name} */\n")
endforeach()

string(APPEND s "\n.Lveltranova_dll_name:\n\t.asciz \"${dll_name}\"\n")
set(i 0)
foreach(name IN LISTS names)
  string(APPEND s ".Lveltranova_name_${i}:\n\t.asciz \"${name}\"\n")
  math(EXPR i "${i} + 1")
endforeach()

file(WRITE "${OUT}" "${s}")

if(DEFINED FAMILIES_OUT AND NOT FAMILIES_OUT STREQUAL "")
  set(f "# Export families of ${dll_name}, one a line; generated from ${TABLE} by gen_edata.cmake.\n")
  foreach(fam IN LISTS wanted)
    string(APPEND f "${fam}\n")
  endforeach()
  file(WRITE "${FAMILIES_OUT}" "${f}")
endif()
