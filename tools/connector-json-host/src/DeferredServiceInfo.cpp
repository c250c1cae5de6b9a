/*
 * Turns the framework's service registry into plain records and prints them as text.
 * DeferredServiceInfo::all() asks the context for the references, passes the valid ones to of(),
 * and sorts what comes back. of() reads a reference's properties and bundle, with
 * declaredTypesOf() unpacking the nested trigger list and libraryLoaded() asking the dynamic
 * loader about the bundle's file. printDeferredServices() works on finished records alone, so it
 * needs no live framework.
 */
#include "DeferredServiceInfo.h"

#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/Constants.h>

#include <dlfcn.h>

#include <algorithm>
#include <ostream>
#include <typeinfo>

#include "DisplayText.h"

namespace connector::host {

namespace {

// The same reading the deferred loader does: anything of an unexpected shape declares nothing.
std::vector<DeclaredType> declaredTypesOf(const cppmicroservices::ServiceReferenceBase& reference) {
  std::vector<DeclaredType> types;
  const cppmicroservices::Any qz = reference.GetProperty("qz");
  if (qz.Type() != typeid(cppmicroservices::AnyMap)) {
    return types;
  }
  // The key is a path through nested maps. With an empty Any as the default, a missing step fails
  // the type check below instead of throwing.
  const cppmicroservices::Any list =
      cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(qz).AtCompoundKey(
          "embeddedConnector.startTriggers.messageTypes", cppmicroservices::Any());
  if (list.Type() != typeid(std::vector<cppmicroservices::Any>)) {
    return types;
  }
  for (const cppmicroservices::Any& element :
       cppmicroservices::ref_any_cast<std::vector<cppmicroservices::Any>>(list)) {
    if (element.Type() == typeid(cppmicroservices::AnyMap)) {
      // A map element pairs message type with C++ type and may hold several entries: {"a": "X",
      // "b": "Y"} yields two declared types.
      for (const auto& [key, value] :
           cppmicroservices::ref_any_cast<cppmicroservices::AnyMap>(element)) {
        types.push_back({key, value.ToStringNoExcept()});
      }
    } else {
      // Any other element is taken as its text, and the empty type name marks it as a plain
      // declaration.
      types.push_back({element.ToStringNoExcept(), {}});
    }
  }
  return types;
}

bool libraryLoaded(const std::string& location) {
  if (location.empty()) {
    return false;
  }
  // RTLD_NOLOAD only looks; the handle it returns holds a reference that must be given back.
  void* handle = dlopen(location.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

}  // namespace

std::string DeclaredType::registeredName() const {
  // A slash marks a name as already complete: "status" becomes "connector/v1/status", while
  // "x/status" stays as it is.
  return messageType.find('/') == std::string::npos ? "connector/v1/" + messageType : messageType;
}

DeferredServiceInfo DeferredServiceInfo::of(
    const cppmicroservices::ServiceReference<connector::common::DeferredService>& reference) {
  DeferredServiceInfo info;
  const cppmicroservices::Any id = reference.GetProperty(cppmicroservices::Constants::SERVICE_ID);
  // any_cast would throw on another type; without a long the id keeps its default 0 and sorts
  // ahead of positive ids.
  if (id.Type() == typeid(long)) {
    info.serviceId = cppmicroservices::any_cast<long>(id);
  }
  const cppmicroservices::Bundle bundle = reference.GetBundle();
  info.bundle = bundle ? bundle.GetSymbolicName() : std::string("(unregistered)");
  info.componentName = reference.GetProperty("component.name").ToStringNoExcept();
  if (info.componentName.empty()) {
    info.componentName = "(no component.name)";
  }
  info.declaredTypes = declaredTypesOf(reference);
  // Either sign is enough. The library test works per bundle, so once the library is loaded, all
  // services of that bundle read as active. The location is asked only of a valid bundle.
  info.active =
      !reference.GetUsingBundles().empty() || (bundle && libraryLoaded(bundle.GetLocation()));
  return info;
}

std::vector<DeferredServiceInfo> DeferredServiceInfo::all(cppmicroservices::BundleContext context) {
  std::vector<DeferredServiceInfo> services;
  for (const auto& reference : context.GetServiceReferences<connector::common::DeferredService>()) {
    if (reference) {
      services.push_back(of(reference));
    }
  }
  std::sort(services.begin(), services.end(),
            [](const DeferredServiceInfo& a, const DeferredServiceInfo& b) {
              return a.serviceId < b.serviceId;
            });
  return services;
}

void printDeferredServices(const std::vector<DeferredServiceInfo>& services, std::ostream& out) {
  if (services.empty()) {
    out << "no deferred services registered\n";
    return;
  }
  for (const DeferredServiceInfo& service : services) {
    out << displayText(service.componentName) << " (bundle " << displayText(service.bundle)
        << "): " << (service.active ? "active" : "inactive") << "\n";
    if (service.declaredTypes.empty()) {
      out << "  declares no message types\n";
    }
    for (const DeclaredType& type : service.declaredTypes) {
      out << "  " << displayText(type.registeredName());
      // The declared spelling is shown only where registeredName() added the prefix.
      if (type.registeredName() != type.messageType) {
        out << " (declared as \"" << displayText(type.messageType) << "\")";
      }
      if (!type.typeName.empty()) {
        out << ", C++ type " << displayText(type.typeName);
      }
      out << "\n";
    }
  }
}

}  // namespace connector::host
