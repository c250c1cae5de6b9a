/*
 * Wraps a Bundle handle that must refer to the bundle with id 0, and forwards Init and WaitForStop
 * to its core context once the handle is known not to be empty.
 */
#include "cppmicroservices/Framework.h"

#include <stdexcept>

#include "BundlePrivate.h"
#include "CoreContext.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

Framework::Framework(Bundle b) : Bundle(std::move(b)) {
  // The null test comes first because an empty Bundle has no id to read.
  if (!d || d->id != 0) {
    throw std::logic_error("Bundle is not the system bundle");
  }
}
Framework::Framework(const Framework& fw) = default;
Framework::Framework(Framework&& fw) noexcept = default;
Framework& Framework::operator=(const Framework& fw) = default;
Framework& Framework::operator=(Framework&& fw) noexcept = default;
Framework::~Framework() = default;

void Framework::Init() {
  if (!d) {
    throw std::invalid_argument("invalid bundle");
  }
  c->Init();
}

FrameworkEvent Framework::WaitForStop(const std::chrono::milliseconds& timeout) {
  if (!d) {
    throw std::invalid_argument("invalid bundle");
  }
  return c->WaitForStop(timeout);
}

}  // namespace cppmicroservices
