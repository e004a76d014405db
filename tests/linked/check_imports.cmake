# Checks the import libraries of veltranova.dll against the export table and
# the built DLL, and what programs linked with them import.
#
#   cmake -DTABLE=src/win32/exports.tsv -DFAMILIES_FILE=bin/veltranova.families
#         -DDLL=bin/veltranova.dll -DOBJDUMP=i686-w64-mingw32-objdump
#         -DMINGW_LIB=lib/libveltranova.dll.a -DGNU_NM=i686-w64-mingw32-nm
#         -DMSVC_LIB=lib/veltranova.lib -DLLVM_NM=llvm-nm
#         "-DPROGRAMS=a.exe,b.exe" -P tests/linked/check_imports.cmake
#
# The expectation comes from the table alone, read here afresh: for every
# name of the DLL's families one entry, _Name@N for a stdcall row and _Name
# for the register row, and the DLL-side name Name.
#   1. Each library defines exactly those symbols, each with its __imp_ twin
#      (GNU nm reads the MinGW archive; llvm-nm the short-format .lib, whose
#      members GNU nm does not name).
#   2. Each program (linked with every entry of one library) imports from
#      veltranova.dll exactly the undecorated names, which are the DLL's own
#      export names (objdump -p of both). That the loader binds them is the
#      programs' own first check, under Wine.
cmake_minimum_required(VERSION 3.20)

foreach(var TABLE FAMILIES_FILE DLL OBJDUMP MINGW_LIB GNU_NM MSVC_LIB LLVM_NM PROGRAMS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_imports: -D${var}=... is required")
  endif()
endforeach()
string(REPLACE "," ";" programs "${PROGRAMS}")
set(problems "")

file(STRINGS "${FAMILIES_FILE}" families)
list(FILTER families EXCLUDE REGEX "^[ \t]*(#|$)")
list(TRANSFORM families STRIP)

set(names "")
set(symbols "")
file(STRINGS "${TABLE}" lines)
foreach(line IN LISTS lines)
  # Export rows (ordinal, name, stack bytes, family, convention, params);
  # family rows start with "family".
  if(line MATCHES "^([0-9]+)\t([A-Za-z0-9_]+)\t([0-9]+)\t([a-z0-9_]+)\t(stdcall|register)\t[^\t]+\r?$")
    if(CMAKE_MATCH_4 IN_LIST families AND NOT CMAKE_MATCH_2 IN_LIST names)
      list(APPEND names "${CMAKE_MATCH_2}")
      if(CMAKE_MATCH_5 STREQUAL "register")
        list(APPEND symbols "_${CMAKE_MATCH_2}")
      else()
        list(APPEND symbols "_${CMAKE_MATCH_2}@${CMAKE_MATCH_3}")
      endif()
    endif()
  endif()
endforeach()
list(LENGTH names name_count)
if(name_count EQUAL 0)
  message(FATAL_ERROR "check_imports: no row of ${TABLE} is in the families of ${FAMILIES_FILE}")
endif()
list(SORT names)
list(SORT symbols)

# set_difference(OUT A B): the items of A that are not in B.
function(set_difference out a b)
  set(d ${${a}})
  if(${b})
    list(REMOVE_ITEM d ${${b}})
  endif()
  set(${out} "${d}" PARENT_SCOPE)
endfunction()

# 1. The symbols of each library.
foreach(pair "${GNU_NM}|${MINGW_LIB}" "${LLVM_NM}|${MSVC_LIB}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 nm)
  list(GET pair 1 lib)
  execute_process(COMMAND "${nm}" "${lib}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_imports: ${nm} ${lib} failed (${rc}): ${err}")
  endif()
  string(REPLACE "\n" ";" out_lines "${out}")
  set(thunks "")
  set(imps "")
  foreach(l IN LISTS out_lines)
    if(l MATCHES "^[0-9a-fA-F]+ [TI] __imp_(_.*)$")
      list(APPEND imps "${CMAKE_MATCH_1}")
    elseif(l MATCHES "^[0-9a-fA-F]+ T (_.*)$")
      list(APPEND thunks "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  foreach(kind thunks imps)
    list(REMOVE_DUPLICATES ${kind})
    set_difference(missing symbols ${kind})
    set_difference(extra ${kind} symbols)
    if(kind STREQUAL "imps")
      set(prefix "__imp_")
    else()
      set(prefix "")
    endif()
    if(missing)
      list(TRANSFORM missing PREPEND "${prefix}")
      string(APPEND problems "${lib}: missing ${missing}\n")
    endif()
    if(extra)
      list(TRANSFORM extra PREPEND "${prefix}")
      string(APPEND problems "${lib}: not in the table's families: ${extra}\n")
    endif()
  endforeach()
  list(LENGTH imps found)
  message(STATUS "${lib}: ${found} of ${name_count} entries, as _Name@N and __imp__Name@N (${nm})")
endforeach()

# The import names of a program from veltranova.dll, or the export names of
# the DLL, as objdump -p lists them.
function(imports_of out file)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "check_imports: ${OBJDUMP} -p ${file} failed (${rc})")
  endif()
  string(REPLACE "\n" ";" text_lines "${text}")
  set(result "")
  set(state "")
  foreach(l IN LISTS text_lines)
    if(l MATCHES "^[ \t]*DLL Name: (.*)$")
      string(TOLOWER "${CMAKE_MATCH_1}" dll_name)
      set(state "")
      if(dll_name STREQUAL "veltranova.dll")
        set(state imports)
      endif()
    elseif(l MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(state exports)
    elseif(state STREQUAL "imports" AND l MATCHES "^\t[0-9a-f]+\t +[0-9]+  ([^ \t]+)")
      list(APPEND result "${CMAKE_MATCH_1}")
    elseif(state STREQUAL "imports" AND l MATCHES "^\t[0-9a-f]+\t +<none>")
      list(APPEND result "(by ordinal)")
    elseif(state STREQUAL "exports" AND l MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
      list(APPEND result "${CMAKE_MATCH_1}")
    elseif(l STREQUAL "")
      set(state "")
    endif()
  endforeach()
  list(SORT result)
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

imports_of(dll_names "${DLL}")
set_difference(not_exported names dll_names)
if(not_exported)
  string(APPEND problems "${DLL} does not export ${not_exported}\n")
endif()

# 2. What each program imports.
foreach(program IN LISTS programs)
  imports_of(imported "${program}")
  set_difference(missing names imported)
  set_difference(extra imported names)
  if(missing)
    string(APPEND problems "${program}: does not import ${missing}\n")
  endif()
  if(extra)
    string(APPEND problems "${program}: imports names the DLL does not have: ${extra}\n")
  endif()
  list(LENGTH imported count)
  message(STATUS "${program}: imports ${count} undecorated names from veltranova.dll")
endforeach()

if(problems)
  message(FATAL_ERROR "check_imports:\n${problems}")
endif()
message(STATUS "check_imports: ${name_count} names checked")
