# Fails when a Windows test program holds a test suite that no ctest entry
# runs (see cmake/wine_tests.cmake).
#
#   cmake -DRUNNER=tests/wine/run_wine.sh -DPROGRAM=wine_tests.exe
#         -DSUITES=Loading,Version,WineLinks -P cmake/check_wine_suites.cmake
#
# RUNNER   runs the program under Wine (run_wine.sh --no-simulator PROGRAM ...)
# PROGRAM  the test program
# SUITES   the suites the ctest entries select, separated by ','
cmake_minimum_required(VERSION 3.20)

foreach(var RUNNER PROGRAM)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_wine_suites: -D${var}=... is required")
  endif()
endforeach()
string(REPLACE "," ";" covered "${SUITES}")

execute_process(COMMAND "${RUNNER}" --no-simulator "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_wine_suites: ${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

# Suite lines start in column 0 and end in '.', tests are indented below
# them: "Loading.", "Instance/Suite.", "Suite/0.  # TypeParam = int".
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
set(missing "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    continue()
  endif()
  # Drop the instance prefix and type index: the suite's own name is the
  # last part that is not a number.
  string(REPLACE "/" ";" parts "${CMAKE_MATCH_1}")
  set(suite "")
  foreach(part IN LISTS parts)
    if(NOT part MATCHES "^[0-9]+$")
      set(suite "${part}")
    endif()
  endforeach()
  list(APPEND found "${suite}")
  if(NOT suite IN_LIST covered)
    list(APPEND missing "${suite}")
  endif()
endforeach()
list(REMOVE_DUPLICATES found)
list(REMOVE_DUPLICATES missing)

if(NOT found)
  message(FATAL_ERROR "check_wine_suites: ${PROGRAM} lists no test suite:\n${listing}${errors}")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "check_wine_suites: suites that no ctest entry runs: ${missing}. Each test file's suites "
                      "are found by their TEST/TEST_F/TEST_P/TYPED_TEST macros at configure time; define them "
                      "with those macros (see cmake/wine_tests.cmake).")
endif()
list(LENGTH found n)
list(JOIN found ", " found)
message(STATUS "${n} suite(s), each run by a ctest entry: ${found}")
