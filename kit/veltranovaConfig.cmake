# The CMake package of the veltranova kit: find_package(veltranova) gives the
# imported target veltranova::veltranova (the DLL, its import library for
# the toolchain in use, and the header's folder) and these variables:
#   veltranova_INCLUDE_DIR  the folder of veltranova.h
#   veltranova_DLL          bin/veltranova.dll, to ship beside your program
#   veltranova_DEF          lib/veltranova.def, every name and ordinal
# The DLL is 32-bit: a 64-bit toolchain does not find the package (the
# version file refuses it).
get_filename_component(_vn_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

set(veltranova_INCLUDE_DIR "${_vn_prefix}/include")
set(veltranova_DLL "${_vn_prefix}/bin/veltranova.dll")
set(veltranova_DEF "${_vn_prefix}/lib/veltranova.def")
if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_vn_implib "${_vn_prefix}/lib/veltranova.lib")
else()
  set(_vn_implib "${_vn_prefix}/lib/libveltranova.dll.a")
endif()

foreach(_vn_file IN ITEMS "${veltranova_INCLUDE_DIR}/veltranova.h" "${veltranova_DLL}" "${_vn_implib}")
  if(NOT EXISTS "${_vn_file}")
    set(veltranova_FOUND FALSE)
    set(veltranova_NOT_FOUND_MESSAGE "the kit in ${_vn_prefix} lacks ${_vn_file}")
    return()
  endif()
endforeach()

if(NOT TARGET veltranova::veltranova)
  add_library(veltranova::veltranova SHARED IMPORTED)
  set_target_properties(veltranova::veltranova PROPERTIES
    IMPORTED_LOCATION "${veltranova_DLL}"
    IMPORTED_IMPLIB "${_vn_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${veltranova_INCLUDE_DIR}")
endif()
unset(_vn_implib)
unset(_vn_file)
unset(_vn_prefix)
