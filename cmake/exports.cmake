# Export table of veltranova.dll.
#
#   include(cmake/exports.cmake)
#   veltranova_export_table(veltranova
#       TABLE src/win32/exports.tsv
#       FAMILIES lifecycle links raw)      # or FAMILIES ALL
#
# The positional form veltranova_export_table(veltranova <table> "<families>")
# is accepted as well. The function generates the .edata section from the table
# (cmake/gen_edata.cmake) and adds it to the target's sources; the target must
# be linked without a .def file. Every selected row needs its function defined
# as extern "C" __stdcall with exactly stack_bytes of arguments (symbol
# _Name@N), or regparm(1) for the register row, or the link fails on the
# undefined symbol.
#
# Beside the built DLL it writes <name>.families (bin/veltranova.families):
# the families the DLL was linked with, one a line, renewed with every link
# of the DLL and whenever the list changes. It is the one record of the
# families a given DLL exports: the export check (tests/exports) reads it at
# test time, so a family added to the list is checked without any other list
# or cache entry to update. Call the function once the target's OUTPUT_NAME
# and RUNTIME_OUTPUT_DIRECTORY are set.

set(VELTRANOVA_GEN_EDATA "${CMAKE_CURRENT_LIST_DIR}/gen_edata.cmake")

# The generated section is an assembler source. Let the C++ cross compiler
# assemble it when the project has no C compiler to derive ASM from.
get_property(_veltranova_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
if(NOT "ASM" IN_LIST _veltranova_languages)
  if(NOT CMAKE_ASM_COMPILER AND NOT CMAKE_C_COMPILER AND CMAKE_CXX_COMPILER)
    set(CMAKE_ASM_COMPILER "${CMAKE_CXX_COMPILER}")
  endif()
  enable_language(ASM)
endif()
unset(_veltranova_languages)

function(veltranova_export_table target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TABLE" "FAMILIES")
  if(NOT arg_TABLE AND NOT arg_FAMILIES AND arg_UNPARSED_ARGUMENTS)
    # Positional form: <table> <families>.
    list(GET arg_UNPARSED_ARGUMENTS 0 arg_TABLE)
    list(SUBLIST arg_UNPARSED_ARGUMENTS 1 -1 arg_FAMILIES)
  elseif(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veltranova_export_table: unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TABLE OR NOT arg_FAMILIES)
    message(FATAL_ERROR "veltranova_export_table: TABLE and FAMILIES are required")
  endif()

  get_filename_component(table "${arg_TABLE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # A ';' would split the -D argument on the command line; the generator
  # accepts ',' as a separator too.
  string(REPLACE ";" "," families "${arg_FAMILIES}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_edata.S")
  set(families_out "${CMAKE_CURRENT_BINARY_DIR}/${target}_edata.families")

  add_custom_command(
    OUTPUT "${out}" "${families_out}"
    COMMAND "${CMAKE_COMMAND}"
            "-DTABLE=${table}" "-DOUT=${out}" "-DFAMILIES=${families}" "-DFAMILIES_OUT=${families_out}"
            -P "${VELTRANOVA_GEN_EDATA}"
    DEPENDS "${table}" "${VELTRANOVA_GEN_EDATA}" "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/export_table.cmake"
    COMMENT "Generating export section of ${target} (${families})"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  set_source_files_properties("${out}" PROPERTIES GENERATED TRUE LANGUAGE ASM)

  # The families go beside the DLL only once the DLL is linked with them, so
  # the file never speaks for a DLL that failed to build.
  get_target_property(dll_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dll_dir)
    set(dll_dir "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  get_target_property(dll_stem ${target} OUTPUT_NAME)
  if(NOT dll_stem)
    set(dll_stem "${target}")
  endif()
  set(families_file "${dll_dir}/${dll_stem}.families")
  add_custom_command(
    OUTPUT "${families_file}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${families_out}" "${families_file}"
    DEPENDS "${families_out}" ${target}
    COMMENT "Recording the export families of ${target} in ${dll_stem}.families"
    VERBATIM)
  add_custom_target(${target}_families ALL DEPENDS "${families_file}")

  # Keep the section through --gc-sections, and should it ever be missing,
  # export nothing rather than every symbol of the image.
  target_link_options(${target} PRIVATE
    "LINKER:--undefined=__veltranova_edata"
    "LINKER:--exclude-all-symbols")
  set_target_properties(${target} PROPERTIES WINDOWS_EXPORT_ALL_SYMBOLS OFF)
endfunction()
