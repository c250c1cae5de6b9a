# The Debian package of an install: `cpack --config <build>/CPackConfig.cmake -G DEB`, or
# `cmake --build <build> --target package`. It holds what `cmake --install` puts under the
# prefix, /usr unless CPACK_PACKAGING_INSTALL_PREFIX says otherwise; the run paths are relative
# to each file, so the package works wherever it is unpacked.

# The author's kit: the packer and the checker the bundle functions run at build time.
install(TARGETS qz_zipbundle RUNTIME DESTINATION ${QZ_PRIVATE_LIBEXECDIR}
  COMPONENT connector_json_activator)
install(TARGETS qz_bundle_check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT connector_json_activator)
install(FILES
  ${PROJECT_SOURCE_DIR}/cmake/BundleResources.cmake
  ${PROJECT_SOURCE_DIR}/cmake/CheckBundle.cmake
  ${PROJECT_SOURCE_DIR}/cmake/ConnectorBundle.cmake
  ${PROJECT_SOURCE_DIR}/cmake/GenerateBundleEntry.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/connector_json_activator COMPONENT connector_json_activator)
# The greeting sample, away from the default plug-in folder so that no other host loads it:
#   connector-json-host --plugins <prefix>/share/connector_json_activator/examples/greeting \
#     convert <prefix>/share/connector_json_activator/examples/greeting/messages.jsonl
if(TARGET greeting_bundle)
  set(_qz_demo_dir ${CMAKE_INSTALL_DATADIR}/connector_json_activator/examples/greeting)
  file(RELATIVE_PATH _qz_demo_to_lib "/_/${_qz_demo_dir}" "/_/${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(greeting_bundle PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_qz_demo_to_lib};$ORIGIN/${_qz_demo_to_lib}/connector_json_activator")
  install(TARGETS greeting_bundle LIBRARY DESTINATION ${_qz_demo_dir} COMPONENT examples)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/greeting/messages.jsonl
    DESTINATION ${_qz_demo_dir} COMPONENT examples)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT connector_json_activator)

set(CPACK_PACKAGE_NAME connector-json-activator)
set(CPACK_PACKAGE_VENDOR "The connector-json-activator authors")
set(CPACK_PACKAGE_CONTACT "The connector-json-activator authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "JSON serialization bundle for the connector, deferring bundles until their messages arrive")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr CACHE STRING "Prefix of the packaged files")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The run-time libraries (Poco, Boost.Log, zlib) from the packaged binaries themselves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package's own libraries are found through run paths, not the system's search path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${CMAKE_BINARY_DIR}/lib ${CMAKE_BINARY_DIR}/plugins)
include(CPack)
