# Run by qz_check_bundle after a bundle is linked: cmake -DCHECKER=<program> -DLIBRARY=<file> -P
# CheckBundle.cmake. Quiet when the bundle is clean; otherwise the checker's lines go to the
# build's output as they are. A failed check removes the library, so that the next build links
# and checks it again instead of taking it for up to date.
execute_process(COMMAND ${CHECKER} ${LIBRARY}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  string(STRIP "${out}${err}" lines)
  message("${lines}")
  file(REMOVE ${LIBRARY})
  message(FATAL_ERROR "bundle check failed for ${LIBRARY}")
endif()
