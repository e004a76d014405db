# Writes the export section of veltranova.dll as a GNU assembler source.
#
#   cmake -DTABLE=src/win32/exports.tsv -DOUT=edata.S
#         "-DFAMILIES=lifecycle;links" -P cmake/gen_edata.cmake
#
# TABLE     the export table (its format: its head comment; it is read by
#           export_table.cmake).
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

# Every row is read and checked first, so that a malformed table fails
# whatever FAMILIES is.
include("${CMAKE_CURRENT_LIST_DIR}/export_table.cmake")
veltranova_read_export_table("${TABLE}" t)
set(table_families ${t_FAMILIES})
set(all_ordinals ${t_ORDINALS})
foreach(ord IN LISTS all_ordinals)
  set(name "${t_${ord}_NAME}")
  set(row_${ord}_name "${name}")
  set(row_${ord}_fam "${t_FAMILY_${name}}")
  set(sym_of_${name} "${t_SYMBOL_${name}}")
endforeach()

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
