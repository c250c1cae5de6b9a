qz_add_bench(bench_json SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_json.cpp
  LIBS qzconnectorjsonimpl Poco::JSON Poco::Foundation Threads::Threads)
