# qz_load_component_runtime_dependencies(<target>)
#
# For a program that installs the Declarative Services runtime as a bundle at run time. An
# installed CppMicroServices ships that runtime without a run path, so the dynamic loader cannot
# find the libraries it needs (libusServiceComponent, libusAsyncWorkService) unless the user sets
# LD_LIBRARY_PATH. Linked into the program, they are loaded with it from its own run path, and
# the runtime's needs are then met by their sonames. The program calls none of their functions,
# hence no-as-needed. The in-tree runtime carries its own run path and needs none of this.
function(qz_load_component_runtime_dependencies target)
  if(USE_SYSTEM_CPPMICROSERVICES)
    target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
    target_link_libraries(${target} PRIVATE usServiceComponent usAsyncWorkService)
  endif()
endfunction()
