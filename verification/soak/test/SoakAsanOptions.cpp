// AddressSanitizer's defaults for the soak, linked into soak_test only when it is built with
// -DQZ_SANITIZE=address,...; ASAN_OPTIONS from the environment still wins for any option it names.
//
// An hour of bundles loaded and unloaded while four threads convert must fit in 1 GB with the
// sanitizer's own memory included. What the run itself keeps is constant; the runtime's share is
// set here:
// - quarantine_size_mb: freed blocks held back to catch a use after free. The converters free
//   fast enough to fill the default 256 MiB within seconds, and it then stays full; 64 MiB still
//   holds far more than any request's lifetime of frees.
// - thread_local_quarantine_size_kb: each thread's batch before it joins the global quarantine;
//   the framework's and the component runtime's threads each hold one.
// - fast_unwind_on_malloc=0: the stacks kept per allocation and free are walked with the unwind
//   tables. The runtime stores every distinct stack once and for good, and the frame-pointer walk
//   it uses by default reads stack and heap addresses as frames past any frame of a library built
//   without frame pointers (Poco, on every conversion): each such stack is new, and the store
//   grew by about 0.5 MiB/s without bound. Slower allocations, the same findings.
// - malloc_context_size: frames kept per allocation and free; 12 still reach from the allocation
//   into the bundle's handler and the serializer's call.
// - allocator_release_to_os_interval_ms: hands emptied pages of each size class back, so that RSS
//   follows what is live rather than each class's high-water mark.
// - intercept_tls_get_addr=0: as for every test (cmake/ProjectTesting.cmake); a soak started by
//   hand does not get CTest's environment.
// Exported: the project builds with hidden visibility, and the runtime looks the name up.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "quarantine_size_mb=64:thread_local_quarantine_size_kb=256:fast_unwind_on_malloc=0:"
         "malloc_context_size=12:"
         "allocator_release_to_os_interval_ms=1000:intercept_tls_get_addr=0";
}
