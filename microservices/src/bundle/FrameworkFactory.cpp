#include "cppmicroservices/FrameworkFactory.h"

#include "cppmicroservices/Framework.h"

#include "CoreContext.h"
#include "util/HandleAccess.h"

#include <memory>

namespace cppmicroservices {

Framework FrameworkFactory::NewFramework(FrameworkConfiguration const& configuration,
                                         std::ostream* logger) {
  auto core = std::make_shared<detail::CoreContext>(configuration, logger);
  core->CreateSystemBundle();
  return Framework(detail::HandleAccess::MakeBundle(core, core->systemBundle));
}

Framework FrameworkFactory::NewFramework() {
  return NewFramework(FrameworkConfiguration());
}

}  // namespace cppmicroservices
