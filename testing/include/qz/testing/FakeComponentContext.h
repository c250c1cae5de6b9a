#pragma once
// For tests: a component context as the Declarative Services runtime hands one to a component,
// written against the public ComponentContext interface only, so it serves the embedded framework
// and the real CppMicroServices alike. It hands out the bundle context and properties it was
// given, answers service lookups from the objects offered to it and records every lookup.
//
// An offer matches a lookup of the same reference name whose interface is the offered one (an
// offer without an interface matches any). A lookup by service reference takes the first object
// offered under the name. GetServiceReference() gives an empty reference, GetUsingBundle() an
// invalid bundle; enabling and disabling components does nothing.
//
// Set it up (offer()) before handing it out; lookups may then run on any thread. Throws nothing
// of its own.
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Bundle.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/ServiceReference.h>
#include <cppmicroservices/servicecomponent/ComponentContext.hpp>

namespace qz::testing {

class FakeComponentContext final : public cppmicroservices::service::component::ComponentContext {
 public:
  // One lookup as the component made it.
  struct Lookup {
    enum class Kind { One, All, ByReference };
    std::string name;
    std::string interfaceId;  // empty for a lookup by reference
    Kind kind;
    bool operator==(const Lookup& other) const {
      return name == other.name && interfaceId == other.interfaceId && kind == other.kind;
    }
    friend void PrintTo(const Lookup& lookup, std::ostream* out) {
      static const char* const kinds[] = {"one", "all", "by reference"};
      *out << kinds[static_cast<int>(lookup.kind)] << " " << lookup.name << " as "
           << lookup.interfaceId;
    }
  };

  // Hands out `bundleContext` and `properties`; offers nothing yet.
  explicit FakeComponentContext(
      cppmicroservices::BundleContext bundleContext = {},
      std::unordered_map<std::string, cppmicroservices::Any> properties = {});

  // Offers `objects` (in order) under the reference `name` for interface `interfaceId`.
  void offer(const std::string& name, const std::string& interfaceId,
             std::vector<std::shared_ptr<void>> objects);

  // Every lookup made so far, in order.
  std::vector<Lookup> lookups() const;

  // The properties and the bundle context given to the constructor.
  std::unordered_map<std::string, cppmicroservices::Any> GetProperties() const override;
  cppmicroservices::BundleContext GetBundleContext() const override;
  // An invalid bundle.
  cppmicroservices::Bundle GetUsingBundle() const override;
  // Do nothing.
  void EnableComponent(const std::string&) override {}
  void DisableComponent(const std::string&) override {}
  // An empty reference.
  cppmicroservices::ServiceReferenceBase GetServiceReference() const override;

 protected:
  // The first object offered under `name` for `interfaceId`, or null; recorded as a lookup.
  std::shared_ptr<void> LocateService(const std::string& name,
                                      const std::string& interfaceId) const override;
  // The first object offered under `name`, whatever the reference; recorded as a lookup.
  std::shared_ptr<void> LocateService(const std::string& name,
                                      const cppmicroservices::ServiceReferenceBase&) const override;
  // Every object offered under `name` for `interfaceId`, in order; recorded as a lookup.
  std::vector<std::shared_ptr<void>> LocateServices(const std::string& name,
                                                    const std::string& interfaceId) const override;

 private:
  struct Offer {
    std::string name;
    std::string interfaceId;
    std::vector<std::shared_ptr<void>> objects;
  };

  std::vector<std::shared_ptr<void>> find(const std::string& name, const std::string* interfaceId,
                                          Lookup::Kind kind) const;

  cppmicroservices::BundleContext bundleContext;
  std::unordered_map<std::string, cppmicroservices::Any> properties;
  std::vector<Offer> offers;
  mutable std::mutex mutex;  // guards recorded
  mutable std::vector<Lookup> recorded;
};

}  // namespace qz::testing
