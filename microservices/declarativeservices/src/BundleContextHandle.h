#pragma once

// The framework's opaque record behind a BundleContext, as bundle libraries receive it through
// their _us_set_bundle_context_instance_<name> export. Never throws.

#include "cppmicroservices/BundleContext.h"

namespace cppmicroservices::scrimpl {

// Identity of the record behind `context` (nullptr for an invalid context).
const void* BundleContextHandle(const cppmicroservices::BundleContext& context) noexcept;

// Calls a bundle's setter export `setter` with the record behind `context`.
void SetBundleContextHandle(void* setter, const cppmicroservices::BundleContext& context) noexcept;

}  // namespace cppmicroservices::scrimpl
