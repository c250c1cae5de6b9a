# Install layout, relative to CMAKE_INSTALL_PREFIX:
#   <manifest installpath>                 the bundle (bin/linux64/connector_plugins/...)
#   lib/                                   the libraries the bundle and a host link, and the
#                                          Declarative Services bundle when built in-tree
#   include/                               the public headers a host compiles against
#   lib/cmake/connector_json_activator/    the package configuration for find_package
include(CMakePackageConfigHelpers)

# Everything below is one install component, so that a host can take just this package:
#   cmake --install <build> --component connector_json_activator
set(QZ_ACTIVATOR_COMPONENT connector_json_activator)

install(TARGETS qzconnectorjsonactivator
  LIBRARY DESTINATION ${QZ_ACTIVATOR_INSTALLDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})

# Libraries built in this tree (not those found on the system). Each gets an $ORIGIN run path so
# the installed tree works wherever it is copied.
set(_qz_libraries)
set(_qz_imported)
foreach(lib CppMicroServices usServiceComponent DeclarativeServices qzcppmicroservices
            qzconnectorjsonimpl qzconnectorframeworkapi qzfoundation_log)
  if(NOT TARGET ${lib})
    continue()
  endif()
  get_target_property(_qz_is_imported ${lib} IMPORTED)
  if(_qz_is_imported)
    continue()
  endif()
  list(APPEND _qz_libraries ${lib})
  get_target_property(_qz_name ${lib} OUTPUT_NAME)
  if(NOT _qz_name)
    set(_qz_name ${lib})
  endif()
  string(APPEND _qz_imported
    "_qz_import_library(${lib} \"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/"
    "${CMAKE_SHARED_LIBRARY_PREFIX}${_qz_name}${CMAKE_SHARED_LIBRARY_SUFFIX}\")\n")
endforeach()
set_target_properties(${_qz_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS ${_qz_libraries}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})

set(_qz_header_roots
  connector_contracts/include
  platform/json/include
  platform/connector/include
  platform/framework/include
  platform/logger/include)
if(TARGET CppMicroServices)
  get_target_property(_qz_is_imported CppMicroServices IMPORTED)
  if(NOT _qz_is_imported)
    list(APPEND _qz_header_roots microservices/include microservices/servicecomponent/include)
  endif()
endif()
foreach(root IN LISTS _qz_header_roots)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${root})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${root}/
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
      FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  endif()
endforeach()

set(QZ_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/connector_json_activator)
set(QZ_ACTIVATOR_IMPORTED_LIBRARIES "${_qz_imported}")
set(QZ_ACTIVATOR_PRESENT "${_qz_libraries}")
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/connector_json_activatorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfig.cmake
  INSTALL_DESTINATION ${QZ_PACKAGE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QZ_ACTIVATOR_INSTALLPATH)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfigVersion.cmake
  DESTINATION ${QZ_PACKAGE_DIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
