qz_add_bench(bench_framework SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_framework.cpp
  LIBS CppMicroServices)

# A bundle of about 50 KB to install; the bench makes a 64 MiB copy of it at run time. Generated,
# as it is nothing but a manifest and some read-only bytes.
set(_qz_bench_bundle_dir ${CMAKE_CURRENT_BINARY_DIR}/bench_install_bundle)
file(CONFIGURE OUTPUT ${_qz_bench_bundle_dir}/manifest.json CONTENT [=[{
  "bundle.symbolic_name": "bench_install_bundle",
  "bundle.activator": false
}
]=])
file(CONFIGURE OUTPUT ${_qz_bench_bundle_dir}/ballast.cpp CONTENT [=[
// Read-only bytes standing for a small bundle's code and data.
extern "C" __attribute__((visibility("default"))) const unsigned char qz_bench_ballast[40000] = {1};
]=])
include(BundleResources)
add_library(qz_bench_install_bundle SHARED ${_qz_bench_bundle_dir}/ballast.cpp)
target_link_libraries(qz_bench_install_bundle PRIVATE qz_project_options)
set_target_properties(qz_bench_install_bundle PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench/bundles)
qz_embed_bundle_resources(qz_bench_install_bundle
  SYMBOLIC_NAME bench_install_bundle FILES ${_qz_bench_bundle_dir}/manifest.json)
add_dependencies(bench_framework qz_bench_install_bundle)
target_compile_definitions(bench_framework PRIVATE
  QZ_BENCH_INSTALL_BUNDLE="$<TARGET_FILE:qz_bench_install_bundle>")
