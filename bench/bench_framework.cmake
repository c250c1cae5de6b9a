qz_add_bench(bench_framework SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_framework.cpp
  LIBS CppMicroServices)
