/*
 * The three lookup methods share find(), which records the request first and then returns the
 * objects of the first offer that matches; the callers pass that list on whole or take its front.
 * The mutex covers the record but not the offers, so offer() must have finished before a lookup
 * can run on another thread.
 */
#include "qz/testing/FakeComponentContext.h"

#include <utility>

namespace qz::testing {

FakeComponentContext::FakeComponentContext(
    cppmicroservices::BundleContext context,
    std::unordered_map<std::string, cppmicroservices::Any> componentProperties)
    : bundleContext(std::move(context)), properties(std::move(componentProperties)) {}

void FakeComponentContext::offer(const std::string& name, const std::string& interfaceId,
                                 std::vector<std::shared_ptr<void>> objects) {
  offers.push_back({name, interfaceId, std::move(objects)});
}

std::vector<FakeComponentContext::Lookup> FakeComponentContext::lookups() const {
  std::lock_guard<std::mutex> hold(mutex);
  return recorded;
}

std::unordered_map<std::string, cppmicroservices::Any> FakeComponentContext::GetProperties() const {
  return properties;
}

cppmicroservices::BundleContext FakeComponentContext::GetBundleContext() const {
  return bundleContext;
}

cppmicroservices::Bundle FakeComponentContext::GetUsingBundle() const {
  return {};
}

cppmicroservices::ServiceReferenceBase FakeComponentContext::GetServiceReference() const {
  // An untyped reference is enough here, as the interface asks for the common base type.
  return cppmicroservices::ServiceReferenceU();
}

// A null `interfaceId` marks a lookup by reference: it is recorded as an empty text and matches on
// the name alone. The first match ends the search even if its object list is empty, so a second
// offer with the same name and interface is not reached.
std::vector<std::shared_ptr<void>> FakeComponentContext::find(const std::string& name,
                                                              const std::string* interfaceId,
                                                              Lookup::Kind kind) const {
  {
    // Recorded before the search, so a lookup that finds nothing still shows up in lookups().
    std::lock_guard<std::mutex> hold(mutex);
    recorded.push_back({name, interfaceId ? *interfaceId : std::string(), kind});
  }
  for (const Offer& offer : offers) {
    if (offer.name == name && (interfaceId == nullptr || offer.interfaceId.empty() ||
                               offer.interfaceId == *interfaceId)) {
      return offer.objects;
    }
  }
  return {};
}

std::shared_ptr<void> FakeComponentContext::LocateService(const std::string& name,
                                                          const std::string& interfaceId) const {
  auto found = find(name, &interfaceId, Lookup::Kind::One);
  return found.empty() ? nullptr : found.front();
}

std::shared_ptr<void> FakeComponentContext::LocateService(
    const std::string& name, const cppmicroservices::ServiceReferenceBase&) const {
  auto found = find(name, nullptr, Lookup::Kind::ByReference);
  return found.empty() ? nullptr : found.front();
}

std::vector<std::shared_ptr<void>> FakeComponentContext::LocateServices(
    const std::string& name, const std::string& interfaceId) const {
  return find(name, &interfaceId, Lookup::Kind::All);
}

}  // namespace qz::testing
