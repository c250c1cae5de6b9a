#pragma once
// Listener callback types. Listeners are called synchronously on the thread that caused the
// event, with no framework lock held; they may call back into the framework. An exception
// leaving a listener is caught and reported as a FRAMEWORK_ERROR event.

#include "cppmicroservices/FrameworkExport.h"
#include "cppmicroservices/GlobalConfig.h"

#include <functional>

namespace cppmicroservices {

class BundleEvent;
class FrameworkEvent;
class ServiceEvent;

using ServiceListener = std::function<void(ServiceEvent const&)>;
using BundleListener = std::function<void(BundleEvent const&)>;
using FrameworkListener = std::function<void(FrameworkEvent const&)>;

}  // namespace cppmicroservices
