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
set(QZ_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/connector_json_activator)

# The libraries a host links, and the framework when it is built here rather than found.
set(_qz_libraries qzconnectorcontracts qzconnectorjsonimpl qzconnectorframeworkapi
                  qzfoundation_log qzcppmicroservices)
set(_qz_header_roots connector_contracts platform/json platform/connector platform/framework
                     platform/logger)
if(NOT USE_SYSTEM_CPPMICROSERVICES)
  list(APPEND _qz_libraries CppMicroServices usServiceComponent DeclarativeServices)
  list(APPEND _qz_header_roots microservices microservices/servicecomponent)
endif()
# Named in the configuration only when the runtime is in the package.
set(QZ_DECLARATIVE_SERVICES_INSTALLPATH
  ${CMAKE_INSTALL_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}DeclarativeServices${CMAKE_SHARED_LIBRARY_SUFFIX})
# Each gets an $ORIGIN run path so the installed tree works wherever it is copied.
set_target_properties(${_qz_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(qzconnectorcontracts PROPERTIES EXPORT_NAME contracts)
set_target_properties(qzconnectorjsonactivator PROPERTIES EXPORT_NAME bundle)
foreach(lib IN LISTS _qz_libraries)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS qzconnectorjsonactivator EXPORT connector_json_activator
  LIBRARY DESTINATION ${QZ_ACTIVATOR_INSTALLDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
install(TARGETS ${_qz_libraries} EXPORT connector_json_activator
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
install(EXPORT connector_json_activator
  NAMESPACE connector_json_activator::
  FILE connector_json_activatorTargets.cmake
  DESTINATION ${QZ_PACKAGE_DIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})

foreach(root IN LISTS _qz_header_roots)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${root}/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
endforeach()

configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/connector_json_activatorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfig.cmake
  INSTALL_DESTINATION ${QZ_PACKAGE_DIR}
  PATH_VARS QZ_ACTIVATOR_INSTALLPATH QZ_DECLARATIVE_SERVICES_INSTALLPATH)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfigVersion.cmake
  DESTINATION ${QZ_PACKAGE_DIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
