# cmake -DSOURCE=<brokenbundle> -DBINARY=<scratch> -DQZ_CMAKE_DIR=<cmake> -DQZ_BUNDLE_CHECK=<program>
#   -DQZ_ZIPBUNDLE=<program> -P BrokenBundleBuild.cmake
# Configures and builds the broken bundle project and passes when, and only when, its build
# fails with the checker's line naming the renamed factory.
file(REMOVE_RECURSE ${BINARY})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DQZ_CMAKE_DIR=${QZ_CMAKE_DIR}
          -DQZ_BUNDLE_CHECK=${QZ_BUNDLE_CHECK} -DQZ_ZIPBUNDLE=${QZ_ZIPBUNDLE}
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring the broken bundle project failed:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY}
  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "component broken::Greeter: the factory NewInstance_broken_Greeter is not exported")
if(built EQUAL 0)
  message(FATAL_ERROR "the broken bundle built although its factory is renamed:\n${out}${err}")
endif()
string(FIND "${out}${err}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the build failed, but without \"${expected}\":\n${out}${err}")
endif()
if(EXISTS ${BINARY}/libbroken.so)
  message(FATAL_ERROR "the library that failed its check is still there")
endif()
message(STATUS "the broken bundle's build failed with: ${expected}")
