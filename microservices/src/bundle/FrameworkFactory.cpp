/*
 * Builds a framework by creating a core context, then its system bundle, then a Framework handle
 * on that bundle.
 */
#include "cppmicroservices/FrameworkFactory.h"

#include <memory>

#include "CoreContext.h"
#include "cppmicroservices/Framework.h"
#include "util/HandleAccess.h"

namespace cppmicroservices {

Framework FrameworkFactory::NewFramework(const FrameworkConfiguration& configuration,
                                         std::ostream* logger) {
  auto core = std::make_shared<detail::CoreContext>(configuration, logger);
  // Must run before the next line, which wraps core->systemBundle and throws for an empty bundle.
  core->CreateSystemBundle();
  return Framework(detail::HandleAccess::MakeBundle(core, core->systemBundle));
}

Framework FrameworkFactory::NewFramework() {
  return NewFramework(FrameworkConfiguration());
}

}  // namespace cppmicroservices
