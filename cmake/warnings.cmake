# Warnings as errors in the project's own code.
#
#   option(VN_WERROR "..." ON)
#   include(cmake/warnings.cmake)      # in the top-level CMakeLists.txt
#
# With VN_WERROR on, every C and C++ compile of a target whose directory lies
# in this source tree (the library, src/, tools/, tests/, bench/) gets
# -Werror. Targets of directories outside it - GoogleTest's sources, built
# for the Windows tests - keep their warnings as warnings. Each target keeps
# the warning flags it asks for itself; this only makes them fatal.
# `-DVN_WERROR=OFF` lets a newer compiler with new warnings still build.
#
# The targets are collected once the top-level CMakeLists.txt has been read
# completely (a deferred call), so a subdirectory added anywhere in it is
# covered without being named here.

function(_vn_werror_directory dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${sub}" NORMALIZE ours)
    if(ours)
      _vn_werror_directory("${sub}")
    endif()
  endforeach()
endfunction()

function(_vn_werror_all)
  if(VN_WERROR)
    _vn_werror_directory("${CMAKE_SOURCE_DIR}")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _vn_werror_all)
