# Import libraries of veltranova.dll, so that applications link against the
# DLL instead of loading it by name.
#
#   include(cmake/import_libs.cmake)
#   veltranova_import_libraries(veltranova TABLE src/win32/exports.tsv)
#
# Call it after veltranova_export_table (cmake/exports.cmake). At build time,
# from the same export table as the DLL's .edata, it makes under
# ${CMAKE_BINARY_DIR}/lib:
#   libveltranova.dll.a  for MinGW, by GNU dlltool from lib/veltranova.def
#   veltranova.lib       for MSVC-style linkers (link.exe, lld-link; GNU ld
#                        reads it too): a short-format import library, by
#                        llvm-dlltool from lib/veltranova-llvm.def
# Each holds one entry per export name. A stdcall export is the symbol
# _Name@N (and __imp__Name@N), N its stack bytes, and imports the name Name
# from the DLL; the register-convention export (teste2) is _teste2 and
# imports teste2. No entry imports by ordinal.
#
# The rows are those of the families the DLL was linked with, read from
# <dll>.families beside the DLL (bin/veltranova.families): an entry for a
# name the DLL does not export would link, and the application would then
# fail to start with a missing entry point. Every relink of the DLL renews
# that file and with it the libraries.
#
# The function creates the target <target>_import_libs (built by default)
# and sets in the caller's scope:
#   VELTRANOVA_MINGW_IMPORT_LIB  the path of libveltranova.dll.a
#   VELTRANOVA_MSVC_IMPORT_LIB   the path of veltranova.lib
#   VELTRANOVA_IMPORT_REFS       an assembler source with the table
#                                vn_import_entries: every entry's two symbols
#                                and its DLL-side name, for programs that
#                                check the libraries (tests/linked)
#
# Run as a script, the file writes the two .def files and the references:
#   cmake -DTABLE=exports.tsv -DFAMILIES_FILE=veltranova.families
#         -DGNU_DEF=veltranova.def -DLLVM_DEF=veltranova-llvm.def
#         [-DREFS=imports.S] -P cmake/import_libs.cmake
#
# Why two .def files: GNU dlltool is given "Name@N == Name", the import
# library symbol on the left and the DLL's name on the right. llvm-dlltool 14
# turns that form into a weak alias to an undefined _Name, so it is given
# "Name@N" with -k, which records "undecorate" as the entry's name type: the
# loader then imports Name.

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.16)
  set(dll_name "veltranova.dll")
  foreach(var TABLE FAMILIES_FILE GNU_DEF LLVM_DEF)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      message(FATAL_ERROR "import_libs: -D${var}=... is required")
    endif()
  endforeach()

  file(STRINGS "${FAMILIES_FILE}" families ENCODING UTF-8)
  list(FILTER families EXCLUDE REGEX "^[ \t]*(#|$)")
  list(TRANSFORM families STRIP)
  if(NOT families)
    message(FATAL_ERROR "import_libs: ${FAMILIES_FILE} names no family")
  endif()

  # The rows of the table, in ordinal order; a name under several ordinals
  # is one entry.
  include("${CMAKE_CURRENT_LIST_DIR}/export_table.cmake")
  veltranova_read_export_table("${TABLE}" t)
  set(table_families ${t_FAMILIES})
  set(names "")
  foreach(name IN LISTS t_NAMES)
    if(NOT t_FAMILY_${name} IN_LIST families)
      continue()
    endif()
    list(APPEND names "${name}")
    string(REGEX REPLACE "^_" "" decorated_${name} "${t_SYMBOL_${name}}")
  endforeach()
  foreach(fam IN LISTS families)
    if(NOT fam IN_LIST table_families)
      message(FATAL_ERROR "import_libs: family '${fam}' of ${FAMILIES_FILE} does not occur in ${TABLE}")
    endif()
  endforeach()

  list(JOIN families ", " families_text)
  set(head "; Generated from ${TABLE} by import_libs.cmake; do not edit.\n; Families: ${families_text}\n")
  set(gnu "${head}LIBRARY \"${dll_name}\"\nEXPORTS\n")
  set(llvm "${head}; For llvm-dlltool -k: the DLL-side name is the entry without its @N.\nLIBRARY \"${dll_name}\"\nEXPORTS\n")
  set(refs_text "")
  set(names_text "")
  set(i 0)
  foreach(name IN LISTS names)
    set(d "${decorated_${name}}")
    if(d STREQUAL name)
      string(APPEND gnu "    ${name}\n")
    else()
      string(APPEND gnu "    ${d} == ${name}\n")
    endif()
    string(APPEND llvm "    ${d}\n")
    string(APPEND refs_text "\t.long __imp__${d}, _${d}, .Lvn_import_name_${i}\n")
    string(APPEND names_text ".Lvn_import_name_${i}:\n\t.asciz \"${name}\"\n")
    math(EXPR i "${i} + 1")
  endforeach()
  file(WRITE "${GNU_DEF}" "${gnu}")
  file(WRITE "${LLVM_DEF}" "${llvm}")

  if(DEFINED REFS AND NOT REFS STREQUAL "")
    file(WRITE "${REFS}"
      "/* Generated from ${TABLE} by import_libs.cmake; do not edit.\n"
      "   vn_import_entries: one row per import library entry (families:\n"
      "   ${families_text}), { &__imp__Name@N, &_Name@N, \"Name\" }, ended by\n"
      "   a row of zeros. A program linked with it binds every entry of the\n"
      "   library and can compare each import address slot with the DLL's\n"
      "   export of that name. */\n"
      "\t.def @feat.00; .scl 3; .type 0; .endef\t/* no exception handlers: SafeSEH-compatible */\n"
      "\t.set @feat.00, 1\n\n"
      "\t.section .rdata,\"dr\"\n"
      "\t.p2align 2\n"
      "\t.globl _vn_import_entries\n"
      "_vn_import_entries:\n"
      "${refs_text}"
      "\t.long 0, 0, 0\n\n"
      "${names_text}")
  endif()
  return()
endif()

set(VELTRANOVA_IMPORT_LIBS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

find_program(VN_GNU_DLLTOOL NAMES i686-w64-mingw32-dlltool DOC "GNU dlltool for i386 PE (binutils-mingw-w64-i686)")
find_program(VN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14
             DOC "llvm-dlltool (Debian's llvm package)")

function(veltranova_import_libraries target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TABLE" "")
  if(NOT arg_TABLE OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veltranova_import_libraries: usage: veltranova_import_libraries(<target> TABLE <table>)")
  endif()
  foreach(tool VN_GNU_DLLTOOL VN_LLVM_DLLTOOL)
    if(NOT ${tool})
      message(FATAL_ERROR "veltranova_import_libraries: ${tool} not found; scripts/setup.sh installs it")
    endif()
  endforeach()
  get_filename_component(table "${arg_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  # The families file that veltranova_export_table places beside the DLL.
  get_target_property(dll_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dll_dir)
    set(dll_dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_target_property(dll_stem ${target} OUTPUT_NAME)
  if(NOT dll_stem)
    set(dll_stem "${target}")
  endif()
  set(families_file "${dll_dir}/${dll_stem}.families")

  set(lib_dir "${CMAKE_BINARY_DIR}/lib")
  set(gnu_def "${lib_dir}/veltranova.def")
  set(llvm_def "${lib_dir}/veltranova-llvm.def")
  set(mingw_lib "${lib_dir}/libveltranova.dll.a")
  set(msvc_lib "${lib_dir}/veltranova.lib")
  set(refs "${CMAKE_CURRENT_BINARY_DIR}/${target}_import_refs.S")
  # dlltool works in the current directory: give it one of its own.
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}_import_libs")
  file(MAKE_DIRECTORY "${lib_dir}" "${work}")
  add_custom_command(
    OUTPUT "${gnu_def}" "${llvm_def}" "${refs}" "${mingw_lib}" "${msvc_lib}"
    COMMAND "${CMAKE_COMMAND}" "-DTABLE=${table}" "-DFAMILIES_FILE=${families_file}"
            "-DGNU_DEF=${gnu_def}" "-DLLVM_DEF=${llvm_def}" "-DREFS=${refs}" -P "${VELTRANOVA_IMPORT_LIBS_SCRIPT}"
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${mingw_lib}" "${msvc_lib}"
    COMMAND "${VN_GNU_DLLTOOL}" -m i386 --input-def "${gnu_def}" --dllname "${dll_stem}.dll"
            --output-lib "${mingw_lib}"
    COMMAND "${VN_LLVM_DLLTOOL}" -m i386 -k -d "${llvm_def}" -D "${dll_stem}.dll" -l "${msvc_lib}"
    DEPENDS "${table}" "${families_file}" "${VELTRANOVA_IMPORT_LIBS_SCRIPT}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/export_table.cmake"
    WORKING_DIRECTORY "${work}"
    COMMENT "Generating the import libraries of ${target} (libveltranova.dll.a, veltranova.lib)"
    VERBATIM)
  add_custom_target(${target}_import_libs ALL DEPENDS "${mingw_lib}" "${msvc_lib}")
  set_source_files_properties("${refs}" PROPERTIES GENERATED TRUE)

  set(VELTRANOVA_MINGW_IMPORT_LIB "${mingw_lib}" PARENT_SCOPE)
  set(VELTRANOVA_MSVC_IMPORT_LIB "${msvc_lib}" PARENT_SCOPE)
  set(VELTRANOVA_IMPORT_REFS "${refs}" PARENT_SCOPE)
endfunction()
