#pragma once
// Creates framework instances. The configuration becomes the framework properties
// (BundleContext::GetProperty); `logger`, when given, receives diagnostic messages (listener
// and factory failures nobody else heard of).

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/FrameworkConfig.h"

namespace cppmicroservices {

class Framework;

using FrameworkConfiguration = std::unordered_map<std::string, Any>;

class US_Framework_EXPORT FrameworkFactory {
 public:
  Framework NewFramework(const FrameworkConfiguration& configuration,
                         std::ostream* logger = nullptr);
  Framework NewFramework();
};

}  // namespace cppmicroservices
