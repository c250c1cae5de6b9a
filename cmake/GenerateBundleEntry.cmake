# Run by qz_generate_bundle_entry at build time:
#   cmake -DMANIFEST=<manifest.json> -DOUTPUT=<file.cpp> -DHEADERS=<h1;h2> -P GenerateBundleEntry.cmake
#
# Writes the entry points through which the Declarative Services runtime enters a bundle, from
# the manifest alone, so that they cannot drift from it:
# - the bundle context setter (CPPMICROSERVICES_INITIALIZE_BUNDLE, named by US_BUNDLE_NAME);
# - per component, extern "C" NewInstance_<name>/DeleteInstance_<name>, <name> being the
#   component's "name" or else its "implementation-class", "::" written as "_", creating a
#   ComponentInstanceImpl that offers the component under its service interfaces.
# With "inject-references": true, each static reference becomes a constructor argument, in the
# manifest's order (std::shared_ptr<I>, or std::vector<std::shared_ptr<I>> for a multiple
# cardinality), and each dynamic one is bound through Bind<Name>/Unbind<Name> of the
# implementation class. Without it the class is default-constructed and finds its services
# through its component context, as the runtime leaves it to.
# The output is rewritten only when its text changes, so an unchanged manifest rebuilds nothing.
cmake_minimum_required(VERSION 3.20)

foreach(var MANIFEST OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "GenerateBundleEntry.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${MANIFEST}" manifest)
string(JSON components ERROR_VARIABLE error GET "${manifest}" scr components)
if(error)
  message(FATAL_ERROR "${MANIFEST}: no scr.components array: ${error}")
endif()
string(JSON count LENGTH "${components}")

# A JSON member as a CMake value, or `default` when it is absent.
function(member out json default)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    set(value "${default}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(known_headers
  "connector::common::DeferredService=connector/common/DeferredService.h"
  "connector::json::JsonSerializer=connector/json/JsonSerializer.h")
set(includes)
# Each interface's contract header, when it is one of the connector's own.
macro(include_for interface)
  foreach(pair IN LISTS known_headers)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 known)
    list(GET pair 1 header)
    if("${interface}" STREQUAL known)
      list(APPEND includes "${header}")
    endif()
  endforeach()
endmacro()

set(body)
math(EXPR last "${count} - 1")
if(count GREATER 0)
  foreach(i RANGE ${last})
    string(JSON component GET "${components}" ${i})
    member(class "${component}" "" implementation-class)
    if(class STREQUAL "")
      message(FATAL_ERROR "${MANIFEST}: component ${i} has no implementation-class")
    endif()
    member(name "${component}" "${class}" name)
    string(REPLACE "::" "_" suffix "${name}")
    if(NOT suffix MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${MANIFEST}: component name '${name}' does not make a C symbol")
    endif()

    set(interfaces)
    member(offered "${component}" "" service interfaces)
    if(NOT offered STREQUAL "")
      string(JSON n LENGTH "${offered}")
      math(EXPR n_last "${n} - 1")
      if(n GREATER 0)
        foreach(j RANGE ${n_last})
          string(JSON interface GET "${offered}" ${j})
          list(APPEND interfaces "${interface}")
          include_for("${interface}")
        endforeach()
      endif()
    endif()
    list(JOIN interfaces ", " interface_list)

    member(inject "${component}" "OFF" inject-references)
    set(ctor_types)
    set(ctor_names)
    set(binders)
    member(references "${component}" "" references)
    if(inject AND NOT references STREQUAL "")
      string(JSON n LENGTH "${references}")
      math(EXPR n_last "${n} - 1")
      if(n GREATER 0)
        foreach(j RANGE ${n_last})
          string(JSON reference GET "${references}" ${j})
          member(ref_name "${reference}" "" name)
          member(ref_interface "${reference}" "" interface)
          member(cardinality "${reference}" "1..1" cardinality)
          member(policy "${reference}" "static" policy)
          include_for("${ref_interface}")
          if(policy STREQUAL "dynamic")
            string(APPEND binders
              "      std::make_shared<scd::DynamicBinder<${class}, ${ref_interface}>>(\n"
              "          \"${ref_name}\", &${class}::Bind${ref_name}, &${class}::Unbind${ref_name}),\n")
          else()
            if(cardinality MATCHES "\\.\\.n$")
              list(APPEND ctor_types "std::vector<std::shared_ptr<${ref_interface}>>")
            else()
              list(APPEND ctor_types "std::shared_ptr<${ref_interface}>")
            endif()
            list(APPEND ctor_names "\"${ref_name}\"")
          endif()
        endforeach()
      endif()
    endif()
    list(LENGTH ctor_names ctor_count)
    set(args "std::tuple<${interface_list}>")
    foreach(type IN LISTS ctor_types)
      string(APPEND args ",\n                                      ${type}")
    endforeach()
    list(JOIN ctor_names ", " names)
    set(create "new (std::nothrow) Instance_${suffix}(\n      std::array<std::string, ${ctor_count}>{${names}}")
    if(binders)
      string(APPEND create ",\n      std::vector<std::shared_ptr<scd::Binder<${class}>>>{\n${binders}      }")
    endif()
    string(APPEND body
      "using Instance_${suffix} = scd::ComponentInstanceImpl<${class}, ${args}>;\n\n"
      "extern \"C\" US_ABI_EXPORT scd::ComponentInstance* NewInstance_${suffix}() {\n"
      "  return ${create});\n"
      "}\n\n"
      "extern \"C\" US_ABI_EXPORT void DeleteInstance_${suffix}(scd::ComponentInstance* instance) {\n"
      "  delete instance;\n"
      "}\n\n")
  endforeach()
endif()

list(APPEND includes ${HEADERS})
list(REMOVE_DUPLICATES includes)
set(include_lines)
foreach(header IN LISTS includes)
  string(APPEND include_lines "#include \"${header}\"\n")
endforeach()

set(text
"// Generated from ${MANIFEST} by GenerateBundleEntry.cmake; edit the manifest, not this file.
#include <array>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/GlobalConfig.h>
#include <cppmicroservices/servicecomponent/detail/Binders.hpp>
#include <cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp>

${include_lines}
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace scd = cppmicroservices::service::component::detail;

${body}")

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
