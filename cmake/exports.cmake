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

  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}"
            "-DTABLE=${table}" "-DOUT=${out}" "-DFAMILIES=${families}"
            -P "${VELTRANOVA_GEN_EDATA}"
    DEPENDS "${table}" "${VELTRANOVA_GEN_EDATA}"
    COMMENT "Generating export section of ${target} (${families})"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  set_source_files_properties("${out}" PROPERTIES GENERATED TRUE LANGUAGE ASM)

  # Keep the section through --gc-sections, and should it ever be missing,
  # export nothing rather than every symbol of the image.
  target_link_options(${target} PRIVATE
    "LINKER:--undefined=__veltranova_edata"
    "LINKER:--exclude-all-symbols")
  set_target_properties(${target} PROPERTIES WINDOWS_EXPORT_ALL_SYMBOLS OFF)
endfunction()
