#pragma once
// Listener callback types. Listeners are called synchronously on the thread that caused the
// event, with no framework lock held; they may call back into the framework. An exception
// leaving a listener is caught and reported as a FRAMEWORK_ERROR event.

#include <functional>

#include "cppmicroservices/FrameworkExport.h"
#include "cppmicroservices/GlobalConfig.h"

namespace cppmicroservices {

class BundleEvent;
class FrameworkEvent;
class ServiceEvent;

using ServiceListener = std::function<void(const ServiceEvent&)>;
using BundleListener = std::function<void(const BundleEvent&)>;
using FrameworkListener = std::function<void(const FrameworkEvent&)>;

}  // namespace cppmicroservices
