# qz_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# Builds a GoogleTest program and registers its cases with CTest. The cases are discovered
# when ctest runs, not at build time, which keeps builds fast on small machines.
include(GoogleTest)
find_package(GTest REQUIRED)

# Under AddressSanitizer, the leak checker's tracking of dynamically allocated thread-local
# storage (bundles loaded with dlopen that have thread_local variables) misreads glibc 2.36's
# blocks with GCC 12's runtime: now and then it takes the bytes before a block for its size and
# crashes scanning gigabytes ("Tracer caught signal 11", "DTLS ... at 0x...-0x1000..."),
# depending on nothing more than heap layout. Tests and the programs they start run without that
# tracking; the leak check itself stays on.
set(_qz_test_environment)
if(QZ_SANITIZE MATCHES "address")
  set(_qz_test_environment ENVIRONMENT_MODIFICATION
      "ASAN_OPTIONS=string_append::intercept_tls_get_addr=0")
endif()

function(qz_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qz_project_options GTest::gmock GTest::gtest_main ${ARG_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${ARG_LABELS}" ${_qz_test_environment})
endfunction()
