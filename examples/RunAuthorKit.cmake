# cmake -DBUILD_DIR=<project build> -DWORK_DIR=<scratch> -DSOURCE_DIR=<author-kit folder> -P RunAuthorKit.cmake
# What a bundle author does with the installed package alone: installs the project's build into
# a scratch prefix, builds the author-kit bundle against it (entry points generated, the bundle
# checked at build time), and converts messages.jsonl through the installed host, whose default
# plug-in folder brings the JSON bundle. Also holds the install to the shape that lets it share
# a prefix with a real CppMicroServices.
foreach(var BUILD_DIR WORK_DIR SOURCE_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(path bin/connector-json-host bin/qz-bundle-check
    libexec/connector_json_activator/qz_zipbundle
    lib/cmake/connector_json_activator/ConnectorBundle.cmake
    share/doc/connector_json_activator/LICENSE)
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
# Every linked library carries its version in its soname.
file(GLOB unversioned ${prefix}/lib/libqz*.so)
foreach(link IN LISTS unversioned)
  file(GLOB versioned ${link}.*)
  if(NOT versioned)
    message(FATAL_ERROR "no SOVERSION: ${link}")
  endif()
endforeach()

run(configured ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix})
run(built ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
if(NOT built MATCHES "Checking bundle weather_bundle")
  message(FATAL_ERROR "the bundle was not checked at build time:\n${built}")
endif()

run(converted ${prefix}/bin/connector-json-host --plugins ${WORK_DIR}/build/plugins
    convert --list-after ${SOURCE_DIR}/messages.jsonl)
foreach(expected
    "line 1: activated example::weather::WeatherService (bundle com_example_weather)"
    "line 2: weather/forecast -> example::weather::Forecast"
    "example::weather::WeatherService (bundle com_example_weather): active")
  string(FIND "${converted}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing \"${expected}\" in:\n${converted}")
  endif()
endforeach()
message(STATUS "${converted}")
