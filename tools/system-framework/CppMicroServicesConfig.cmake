# A minimal CppMicroServices package over a staged copy of the project's own framework build:
# public headers and the three libraries, with the target names of the real package. Used by
# tools/check-system-framework.sh to build the project as it builds against an installed
# CppMicroServices 3, so that nothing outside microservices/ may use the subset's internals.
get_filename_component(_cms_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
foreach(_cms_target CppMicroServices usServiceComponent DeclarativeServices)
  if(NOT TARGET ${_cms_target})
    add_library(${_cms_target} SHARED IMPORTED)
    set_target_properties(${_cms_target} PROPERTIES
      IMPORTED_LOCATION ${_cms_prefix}/lib/lib${_cms_target}.so
      INTERFACE_INCLUDE_DIRECTORIES ${_cms_prefix}/include)
  endif()
endforeach()
set_target_properties(usServiceComponent PROPERTIES INTERFACE_LINK_LIBRARIES CppMicroServices)
