#include "foundation/cppmicroservices/Framework.h"

#include <mutex>
#include <utility>

namespace foundation::cppmicroservices {

namespace {
std::mutex& accessorMutex() {
  static std::mutex m;
  return m;
}
// Guarded by accessorMutex(). Function-local so it is usable during static initialisation.
std::shared_ptr<::cppmicroservices::Framework>& current() {
  static std::shared_ptr<::cppmicroservices::Framework> framework;
  return framework;
}
}  // namespace

std::shared_ptr<::cppmicroservices::Framework> getFramework() {
  std::lock_guard<std::mutex> hold(accessorMutex());
  return current();
}

void setFramework(std::shared_ptr<::cppmicroservices::Framework> framework) {
  std::shared_ptr<::cppmicroservices::Framework> previous;
  {
    std::lock_guard<std::mutex> hold(accessorMutex());
    previous = std::exchange(current(), std::move(framework));
  }
  // The previous framework may be released here, outside the lock.
}

void clearFramework() {
  setFramework(nullptr);
}

}  // namespace foundation::cppmicroservices
