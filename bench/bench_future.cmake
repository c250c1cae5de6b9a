qz_add_bench(bench_future
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_future.cpp
  LIBS qzconnectorcontracts)
