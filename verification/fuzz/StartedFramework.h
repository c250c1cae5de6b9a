#pragma once
// The one started framework a fuzz target's inputs share: started at the first call and kept for
// the process, because starting one per input would dominate the run. Not thread-safe beyond
// the first call's static initialisation; libFuzzer calls from one thread.
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkFactory.h>

namespace qz::fuzz {

inline cppmicroservices::Framework& startedFramework() {
  static cppmicroservices::Framework instance = [] {
    cppmicroservices::Framework f = cppmicroservices::FrameworkFactory().NewFramework();
    f.Start();
    return f;
  }();
  return instance;
}

}  // namespace qz::fuzz
