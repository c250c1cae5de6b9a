# qz_embed_bundle_resources(<target> SYMBOLIC_NAME <bsn> FILES <files...>)
#
# Makes <target> a bundle: packs FILES (normally just manifest.json) into a deterministic ZIP
# archive, "<bsn>/<file name>" for each file in the given order and then the folder entry
# "<bsn>/", and links it into the target as the ELF section ".us_resources", where the
# framework (ours or the real CppMicroServices) finds it. Also defines US_BUNDLE_NAME=<bsn>
# for the target's sources and sets the target property US_BUNDLE_NAME, which the bundle
# initialisation macros and the activator exports rely on.
#
# The archive depends only on the files' bytes and names: fixed time stamps, no extra fields,
# so the same inputs give the same library bytes on every build.
#
# The packer is the target qz_zipbundle (microservices/tools/zipbundle, which the top level adds
# first); a project of its own names the program with -DQZ_ZIPBUNDLE=<path>.
include_guard(GLOBAL)

function(qz_embed_bundle_resources target)
  cmake_parse_arguments(ARG "" "SYMBOLIC_NAME" "FILES" ${ARGN})
  if(NOT TARGET ${target})
    message(FATAL_ERROR "qz_embed_bundle_resources: no target '${target}'")
  endif()
  if(NOT ARG_SYMBOLIC_NAME MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
    # The name becomes part of C symbol names (_us_set_bundle_context_instance_<bsn>).
    message(FATAL_ERROR
      "qz_embed_bundle_resources(${target}): SYMBOLIC_NAME '${ARG_SYMBOLIC_NAME}' must be a C identifier")
  endif()
  if(NOT ARG_FILES)
    message(FATAL_ERROR "qz_embed_bundle_resources(${target}): FILES is empty")
  endif()
  set(files)
  foreach(file IN LISTS ARG_FILES)
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
  endforeach()

  if(TARGET qz_zipbundle)
    set(packer qz_zipbundle)
  elseif(QZ_ZIPBUNDLE)
    set(packer ${QZ_ZIPBUNDLE})
  else()
    message(FATAL_ERROR
      "qz_embed_bundle_resources(${target}): no qz_zipbundle target; set -DQZ_ZIPBUNDLE=<path>")
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_bundle_resources)
  file(MAKE_DIRECTORY ${dir})
  set(zip ${dir}/resources.zip)
  set(obj ${dir}/resources.o)
  add_custom_command(
    OUTPUT ${zip}
    COMMAND ${packer} -o ${zip} ${ARG_SYMBOLIC_NAME} ${files}
    DEPENDS ${packer} ${files}
    COMMENT "Packing bundle resources of ${target}"
    VERBATIM)
  # Run in the archive's folder so the object's contents do not depend on the build path;
  # the linker's _binary_* symbols are stripped, nothing refers to them. llvm-objcopy's
  # --strip-all also drops the non-executable-stack note, without which the final link warns
  # and marks the stack executable.
  add_custom_command(
    OUTPUT ${obj}
    COMMAND ${CMAKE_LINKER} -r --format=binary -z noexecstack -o resources.o resources.zip
    COMMAND ${CMAKE_OBJCOPY}
            --rename-section .data=.us_resources,alloc,load,readonly,data,contents
            --strip-all --keep-section=.note.GNU-stack resources.o
    WORKING_DIRECTORY ${dir}
    DEPENDS ${zip}
    COMMENT "Embedding bundle resources of ${target}"
    VERBATIM)
  set_source_files_properties(${obj} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${obj})
  target_compile_definitions(${target} PRIVATE US_BUNDLE_NAME=${ARG_SYMBOLIC_NAME})
  set_target_properties(${target} PROPERTIES US_BUNDLE_NAME ${ARG_SYMBOLIC_NAME})
endfunction()

# qz_check_bundle(<target>)
#
# Runs the bundle checker (qz-bundle-check, the same check as `connector-json-host check`) on
# <target> right after it is linked, so that a bundle whose manifest and exports disagree
# (a factory renamed, a missing bundle context setter, a DeferredService component that is
# immediate, malformed start triggers) fails its own build with the checker's lines instead of
# failing later, at its first use in a host. A project of its own that has no qz_bundle_check
# target names the program with -DQZ_BUNDLE_CHECK=<path>.
function(qz_check_bundle target)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "qz_check_bundle: no target '${target}'")
  endif()
  if(QZ_BUNDLE_CHECK)
    set(checker ${QZ_BUNDLE_CHECK})
  else()
    set(checker $<TARGET_FILE:qz_bundle_check>)
    add_dependencies(${target} qz_bundle_check)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DCHECKER=${checker} -DLIBRARY=$<TARGET_FILE:${target}>
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CheckBundle.cmake
    COMMENT "Checking bundle ${target}"
    VERBATIM)
endfunction()
