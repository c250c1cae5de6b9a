/*
 * Implements the bundle event as a handle on shared data holding its type, its bundle and the
 * bundle it originated from. A default-constructed event has no data; the getters then return
 * fallback values, and printing gives NONE. The stream operator for events prints the type through
 * the one for types, followed by the bundle's id and symbolic name.
 */
#include "cppmicroservices/BundleEvent.h"

#include <stdexcept>

#include "cppmicroservices/Bundle.h"

namespace cppmicroservices {

class BundleEventData {
 public:
  BundleEvent::Type type;
  Bundle bundle;
  // Only when given apart from the bundle: the framework fires several events per bundle
  // start, and each handle copied is two more reference counts to take and give back.
  Bundle origin;
  // When true, `origin` is left a null handle, so read the origin through Origin() and not from
  // the field.
  bool originIsBundle;

  const Bundle& Origin() const { return originIsBundle ? bundle : origin; }
};

BundleEvent::BundleEvent() = default;

// The braces fill the fields in declaration order; reordering the fields means changing both
// constructors.
BundleEvent::BundleEvent(Type type, const Bundle& bundle)
    : d(std::make_shared<BundleEventData>(BundleEventData{type, bundle, Bundle(), true})) {}

BundleEvent::BundleEvent(Type type, const Bundle& bundle, const Bundle& origin)
    : d(std::make_shared<BundleEventData>(BundleEventData{type, bundle, origin, false})) {
  // The data is already built here, but a throw from a constructor body destroys the members, so
  // nothing is left behind.
  if (!bundle) {
    throw std::invalid_argument("invalid bundle");
  }
  if (!origin) {
    throw std::invalid_argument("invalid origin");
  }
}

BundleEvent::operator bool() const {
  return static_cast<bool>(d);
}
Bundle BundleEvent::GetBundle() const {
  return d ? d->bundle : Bundle();
}
BundleEvent::Type BundleEvent::GetType() const {
  // A null event also reports BUNDLE_INSTALLED; test the event itself to tell the two apart.
  return d ? d->type : BUNDLE_INSTALLED;
}
Bundle BundleEvent::GetOrigin() const {
  return d ? d->Origin() : Bundle();
}
// Two null events are equal, and a null one differs from one with data. Comparing through Origin()
// makes an event whose origin was given as the bundle itself equal to one created without an
// origin.
bool BundleEvent::operator==(const BundleEvent& evt) const {
  if (!d || !evt.d) {
    return !d && !evt.d;
  }
  return d->type == evt.d->type && d->bundle == evt.d->bundle && d->Origin() == evt.d->Origin();
}

std::ostream& operator<<(std::ostream& os, BundleEvent::Type eventType) {
  switch (eventType) {
    case BundleEvent::BUNDLE_INSTALLED:
      return os << "INSTALLED";
    case BundleEvent::BUNDLE_STARTED:
      return os << "STARTED";
    case BundleEvent::BUNDLE_STOPPED:
      return os << "STOPPED";
    case BundleEvent::BUNDLE_UPDATED:
      return os << "UPDATED";
    case BundleEvent::BUNDLE_UNINSTALLED:
      return os << "UNINSTALLED";
    case BundleEvent::BUNDLE_RESOLVED:
      return os << "RESOLVED";
    case BundleEvent::BUNDLE_UNRESOLVED:
      return os << "UNRESOLVED";
    case BundleEvent::BUNDLE_STARTING:
      return os << "STARTING";
    case BundleEvent::BUNDLE_STOPPING:
      return os << "STOPPING";
    case BundleEvent::BUNDLE_LAZY_ACTIVATION:
      return os << "LAZY_ACTIVATION";
  }
  // Reached by a value outside the enumerators above, for instance one cast from an integer.
  return os << "Unknown bundle event type (" << static_cast<uint32_t>(eventType) << ")";
}

std::ostream& operator<<(std::ostream& os, const BundleEvent& event) {
  if (!event) {
    return os << "NONE";
  }
  const Bundle b = event.GetBundle();
  os << event.GetType() << " #" << b.GetBundleId() << " (" << b.GetSymbolicName() << ")";
  return os;
}

}  // namespace cppmicroservices
