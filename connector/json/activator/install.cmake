# Install layout, relative to CMAKE_INSTALL_PREFIX:
#   <manifest installpath>                 the bundle (bin/linux64/connector_plugins/...)
#   lib/                                   the libraries the bundle and a host link
#   lib/connector_json_activator/          the embedded framework, its component types and the
#                                          Declarative Services bundle, when built in-tree
#   include/                               the public headers a host compiles against
#   include/connector_json_activator/      the embedded framework's headers
#   lib/cmake/connector_json_activator/    the package configuration for find_package and the
#                                          CMake functions that make a bundle
# The embedded framework keeps folders of its own: it has the real CppMicroServices' file names
# and headers, and a prefix shared with the real one (/usr/local) must keep both intact.
include(CMakePackageConfigHelpers)

# Everything below is one install component, so that a host can take just this package:
#   cmake --install <build> --component connector_json_activator
set(QZ_ACTIVATOR_COMPONENT connector_json_activator)
set(QZ_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/connector_json_activator)

# The libraries a host links, and the framework when it is built here rather than found.
set(_qz_libraries qzconnectorcontracts qzframework qzconnectorjsonimpl qzconnectorframeworkapi
                  qzfoundation_log qzcppmicroservices)
set(_qz_header_roots connector_contracts platform/json platform/connector platform/framework
                     platform/logger)
set(_qz_framework_libraries)
if(NOT USE_SYSTEM_CPPMICROSERVICES)
  set(_qz_framework_libraries CppMicroServices usServiceComponent DeclarativeServices)
endif()
# Named in the configuration only when the runtime is in the package.
set(QZ_DECLARATIVE_SERVICES_INSTALLPATH
  ${QZ_PRIVATE_LIBDIR}/${CMAKE_SHARED_LIBRARY_PREFIX}DeclarativeServices${CMAKE_SHARED_LIBRARY_SUFFIX})
# Each gets an $ORIGIN run path so the installed tree works wherever it is copied.
file(RELATIVE_PATH _qz_lib_to_private "/_/${CMAKE_INSTALL_LIBDIR}" "/_/${QZ_PRIVATE_LIBDIR}")
set_target_properties(qzconnectorjsonimpl qzconnectorframeworkapi qzfoundation_log
  qzcppmicroservices PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/${_qz_lib_to_private}")
if(_qz_framework_libraries)
  set_target_properties(${_qz_framework_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
# Linked libraries carry their version in their sonames. The bundles (this one, the runtime) are
# loaded by path and get none: the symlinks would make a plug-in folder show each bundle thrice.
set_target_properties(qzconnectorjsonimpl qzconnectorframeworkapi qzfoundation_log
  qzcppmicroservices PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT USE_SYSTEM_CPPMICROSERVICES)
  set_target_properties(usServiceComponent PROPERTIES VERSION 3.8.12 SOVERSION 3)
endif()
set_target_properties(qzconnectorcontracts PROPERTIES EXPORT_NAME contracts)
set_target_properties(qzframework PROPERTIES EXPORT_NAME framework)
set_target_properties(qzconnectorjsonactivator PROPERTIES EXPORT_NAME bundle)
foreach(lib IN LISTS _qz_libraries)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
foreach(lib IN LISTS _qz_framework_libraries)
  target_include_directories(${lib} INTERFACE $<INSTALL_INTERFACE:${QZ_PRIVATE_INCLUDEDIR}>)
endforeach()

install(TARGETS qzconnectorjsonactivator EXPORT connector_json_activator
  LIBRARY DESTINATION ${QZ_ACTIVATOR_INSTALLDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
install(TARGETS ${_qz_libraries} EXPORT connector_json_activator
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
if(_qz_framework_libraries)
  install(TARGETS ${_qz_framework_libraries} EXPORT connector_json_activator
    LIBRARY DESTINATION ${QZ_PRIVATE_LIBDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
  foreach(root microservices microservices/servicecomponent)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${root}/include/
      DESTINATION ${QZ_PRIVATE_INCLUDEDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
      FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  endforeach()
endif()
# The packer and the checker are installed with the package by cmake/Packaging.cmake, once
# the folders that make them are read.
install(EXPORT connector_json_activator
  NAMESPACE connector_json_activator::
  FILE connector_json_activatorTargets.cmake
  DESTINATION ${QZ_PACKAGE_DIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})

foreach(root IN LISTS _qz_header_roots)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${root}/include/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT}
    FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
endforeach()

set(QZ_ZIPBUNDLE_INSTALLPATH ${QZ_PRIVATE_LIBEXECDIR}/qz_zipbundle)
set(QZ_BUNDLE_CHECK_INSTALLPATH ${CMAKE_INSTALL_BINDIR}/qz-bundle-check)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/connector_json_activatorConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfig.cmake
  INSTALL_DESTINATION ${QZ_PACKAGE_DIR}
  PATH_VARS QZ_ACTIVATOR_INSTALLPATH QZ_DECLARATIVE_SERVICES_INSTALLPATH
    QZ_ZIPBUNDLE_INSTALLPATH QZ_BUNDLE_CHECK_INSTALLPATH)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/connector_json_activatorConfigVersion.cmake
  DESTINATION ${QZ_PACKAGE_DIR} COMPONENT ${QZ_ACTIVATOR_COMPONENT})
