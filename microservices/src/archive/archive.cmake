# Bundle archive reading: included by microservices/CMakeLists.txt once CppMicroServices exists.
find_package(ZLIB REQUIRED)

set(QZ_ARCHIVE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/BundleArchive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ByteSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ElfSection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ManifestParser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ZipReader.cpp)
target_sources(CppMicroServices PRIVATE ${QZ_ARCHIVE_SOURCES})
target_include_directories(CppMicroServices PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(CppMicroServices PRIVATE ZLIB::ZLIB Poco::JSON Poco::Foundation)

if(QZ_BUILD_TESTS)
  include(BundleResources)
  # A library that is nothing but a carrier of an embedded archive.
  add_library(qz_archive_testbundle SHARED ${CMAKE_CURRENT_LIST_DIR}/test/carrier.cpp)
  target_link_libraries(qz_archive_testbundle PRIVATE qz_project_options)
  set_target_properties(qz_archive_testbundle PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/test_bundles)
  qz_embed_bundle_resources(qz_archive_testbundle
    SYMBOLIC_NAME archive_test_bundle
    FILES ${CMAKE_CURRENT_LIST_DIR}/test/manifest.json)

  add_library(qz_archive_plainlib SHARED ${CMAKE_CURRENT_LIST_DIR}/test/carrier.cpp)
  target_link_libraries(qz_archive_plainlib PRIVATE qz_project_options)
  set_target_properties(qz_archive_plainlib PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib/test_bundles)

  # libzip stands for "any standard ZIP reader" in the tests.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QZ_ARCHIVE_LIBZIP REQUIRED IMPORTED_TARGET libzip)

  # The reader's sources are compiled in again: the library keeps them hidden.
  qz_add_test(bundle_archive_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/BundleArchive_test.cpp ${QZ_ARCHIVE_SOURCES}
    LIBS CppMicroServices qz_zipwriter qztesting ZLIB::ZLIB Poco::JSON Poco::Foundation
         PkgConfig::QZ_ARCHIVE_LIBZIP)
  target_include_directories(bundle_archive_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(bundle_archive_test qz_archive_testbundle qz_archive_plainlib)
  target_compile_definitions(bundle_archive_test PRIVATE
    QZ_TEST_BUNDLE="$<TARGET_FILE:qz_archive_testbundle>"
    QZ_PLAIN_LIBRARY="$<TARGET_FILE:qz_archive_plainlib>"
    QZ_TEST_MANIFEST="${CMAKE_CURRENT_LIST_DIR}/test/manifest.json")
endif()
