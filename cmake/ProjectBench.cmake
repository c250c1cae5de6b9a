# qz_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
# A Google Benchmark program under verification/bench/; `make bench` runs every one of them.
find_package(benchmark REQUIRED)

function(qz_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qz_project_options qz_bench_ratio benchmark::benchmark
                                        ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()
