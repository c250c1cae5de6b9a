# cmake -DBUILD_DIR=<project build> -DWORK_DIR=<scratch> -DCONSUMER_DIR=<source> -P InstallConsumer.cmake
# Installs the bundle's package component into a scratch prefix, then configures, builds and runs a
# host project that knows only that prefix.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --component connector_json_activator --prefix ${prefix})
foreach(path
    bin/linux64/connector_plugins/connector/json/libqzconnectorjsonactivator.so
    include/connector/json/JsonSerializer.h
    include/connector/json/JsonSerializerImpl.h
    include/connector_json_activator/cppmicroservices/servicecomponent/ComponentContext.hpp
    lib/cmake/connector_json_activator/connector_json_activatorConfig.cmake)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# The embedded framework keeps to its own folders, clear of a real CppMicroServices' files.
file(GLOB clashing ${prefix}/lib/libCppMicroServices* ${prefix}/lib/libusServiceComponent*
     ${prefix}/lib/libDeclarativeServices* ${prefix}/include/cppmicroservices)
if(clashing)
  message(FATAL_ERROR "installed where a real CppMicroServices installs its own: ${clashing}")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer_host)
