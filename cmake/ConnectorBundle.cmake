# Making a bundle from its manifest, in this project or in one of its own that found the
# installed package (find_package(connector_json_activator CONFIG) includes this file).
#
# qz_add_bundle(<target> SYMBOLIC_NAME <bsn> MANIFEST <manifest.json> SOURCES <sources...>
#               [HEADERS <headers...>] [OUTPUT_NAME <name>] [NO_CHECK])
#   A shared library <target> that is a bundle: links the framework (the target
#   connector_json_activator::framework, whichever framework the package was built with) and the
#   connector's contract headers, embeds the manifest (qz_embed_bundle_resources), generates its
#   entry points from the manifest (qz_generate_bundle_entry, which includes HEADERS, the headers
#   that declare the implementation classes) and checks the linked library with the bundle
#   checker (qz_check_bundle) unless NO_CHECK is given.
#
# qz_generate_bundle_entry(<target> MANIFEST <manifest.json> [HEADERS <headers...>])
#   Adds to <target> a source generated at build time from the manifest: the bundle context
#   setter and each component's factory pair NewInstance_<name>/DeleteInstance_<name> (see
#   GenerateBundleEntry.cmake for what a manifest turns into). Give each header as the
#   generated file should include it ("greeting/GreetingService.h", found through the target's
#   include folders).
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/BundleResources.cmake)

function(qz_generate_bundle_entry target)
  cmake_parse_arguments(ARG "" "MANIFEST" "HEADERS" ${ARGN})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "qz_generate_bundle_entry: no target '${target}'")
  endif()
  if(NOT ARG_MANIFEST)
    message(FATAL_ERROR "qz_generate_bundle_entry(${target}): MANIFEST is not given")
  endif()
  get_filename_component(manifest "${ARG_MANIFEST}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle_entry/BundleEntry.cpp)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GenerateBundleEntry.cmake)
  string(REPLACE ";" "\\;" headers "${ARG_HEADERS}")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest} -DOUTPUT=${output} "-DHEADERS=${headers}"
            -P ${script}
    DEPENDS ${manifest} ${script}
    COMMENT "Generating the entry points of ${target} from its manifest"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# The framework target: this project's own while it is built, the package's when installed.
function(_qz_framework_target out)
  if(TARGET connector_json_activator::framework)
    set(${out} connector_json_activator::framework PARENT_SCOPE)
  elseif(TARGET qzframework)
    set(${out} qzframework PARENT_SCOPE)
  else()
    message(FATAL_ERROR "no framework target: find_package(connector_json_activator CONFIG) first")
  endif()
endfunction()

function(qz_add_bundle target)
  cmake_parse_arguments(ARG "NO_CHECK" "SYMBOLIC_NAME;MANIFEST;OUTPUT_NAME" "SOURCES;HEADERS"
                        ${ARGN})
  foreach(required SYMBOLIC_NAME MANIFEST SOURCES)
    if(NOT ARG_${required})
      message(FATAL_ERROR "qz_add_bundle(${target}): ${required} is not given")
    endif()
  endforeach()
  _qz_framework_target(framework)
  if(TARGET connector_json_activator::contracts)
    set(contracts connector_json_activator::contracts)
  else()
    set(contracts qzconnectorcontracts)
  endif()
  add_library(${target} SHARED ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${framework} ${contracts})
  if(ARG_OUTPUT_NAME)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  endif()
  qz_embed_bundle_resources(${target} SYMBOLIC_NAME ${ARG_SYMBOLIC_NAME} FILES ${ARG_MANIFEST})
  qz_generate_bundle_entry(${target} MANIFEST ${ARG_MANIFEST} HEADERS ${ARG_HEADERS})
  if(NOT ARG_NO_CHECK)
    qz_check_bundle(${target})
  endif()
endfunction()
