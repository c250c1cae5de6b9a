/*
 * Exercises service registration from the outside, through a bundle context. Tests register
 * `Greeter` objects under one or both of two small interfaces, then check what comes back through
 * lookups, references, properties, service pointers and listener events, before and after
 * unregistration. Interface names are written out as strings, anonymous namespace included, so
 * moving or renaming an interface means changing those strings too. Listeners here write into
 * locals of the test, so they have to be removed before those locals go out of scope.
 */
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../testing/StartedFramework.h"
#include "PreparedRegistration.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/IllegalStateException.h"
#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ListenerToken.h"
#include "cppmicroservices/ServiceEvent.h"

namespace cppmicroservices {
namespace {
// The interface most tests look up. Its id contains parentheses from the anonymous namespace:
// plain in a class name argument, but escaped with `\\` inside an LDAP filter, where parentheses
// are syntax.
struct IGreeter {
  virtual ~IGreeter() = default;
  virtual std::string Greet() const = 0;
};
// A second interface without functions of its own, enough to register one object under two ids or
// under an id that lookups of `IGreeter` must leave out.
struct IOther {
  virtual ~IOther() = default;
};
// Implements both interfaces, so the same object can be registered under either or both. `text`
// tells instances apart when a test needs to know which service it was handed. `Greeter` itself is
// not registered as an interface id, which the typed reference test relies on.
struct Greeter final : IGreeter, IOther {
  explicit Greeter(std::string t = "hi") : text(std::move(t)) {}
  std::string Greet() const override { return text; }
  std::string text;
};
}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

// Adds nothing to the base fixture; it gives the tests their suite name and the inherited
// `context`.
class Registry : public testing::StartedFramework {};

// Lookups of an interface that has exactly one service: found under either spelling of its
// name, left out when the filter does not match, gone once unregistered.
TEST_F(Registry, LooksUpTheOnlyServiceOfAnInterface) {
  // `n` is there for the filter cases: `(n=1)` keeps the service, `(n=2)` drops it although the
  // interface name matches.
  auto reg = context.RegisterService<IGreeter>(std::make_shared<Greeter>("only"), {{"n", 1}});
  struct Case {
    const char* name;
    std::string clazz;
    std::string filter;
    bool found;
  };
  const Case cases[] = {
      {"plain name", "cppmicroservices::(anonymous namespace)::IGreeter", "", true},
      {"leading ::", "::cppmicroservices::(anonymous namespace)::IGreeter", "", true},
      {"matching filter", "cppmicroservices::(anonymous namespace)::IGreeter", "(n=1)", true},
      {"filter not matching", "cppmicroservices::(anonymous namespace)::IGreeter", "(n=2)", false},
      {"other interface", "cppmicroservices::(anonymous namespace)::IOther", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ServiceReferenceU> refs = context.GetServiceReferences(c.clazz, c.filter);
    // An ASSERT, because `refs[0]` below must not be read from an empty vector.
    ASSERT_EQ(refs.size(), c.found ? 1u : 0u);
    if (c.found) {
      // The id is reported without a leading `::` even when the lookup was spelled with one.
      EXPECT_EQ(refs[0].GetInterfaceId(), "cppmicroservices::(anonymous namespace)::IGreeter");
      // The lookup gives an untyped reference and the registration a typed one; they are compared
      // as their common base and are equal because they refer to the same service.
      EXPECT_EQ(refs[0], ServiceReferenceBase(reg.GetReference()));
      auto service = context.GetService(ServiceReference<IGreeter>(refs[0]));
      ASSERT_NE(service, nullptr);
      EXPECT_EQ(service->Greet(), "only");
    }
  }
  reg.Unregister();
  EXPECT_TRUE(
      context.GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter").empty());
}

TEST_F(Registry, FrameworkSetsItsOwnProperties) {
  // Tries to set two properties that belong to the framework, `service.id` and, in lower case,
  // `objectclass`. Both are replaced by the framework's values, while `Custom` is kept.
  auto reg = context.RegisterService<IGreeter, IOther>(
      std::make_shared<Greeter>(),
      {{"service.id", 999L}, {"objectclass", std::string("x")}, {"Custom", 1}});
  ServiceReference<IGreeter> ref = reg.GetReference();
  ASSERT_TRUE(ref);
  auto classes = any_cast<std::vector<std::string>>(ref.GetProperty(Constants::OBJECTCLASS));
  // The class list comes out sorted, so this comparison does not depend on the order of the
  // template arguments.
  EXPECT_EQ(classes, (std::vector<std::string>{"cppmicroservices::(anonymous namespace)::IGreeter",
                                               "cppmicroservices::(anonymous namespace)::IOther"}));
  // Checked only for being different from 999: the real id comes from the registry's own counter,
  // whose value here depends on what was registered before.
  EXPECT_NE(any_cast<long>(ref.GetProperty(Constants::SERVICE_ID)), 999L);
  EXPECT_EQ(any_cast<std::string>(ref.GetProperty(Constants::SERVICE_SCOPE)), "singleton");
  // Stored as `Custom` and read as `CUSTOM`: property keys ignore case.
  EXPECT_EQ(any_cast<int>(ref.GetProperty("CUSTOM")), 1);
  EXPECT_EQ(ref.GetInterfaceId(), "cppmicroservices::(anonymous namespace)::IGreeter");
  // The reference carries `IGreeter` as its interface, yet still knows the other id the service
  // was registered under.
  EXPECT_TRUE(ref.IsConvertibleTo("cppmicroservices::(anonymous namespace)::IOther"));
  EXPECT_EQ(ref.GetBundle().GetBundleId(), 0);
  auto service = context.GetService(ref);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->Greet(), "hi");
  reg.Unregister();
  // A reference taken before the unregistration notices it: it turns false without being
  // reassigned.
  EXPECT_FALSE(ref);
  // Refused as a default constructed reference is, as on the real framework.
  EXPECT_THROW(context.GetService(ref), std::invalid_argument);
}

// Records every event a listener sees, as "<type>:<service.id>".
struct EventLog {
  std::vector<std::pair<ServiceEvent::Type, long>> events;
  // The returned listener holds a pointer to this log, so the log must stay where it is and
  // outlive the listener. Reading `service.id` from the event also requires the properties to be
  // readable while a service is unregistering; `any_cast` would throw on an empty value.
  ServiceListener Listener() {
    return [this](const ServiceEvent& e) {
      events.emplace_back(
          e.GetType(), any_cast<long>(e.GetServiceReference().GetProperty(Constants::SERVICE_ID)));
    };
  }
};

// Three listeners watch the same changes: one without a filter, one filtered by interface, and one
// that also needs `rank>=5`. Comparing their logs shows both the order of events and how a filter
// alters what arrives.
TEST_F(Registry, EventsAroundRegisterModifyUnregisterInOrder) {
  EventLog all;
  EventLog greeters;
  EventLog ranked;
  auto t1 = context.AddServiceListener(all.Listener());
  auto t2 = context.AddServiceListener(
      greeters.Listener(), "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IGreeter)");
  auto t3 = context.AddServiceListener(
      ranked.Listener(),
      "(&(objectclass=cppmicroservices::\\(anonymous namespace\\)::IGreeter)(rank>=5))");

  // Registered first and unregistered last, so its events enclose those of `reg` in the unfiltered
  // log. It has no `IGreeter` id and must be absent from the other two logs.
  auto other = context.RegisterService<IOther>(std::make_shared<Greeter>());
  auto reg = context.RegisterService<IGreeter>(std::make_shared<Greeter>(), {{"rank", 7}});
  const long id = any_cast<long>(reg.GetReference().GetProperty(Constants::SERVICE_ID));
  const long otherId = any_cast<long>(other.GetReference().GetProperty(Constants::SERVICE_ID));
  // Rank goes from 7 to 1: the old properties match `rank>=5` and the new ones do not, so `ranked`
  // gets SERVICE_MODIFIED_ENDMATCH where the other two listeners get SERVICE_MODIFIED.
  reg.SetProperties({{"rank", 1}});  // stops matching `ranked`
  // Rank goes from 1 to 9. Coming back into the filter is reported as SERVICE_MODIFIED, not as a
  // new registration.
  reg.SetProperties({{"rank", 9}});  // matches again
  reg.Unregister();
  other.Unregister();

  using E = ServiceEvent;
  EXPECT_EQ(all.events,
            (std::vector<std::pair<E::Type, long>>{{E::SERVICE_REGISTERED, otherId},
                                                   {E::SERVICE_REGISTERED, id},
                                                   {E::SERVICE_MODIFIED, id},
                                                   {E::SERVICE_MODIFIED, id},
                                                   {E::SERVICE_UNREGISTERING, id},
                                                   {E::SERVICE_UNREGISTERING, otherId}}));
  EXPECT_EQ(greeters.events,
            (std::vector<std::pair<E::Type, long>>{{E::SERVICE_REGISTERED, id},
                                                   {E::SERVICE_MODIFIED, id},
                                                   {E::SERVICE_MODIFIED, id},
                                                   {E::SERVICE_UNREGISTERING, id}}));
  EXPECT_EQ(ranked.events,
            (std::vector<std::pair<E::Type, long>>{{E::SERVICE_REGISTERED, id},
                                                   {E::SERVICE_MODIFIED_ENDMATCH, id},
                                                   {E::SERVICE_MODIFIED, id},
                                                   {E::SERVICE_UNREGISTERING, id}}));
  // Pins the numeric values: each type is a separate bit, so changing one would break code that
  // stores or masks them.
  EXPECT_EQ(static_cast<uint32_t>(E::SERVICE_REGISTERED), 1u);
  EXPECT_EQ(static_cast<uint32_t>(E::SERVICE_MODIFIED), 2u);
  EXPECT_EQ(static_cast<uint32_t>(E::SERVICE_UNREGISTERING), 4u);
  EXPECT_EQ(static_cast<uint32_t>(E::SERVICE_MODIFIED_ENDMATCH), 8u);

  // After removal nothing more arrives.
  context.RemoveListener(std::move(t2));
  // Removal takes the token by move and leaves it invalid.
  EXPECT_FALSE(t2);
  auto again = context.RegisterService<IGreeter>(std::make_shared<Greeter>());
  // The new service matches the removed listener's filter, so its count staying at 4 shows the
  // removal worked, while the unfiltered log grows from 6 to 7.
  EXPECT_EQ(greeters.events.size(), 4u);
  EXPECT_EQ(all.events.size(), 7u);
  again.Unregister();
  context.RemoveListener(std::move(t1));
  context.RemoveListener(std::move(t3));
}

// A listener told of SERVICE_UNREGISTERING can still obtain and call the service. Lookup and call
// happen inside the callback, which also shows that a listener may call back into the framework
// while an event is being delivered.
TEST_F(Registry, ServiceStaysUsableWhileUnregistering) {
  std::string seen;
  bool wasValid = false;
  auto token = context.AddServiceListener(
      [&](const ServiceEvent& e) {
        if (e.GetType() == ServiceEvent::SERVICE_UNREGISTERING) {
          ServiceReference<IGreeter> ref = e.GetServiceReference<IGreeter>();
          wasValid = static_cast<bool>(ref);
          if (auto s = context.GetService(ref)) {
            seen = s->Greet();
          }
        }
      },
      "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IGreeter)");
  auto reg = context.RegisterService<IGreeter>(std::make_shared<Greeter>("bye"));
  reg.Unregister();
  // Readable straight after `Unregister` because the listener has run by the time that call
  // returns.
  EXPECT_TRUE(wasValid);
  EXPECT_EQ(seen, "bye");
  EXPECT_TRUE(context.GetServiceReferences<IGreeter>().empty());
  context.RemoveListener(std::move(token));
}

// A bundle counts as using a service for as long as some pointer obtained through it is alive;
// there is no explicit release call. The test follows the count through typed, untyped and
// whole-map pointers.
TEST_F(Registry, UsingBundlesFollowTheReturnedPointers) {
  auto reg = context.RegisterService<IGreeter>(std::make_shared<Greeter>());
  ServiceReference<IGreeter> ref = reg.GetReference();
  EXPECT_TRUE(ref.GetUsingBundles().empty());

  auto first = context.GetService(ref);
  // The cast to the base picks the overload that returns `shared_ptr<void>`.
  std::shared_ptr<void> untyped = context.GetService(static_cast<const ServiceReferenceBase&>(ref));
  // Two pointers are held, but both came through the same bundle, which is listed once.
  ASSERT_EQ(ref.GetUsingBundles().size(), 1u);
  EXPECT_EQ(ref.GetUsingBundles().front().GetBundleId(), 0);
  // The untyped pointer must address the `IGreeter` part of the object, since callers cast it back
  // to that interface. With several bases the address of another part can differ.
  EXPECT_EQ(untyped.get(), static_cast<void*>(first.get()));

  // Copying shares ownership without asking the framework again, so the use ends only when `copy`
  // is dropped too, not when `first` and `untyped` are.
  auto copy = first;
  first.reset();
  untyped.reset();
  EXPECT_EQ(ref.GetUsingBundles().size(), 1u) << "a copy is still held";
  copy.reset();
  EXPECT_TRUE(ref.GetUsingBundles().empty());

  // An untyped reference yields the whole interface map, and holding that map counts as use just
  // like holding a single pointer.
  InterfaceMapConstPtr map = context.GetService(ServiceReferenceU(ref));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->count("cppmicroservices::(anonymous namespace)::IGreeter"), 1u);
  EXPECT_EQ(ref.GetUsingBundles().size(), 1u);
  map.reset();
  EXPECT_TRUE(ref.GetUsingBundles().empty());

  // A pointer held across unregistration keeps the object alive and releases nothing twice.
  auto held = context.GetService(ref);
  reg.Unregister();
  // Unregistering ends the use even though `held` is still alive.
  EXPECT_TRUE(ref.GetUsingBundles().empty());
  EXPECT_EQ(held->Greet(), "hi");
}

// Ranks are -1, none, none and 10. `low` is the oldest and `high` the newest, so registration
// order alone could not give the expected result: ranking decides first, and age only between `a`
// and `b`, which both count as 0.
TEST_F(Registry, ReferencesOrderByRankingThenId) {
  auto low = context.RegisterService<IGreeter>(std::make_shared<Greeter>("low"),
                                               {{Constants::SERVICE_RANKING, -1}});
  auto a = context.RegisterService<IGreeter>(std::make_shared<Greeter>("a"));
  auto b = context.RegisterService<IGreeter>(std::make_shared<Greeter>("b"));
  auto high = context.RegisterService<IGreeter>(std::make_shared<Greeter>("high"),
                                                {{Constants::SERVICE_RANKING, 10}});
  std::vector<std::string> order;
  for (const auto& ref : context.GetServiceReferences<IGreeter>()) {
    order.push_back(context.GetService(ref)->Greet());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"high", "a", "b", "low"}));
  // Asking for a single reference returns the first of that same order.
  EXPECT_EQ(context.GetService(context.GetServiceReference<IGreeter>())->Greet(), "high");

  ServiceReferenceU ra = a.GetReference();
  ServiceReferenceU rb = b.GetReference();
  // `<` means "worse than": the better service is the greater one, so sorting ascending would put
  // the best last.
  EXPECT_TRUE(rb < ra) << "same ranking: the older service is better";
  EXPECT_FALSE(ra < rb);
  EXPECT_TRUE(ServiceReferenceBase(low.GetReference()) < ServiceReferenceBase(ra));
  EXPECT_EQ(ServiceReferenceU(a.GetReference()), ra);
  EXPECT_NE(ra, rb);
  // Two references obtained separately for one service must hash alike, as they compare equal;
  // unordered containers depend on it.
  EXPECT_EQ(std::hash<ServiceReferenceBase>()(ra),
            std::hash<ServiceReferenceBase>()(a.GetReference()));

  // Filtered and by-name listings.
  // Only the services registered with a ranking have the property, as on the real framework.
  auto named = context.GetServiceReferences("::cppmicroservices::(anonymous namespace)::IGreeter",
                                            "(service.ranking>=0)");
  // Only `high` matches. `low` has -1, and `a` and `b` have no such property to compare, although
  // they sort as 0.
  EXPECT_EQ(named.size(), 1u);
  EXPECT_EQ(context
                .GetServiceReferences("::cppmicroservices::(anonymous namespace)::IGreeter",
                                      "(service.ranking=*)")
                .size(),
            2u);
  EXPECT_TRUE(a.GetReference().GetProperty(Constants::SERVICE_RANKING).Empty());
  // An empty class name searches all services, leaving the selection to the filter alone.
  EXPECT_EQ(context
                .GetServiceReferences(
                    "", "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IGreeter)")
                .size(),
            4u);
  EXPECT_FALSE(context.GetServiceReference("no::Such"));
  low.Unregister();
  a.Unregister();
  b.Unregister();
  high.Unregister();
}

// Removal moves another service into the gap of each list it leaves; whatever the order, every
// listing must still hold exactly the services that remain, best first.
TEST_F(Registry, ListingsStayExactWhileServicesLeaveInAnyOrder) {
  // Keeps what each service was registered with, so the expected listings are computed without
  // asking the registry.
  struct Registered {
    ServiceRegistrationU reg;
    long id;
    int ranking;
    bool greeter;
    bool other;
  };
  std::vector<Registered> services;
  for (int i = 0; i < 24; ++i) {
    auto object = std::make_shared<Greeter>(std::to_string(i));
    // Gives 0, 2, 4, 1, 3 and repeats, so services five apart share a ranking and must be ordered
    // by id.
    const int ranking = (i * 7) % 5;
    ServiceProperties props{{Constants::SERVICE_RANKING, ranking}};
    // With the next line this splits the services into three groups of eight by `i % 3`: 0 is
    // greeter only, 1 is other only, 2 is both. Each interface therefore starts with 16 services.
    const bool greeter = i % 3 != 1;
    const bool other = i % 3 != 0;
    // The typed registrations are different types, so each branch converts to the untyped one to
    // give the conditional a single type.
    ServiceRegistrationU reg =
        greeter && other
            ? ServiceRegistrationU(context.RegisterService<IGreeter, IOther>(object, props))
        : greeter ? ServiceRegistrationU(context.RegisterService<IGreeter>(object, props))
                  : ServiceRegistrationU(context.RegisterService<IOther>(object, props));
    const long id = any_cast<long>(reg.GetReference().GetProperty(Constants::SERVICE_ID));
    services.push_back(Registered{reg, id, ranking, greeter, other});
  }
  // Models the right answer: services still registered that have a wanted interface, highest
  // ranking first, then lowest id. A service with both interfaces is taken once. The pointers into
  // `services` hold because the vector no longer grows.
  auto expected = [&services](bool wantGreeter, bool wantOther) {
    std::vector<Registered const*> kept;
    for (auto const& s : services) {
      if (s.reg && ((wantGreeter && s.greeter) || (wantOther && s.other))) {
        kept.push_back(&s);
      }
    }
    std::stable_sort(kept.begin(), kept.end(), [](auto a, auto b) {
      return a->ranking != b->ranking ? a->ranking > b->ranking : a->id < b->id;
    });
    std::vector<long> ids;
    for (auto const* s : kept) {
      ids.push_back(s->id);
    }
    return ids;
  };
  auto listed = [](const std::vector<ServiceReferenceU>& refs) {
    std::vector<long> ids;
    for (auto const& ref : refs) {
      ids.push_back(any_cast<long>(ref.GetProperty(Constants::SERVICE_ID)));
    }
    return ids;
  };
  // First, last, middle, then the rest in a scrambled order.
  std::vector<std::size_t> order{0, 23, 11};
  for (std::size_t i = 0; i < 24; ++i) {
    // 5 and 24 share no factor, so this visits each index once: 3, 8, 13, 18, 23, 4 and so on. The
    // three indexes already placed are skipped, which makes 24 removals in all.
    std::size_t const at = (i * 5 + 3) % 24;
    if (at != 0 && at != 23 && at != 11) {
      order.push_back(at);
    }
  }
  for (std::size_t const at : order) {
    SCOPED_TRACE("after unregistering #" + std::to_string(at));
    services[at].reg.Unregister();
    // An empty registration is how `expected` recognises a service that has gone.
    services[at].reg = ServiceRegistrationU();
    EXPECT_EQ(
        listed(context.GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter")),
        expected(true, false));
    EXPECT_EQ(
        listed(context.GetServiceReferences("cppmicroservices::(anonymous namespace)::IOther")),
        expected(false, true));
    // Goes through the list of all services instead of a per-interface one. A service matching
    // both halves of the filter must still appear once.
    EXPECT_EQ(listed(context.GetServiceReferences(
                  "",
                  "(|(objectclass=cppmicroservices::\\(anonymous namespace\\)::IGreeter)"
                  "(objectclass=cppmicroservices::\\(anonymous namespace\\)::IOther))")),
              expected(true, true));
  }
}

TEST_F(Registry, TypedReferenceAdoptsOrRefusesTheInterface) {
  auto reg = context.RegisterService<IGreeter, IOther>(std::make_shared<Greeter>());
  // The base class overload takes an interface id, giving a reference that starts out on `IOther`.
  ServiceReferenceU untyped =
      static_cast<ServiceRegistrationBase&>(reg).GetReference(us_service_interface_iid<IOther>());
  EXPECT_EQ(untyped.GetInterfaceId(), "cppmicroservices::(anonymous namespace)::IOther");
  // The service also has `IGreeter`, so the typed reference switches to that id instead of keeping
  // `IOther`.
  ServiceReference<IGreeter> typed(untyped);
  EXPECT_TRUE(typed);
  EXPECT_EQ(typed.GetInterfaceId(), "cppmicroservices::(anonymous namespace)::IGreeter");
  // The object really is a `Greeter`, but was not registered under that type; what counts is the
  // registered ids, so the reference is invalid.
  ServiceReference<Greeter> wrong(untyped);
  EXPECT_FALSE(wrong);
  ServiceReference<IGreeter> assigned;
  // Assignment converts in the same way as construction does.
  assigned = context.GetServiceReference("cppmicroservices::(anonymous namespace)::IOther");
  EXPECT_EQ(assigned.GetInterfaceId(), "cppmicroservices::(anonymous namespace)::IGreeter");
  EXPECT_EQ(context.GetService(assigned)->Greet(), "hi");
  reg.Unregister();
}

// The runtime's shortcut keeps the map it is given (no copy) and refuses what RegisterService
// refuses, with the same texts, in the same order.
TEST_F(Registry, TakenPropertiesAreKeptAndCheckedAsRegisterServiceChecksThem) {
  AnyMap properties(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  properties["Custom"] = 1;
  properties["nested"] = AnyMap(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS,
                                {{"list", std::vector<Any>{AnyMap({{"k", std::string("v")}})}}});
  InterfaceMapConstPtr service = MakeInterfaceMap<IGreeter>(std::make_shared<Greeter>());
  ServiceRegistrationU reg =
      detail::RegisterServiceTakingProperties(context, service, std::move(properties));
  // The entries were moved out, so the caller's map is left empty.
  EXPECT_TRUE(properties.empty());
  ServiceReferenceU ref = reg.GetReference();
  EXPECT_EQ(any_cast<int>(ref.GetProperty("CUSTOM")), 1);
  EXPECT_TRUE(ref.GetProperty(Constants::SERVICE_RANKING).Empty());
  EXPECT_EQ(any_cast<std::string>(ref.GetProperty(Constants::SERVICE_SCOPE)), "singleton");
  EXPECT_EQ(any_cast<std::vector<std::string>>(ref.GetProperty(Constants::OBJECTCLASS)),
            std::vector<std::string>{"cppmicroservices::(anonymous namespace)::IGreeter"});
  const AnyMap nested = any_cast<AnyMap>(ref.GetProperty("Nested"));
  // `ref_any_cast` returns references into `nested`, which is why that map is a named local and
  // not a temporary.
  EXPECT_EQ(any_cast<std::string>(
                ref_any_cast<AnyMap>(ref_any_cast<std::vector<Any>>(nested.at("list"))[0]).at("k")),
            "v");
  EXPECT_EQ(
      context
          .GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter", "(custom=1)")
          .size(),
      1u);
  // Must happen before the refusals, because the check after them expects no `IGreeter` service at
  // all.
  reg.Unregister();

  struct Case {
    const char* name;
    InterfaceMapConstPtr service;
    ServiceProperties properties;
    // Only the beginning of the message; the text may go on, for instance with the offending key.
    std::string error;
  };
  const InterfaceMapConstPtr empty = std::make_shared<const InterfaceMap>();
  // The last case is wrong in two ways, an empty map and a `long` ranking. Expecting the message
  // about the map fixes the order of the checks: service first, properties second.
  const Case cases[] = {
      {"case_variants",
       service,
       {{"key", 1}, {"KEY", 2}},
       "Properties contain case variants of the key: "},
      {"ranking_not_int",
       service,
       {{Constants::SERVICE_RANKING, 1L}},
       "The service property service.ranking must be of type int, not long"},
      {"empty_map_before_properties",
       empty,
       {{Constants::SERVICE_RANKING, 1L}},
       "Can't register empty InterfaceMap as a service"},
  };
  auto errorOf = [](auto&& call) -> std::string {
    try {
      call();
    } catch (const std::exception& e) {  // case variants: runtime_error; the rest invalid_argument
      return e.what();
    }
    // Matches none of the expected beginnings, so a call that wrongly succeeds fails the test.
    return "no error";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string publicError =
        errorOf([&] { static_cast<void>(context.RegisterService(c.service, c.properties)); });
    // Case-sensitive, so that case variants can reach the framework as they can through the
    // public call.
    AnyMap taken(any_map::UNORDERED_MAP);
    for (const auto& entry : c.properties) {
      taken.insert(entry);
    }
    const std::string shortcutError = errorOf([&] {
      static_cast<void>(
          detail::RegisterServiceTakingProperties(context, c.service, std::move(taken)));
    });
    // `rfind` with position 0 can only match at the start, so this is a "starts with" test.
    EXPECT_EQ(publicError.rfind(c.error, 0), 0u) << publicError;
    EXPECT_EQ(shortcutError.rfind(c.error, 0), 0u) << shortcutError;
  }
  // None of the refused registrations left a service behind.
  EXPECT_TRUE(
      context.GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter").empty());
  // Service and properties are fine here, so the exception can only come from the context, which
  // is default constructed and belongs to no bundle.
  BundleContext invalid;
  EXPECT_THROW(static_cast<void>(detail::RegisterServiceTakingProperties(
                   invalid, service, AnyMap(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS))),
               IllegalStateException);
}

// A value left in the registering bundle's headers reads, lists and matches as one the registry
// holds itself, also through a reference kept past the unregistration; nobody gets the stand-in.
TEST_F(Registry, TakenPropertiesMayReferToTheBundlesHeaders) {
  // Held by reference: the `HeaderValue` entries below point at a value inside this map, so a
  // local copy would not be the bundle's own headers.
  const AnyMap& headers = context.GetBundle().GetHeaders();
  ASSERT_FALSE(headers.empty());
  const auto& header = *headers.begin();
  AnyMap properties(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  // Stores a pointer to the header's value in place of the value. From here on the registry has to
  // resolve it wherever the property is read or matched.
  properties["from_headers"] = detail::HeaderValue{&header.second};
  ServiceRegistrationU reg = detail::RegisterServiceTakingProperties(
      context, MakeInterfaceMap<IGreeter>(std::make_shared<Greeter>()), std::move(properties));
  ServiceReferenceU ref = reg.GetReference();
  Any value = ref.GetProperty("FROM_HEADERS");
  EXPECT_EQ(value.Type(), header.second.Type());
  EXPECT_TRUE(value == header.second);
  // Changes only the caller's copy; the next line shows that neither the property nor the header
  // followed.
  value = std::string("changed");
  EXPECT_TRUE(ref.GetProperty("from_headers") == header.second);
  const std::vector<std::string> keys = ref.GetPropertyKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "from_headers"), keys.end());
  const std::string text = header.second.ToString();
  EXPECT_EQ(context
                .GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter",
                                      "(from_headers=*)")
                .size(),
            1u);
  EXPECT_EQ(context
                .GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter",
                                      "(from_headers=" + text + ")")
                .size(),
            1u);
  // One character more and the filter no longer matches, so the match above compared the real text
  // and not mere presence.
  EXPECT_TRUE(context
                  .GetServiceReferences("cppmicroservices::(anonymous namespace)::IGreeter",
                                        "(from_headers=" + text + "x)")
                  .empty());
  EXPECT_TRUE(LDAPFilter("(from_headers=" + text + ")").Match(ref));
  std::vector<bool> matched;
  ListenerToken token = context.AddServiceListener(
      [&](const ServiceEvent&) { matched.push_back(true); }, "(from_headers=" + text + ")");
  // Replaces the whole set, so `from_headers` is gone afterwards. The listener hears of it once
  // because the old properties, still referring to the header, matched its filter.
  reg.SetProperties({{"other", 1}});
  EXPECT_EQ(matched.size(), 1u);  // SERVICE_MODIFIED_ENDMATCH, matched on the old properties
  context.RemoveListener(std::move(token));
  reg.Unregister();

  AnyMap again(any_map::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
  again["from_headers"] = detail::HeaderValue{&header.second};
  ServiceRegistrationU kept = detail::RegisterServiceTakingProperties(
      context, MakeInterfaceMap<IGreeter>(std::make_shared<Greeter>()), std::move(again));
  ServiceReferenceU keptRef = kept.GetReference();
  kept.Unregister();
  // The service is gone, but its reference still reads the property, so what the entry points to
  // must live as long as the properties do.
  EXPECT_TRUE(keptRef.GetProperty("from_headers") == header.second);
}

}  // namespace
}  // namespace cppmicroservices
