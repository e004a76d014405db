# ctest entries for a Windows test program run under Wine.
#
#   include(cmake/wine_tests.cmake)
#   vn_wine_tests(wine_tests RUNNER run_wine.sh SIMULATOR <sim> WINEPREFIX <prefix>
#                 [RUN_ALONE <name>...] [SHARDS <name> <count>...])
#
# Reads the program's C++ sources at configure time and gives every source
# that defines test suites (TEST, TEST_F, TEST_P, TYPED_TEST, TYPED_TEST_P)
# one ctest entry, wine.<file name without _test.cpp>, whose gtest filter is
# the suites of that file. Each entry gets its own COM number, from
# VN_WINE_FIRST_COM upwards across all programs, and its own simulator (the
# runner starts it), so entries run in parallel. A suite belongs to one file;
# naming it in two stops the configure. RUN_ALONE names entries (wine.<name>)
# that ctest runs with no other entry beside it: those that change what
# every process in the prefix sees, such as the trace marker c:\debugdll.log.
# SHARDS splits a long file's tests over <count> entries, wine.<name>.1 to
# wine.<name>.<count>, each with its own COM number and simulator, by
# GoogleTest's own sharding (GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX: the
# tests of the filter are dealt out in turn, so a suite run over both links
# gives its COM runs to one shard and its TCP runs to the other).
#
# One more entry, wine.<program>.suites, lists the suites the built program
# holds and fails when one of them is run by no entry (a suite made by a
# macro of our own, say), so a suite cannot compile and silently never run.
#
# Editing a source re-runs the configure, so a suite added to an existing
# file is picked up without further steps.

set(VN_WINE_FIRST_COM 20 CACHE STRING "COM number of the first Wine test entry; each entry takes the next one")
if(NOT VN_WINE_FIRST_COM MATCHES "^[1-9][0-9]*$" OR VN_WINE_FIRST_COM GREATER 240)
  message(FATAL_ERROR "VN_WINE_FIRST_COM must be a COM number from 1 to 240, not '${VN_WINE_FIRST_COM}'")
endif()
set(VN_CHECK_WINE_SUITES "${CMAKE_CURRENT_LIST_DIR}/check_wine_suites.cmake")

# The suites a C++ source defines, and the gtest filter that selects them.
function(_vn_wine_suites_of file out_suites out_filter)
  file(READ "${file}" text)
  # Line comments out, so a test that is commented out is not looked for.
  string(REGEX REPLACE "//[^\n]*" "" text "${text}")
  set(macro_re "(TYPED_TEST_P|TYPED_TEST|TEST_P|TEST_F|GTEST_TEST|TEST)[ \t\r\n]*\\([ \t\r\n]*([A-Za-z_][A-Za-z0-9_]*)[ \t\r\n]*,")
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])${macro_re}" uses "${text}")
  set(suites "")
  set(patterns "")
  foreach(use IN LISTS uses)
    string(REGEX MATCH "${macro_re}" use "${use}")
    set(macro "${CMAKE_MATCH_1}")
    set(suite "${CMAKE_MATCH_2}")
    list(APPEND suites "${suite}")
    if(macro STREQUAL "TEST_P")
      list(APPEND patterns "*/${suite}.*")        # Instance/Suite.Name/N
    elseif(macro STREQUAL "TYPED_TEST")
      list(APPEND patterns "${suite}/*")          # Suite/N.Name
    elseif(macro STREQUAL "TYPED_TEST_P")
      list(APPEND patterns "*/${suite}/*")        # Instance/Suite/N.Name
    else()
      list(APPEND patterns "${suite}.*")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(REMOVE_DUPLICATES patterns)
  list(JOIN patterns ":" filter)
  set(${out_suites} "${suites}" PARENT_SCOPE)
  set(${out_filter} "${filter}" PARENT_SCOPE)
endfunction()

function(vn_wine_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "RUNNER;SIMULATOR;WINEPREFIX" "RUN_ALONE;SHARDS")
  foreach(key RUNNER SIMULATOR WINEPREFIX)
    if(NOT arg_${key})
      message(FATAL_ERROR "vn_wine_tests: ${key} is required")
    endif()
  endforeach()
  get_filename_component(runner "${arg_RUNNER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  get_property(com GLOBAL PROPERTY VN_WINE_NEXT_COM)
  if(NOT com)
    set(com ${VN_WINE_FIRST_COM})
  endif()

  set(shard_names "")
  while(arg_SHARDS)
    list(POP_FRONT arg_SHARDS shard_name shard_count)
    if(NOT shard_count MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "vn_wine_tests: SHARDS ${shard_name} needs a count, not '${shard_count}'")
    endif()
    set(_vn_shards_${shard_name} ${shard_count})
    list(APPEND shard_names ${shard_name})
  endwhile()

  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(all_suites "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    _vn_wine_suites_of("${path}" suites filter)
    if(NOT suites)
      continue()  # a helper source: the harness
    endif()
    foreach(suite IN LISTS suites)
      if(DEFINED _vn_suite_file_${suite})
        message(FATAL_ERROR "Wine test suite ${suite} is defined in both ${_vn_suite_file_${suite}} and ${path}; "
                            "a suite lives in one file")
      endif()
      set(_vn_suite_file_${suite} "${path}")
    endforeach()
    list(APPEND all_suites ${suites})

    get_filename_component(name "${path}" NAME_WE)
    string(REGEX REPLACE "_tests?$" "" name "${name}")
    set(shards 1)
    if(DEFINED _vn_shards_${name})
      set(shards ${_vn_shards_${name}})
      list(REMOVE_ITEM shard_names ${name})
    endif()
    foreach(index RANGE 1 ${shards})
      set(entry wine.${name})
      set(environment "WINEPREFIX=${arg_WINEPREFIX}")
      if(shards GREATER 1)
        set(entry wine.${name}.${index})
        math(EXPR shard_index "${index} - 1")
        list(APPEND environment "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${shard_index}")
      endif()
      add_test(NAME ${entry}
               COMMAND "${runner}" ${com} "${arg_SIMULATOR}" $<TARGET_FILE:${target}> "--gtest_filter=${filter}"
               WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>)
      # The runner ends with 77 when a test skipped itself: ctest reports the
      # entry as not run, and the test command fails on it.
      set_tests_properties(${entry} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300 LABELS wine
                                               SKIP_RETURN_CODE 77)
      if(name IN_LIST arg_RUN_ALONE)
        # Alone in this ctest, and alone in the prefix: the runner holds
        # the prefix's lock exclusively (VN_WINE_ALONE), which the native
        # side's programs under Wine in the same prefix hold shared
        # (tests/server/wine_test.py), so no other process's exchanges land
        # in the trace such an entry reads.
        set_tests_properties(${entry} PROPERTIES RUN_SERIAL TRUE)
        set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT "VN_WINE_ALONE=1")
      endif()
      math(EXPR com "${com} + 1")
    endforeach()
    list(REMOVE_ITEM arg_RUN_ALONE ${name})
  endforeach()
  if(arg_RUN_ALONE)
    message(FATAL_ERROR "vn_wine_tests: RUN_ALONE names no test file: ${arg_RUN_ALONE}")
  endif()
  if(shard_names)
    message(FATAL_ERROR "vn_wine_tests: SHARDS names no test file: ${shard_names}")
  endif()
  set_property(GLOBAL PROPERTY VN_WINE_NEXT_COM ${com})
  if(com GREATER 256)
    message(FATAL_ERROR "Wine test entries run out of COM numbers (up to COM256); lower VN_WINE_FIRST_COM")
  endif()

  list(JOIN all_suites "," suite_arg)
  add_test(NAME wine.${target}.suites
           COMMAND "${CMAKE_COMMAND}" "-DRUNNER=${runner}" "-DPROGRAM=$<TARGET_FILE:${target}>"
                   "-DSUITES=${suite_arg}" -P "${VN_CHECK_WINE_SUITES}"
           WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>)
  set_tests_properties(wine.${target}.suites PROPERTIES ENVIRONMENT "WINEPREFIX=${arg_WINEPREFIX}" TIMEOUT 120
                                                        LABELS wine)
endfunction()
