# Compiler settings shared by every target of the project.

option(QZ_WERROR "Treat compiler warnings as errors" OFF)
set(QZ_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined | thread | empty")

set(QZ_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual)
if(QZ_WERROR)
  list(APPEND QZ_WARNING_FLAGS -Werror)
endif()

# Every project target links this; third-party headers are included as SYSTEM so their
# warnings do not count against ours.
add_library(qz_project_options INTERFACE)
target_compile_options(qz_project_options INTERFACE ${QZ_WARNING_FLAGS})
target_compile_features(qz_project_options INTERFACE cxx_std_${CMAKE_CXX_STANDARD})

if(QZ_SANITIZE)
  set(_qz_san_flags -fsanitize=${QZ_SANITIZE} -fno-omit-frame-pointer -g)
  if(QZ_SANITIZE MATCHES "undefined")
    list(APPEND _qz_san_flags -fno-sanitize-recover=undefined)
  endif()
  # GCC's flow analysis reports false "maybe uninitialized" warnings in instrumented code (the
  # standard library's regex among others); the plain build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND _qz_san_flags -Wno-maybe-uninitialized)
  endif()
  # Applied globally so that every object, test and bundle shares one runtime.
  add_compile_options(${_qz_san_flags})
  add_link_options(-fsanitize=${QZ_SANITIZE})
endif()

# Shared libraries hide everything that is not exported on purpose.
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
