# bench_startup: a host with hundreds of generated bundles, deferred and eager (startup/).
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/startup)
qz_add_bench(bench_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_startup.cpp
  LIBS qzconnectorjsonimpl qzconnectorframeworkapi)
# As in connector-json-host: the platform libraries belong to the process and outlive the bundles
# that this program loads in-process; it calls none of their functions.
target_link_options(bench_startup PRIVATE "LINKER:--no-as-needed")
target_link_libraries(bench_startup PRIVATE CppMicroServices qzcppmicroservices qzfoundation_log
  qzconnectorcontracts Poco::JSON Poco::Foundation)
target_compile_definitions(bench_startup PRIVATE
  QZ_STARTUP_DIR="${QZ_STARTUP_DIR}"
  QZ_STARTUP_BUNDLES=${QZ_STARTUP_BUNDLES}
  QZ_STARTUP_HOST="$<TARGET_FILE:connector-json-host>"
  QZ_STARTUP_DECLARATIVE_SERVICES="$<TARGET_FILE:DeclarativeServices>")
add_dependencies(bench_startup qzstartup_bundles connector-json-host)
