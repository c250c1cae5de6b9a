// Caller mistakes are refused with the framework's exception types and texts that name what
// was wrong, and leave the registry as it was.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/Constants.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/FrameworkFactory.h"
#include "cppmicroservices/IllegalStateException.h"

namespace cppmicroservices {
namespace {
struct IThing {
  virtual ~IThing() = default;
};
struct Thing final : IThing {};
}  // namespace
}  // namespace cppmicroservices

namespace cppmicroservices {
namespace {

// Stands for the exception type a row expects, since a table cell cannot hold a type; the switch
// in the test turns it into the template argument of Throws.
enum class Kind { InvalidArgument, RuntimeError, LogicError, IllegalState, Service };

// One refused call. `call` receives the context as an argument, and rows that need the existing
// registration capture it instead.
struct Case {
  const char* name;
  std::function<void(BundleContext&)> call;
  Kind kind;
  std::string message;  // what() must contain this
};

// Runs f and reports whether it threw E, or a type derived from E, with `text` somewhere in its
// message. As std::invalid_argument derives from std::logic_error, asking for the latter accepts
// both. `what` is set on each of these paths, so a failing check can print what really happened.
// An exception not derived from std::exception passes through to the caller.
template <class E>
bool Throws(const std::function<void()>& f, const std::string& text, std::string& what) {
  try {
    f();
  } catch (E const& e) {
    what = e.what();
    return what.find(text) != std::string::npos;
  } catch (const std::exception& e) {
    what = std::string("other exception: ") + e.what();
    return false;
  }
  what = "nothing thrown";
  return false;
}

// Runs each row against one shared framework and checks two things: the exception, and that the
// list of registered services is the same before and after.
TEST(BadInput, RefusedWithTheFrameworksTypesAndTexts) {
  Framework framework = FrameworkFactory().NewFramework();
  framework.Start();
  BundleContext context = framework.GetBundleContext();
  // Gives the registry something that a refused call could disturb, and serves as the target for
  // the row that changes a ranking.
  auto kept = context.RegisterService<IThing>(std::make_shared<Thing>());

  const std::vector<Case> cases{
      {"malformed listener filter",
       [](BundleContext& c) {
         c.AddServiceListener([](ServiceEvent const&) {}, "(objectclass=foo");
       },
       Kind::InvalidArgument, "Unexpected end of query: "},
      {"filter without parentheses",
       [](BundleContext& c) {
         c.AddServiceListener([](ServiceEvent const&) {}, "objectclass=foo");
       },
       Kind::InvalidArgument, "Malformed query: objectclass=foo"},
      {"malformed lookup filter", [](BundleContext& c) { c.GetServiceReferences("", "(a=b"); },
       Kind::InvalidArgument, "Unexpected end of query"},
      {"null interface map",
       [](BundleContext& c) { (void)c.RegisterService(InterfaceMapConstPtr()); },
       Kind::InvalidArgument, "empty InterfaceMap"},
      {"empty interface map",
       [](BundleContext& c) { (void)c.RegisterService(std::make_shared<InterfaceMap const>()); },
       Kind::InvalidArgument, "empty InterfaceMap"},
      {"null service object",
       [](BundleContext& c) {
         // The map itself is not empty, only the object under its key is null, and the message has
         // to name that interface. The key is the plain type name: the backslashes belong to
         // filter syntax and are not used here.
         auto map = std::make_shared<InterfaceMap>();
         (*map)["cppmicroservices::(anonymous namespace)::IThing"] = nullptr;
         (void)c.RegisterService(map);
       },
       Kind::InvalidArgument, "cppmicroservices::(anonymous namespace)::IThing"},
      {"empty interface name",
       [](BundleContext& c) {
         auto map = std::make_shared<InterfaceMap>();
         (*map)[""] = std::make_shared<Thing>();
         (void)c.RegisterService(map);
       },
       Kind::InvalidArgument, "empty interface name"},
      {"ranking of the wrong type",
       [](BundleContext& c) {
         // The ranking has to be an int, so a string is refused even though the service object is
         // fine.
         c.RegisterService<IThing>(std::make_shared<Thing>(),
                                   {{Constants::SERVICE_RANKING, std::string("high")}});
       },
       Kind::InvalidArgument, "service.ranking"},
      {"keys differing only in case",
       [](BundleContext& c) {
         // Property keys are compared without regard to case, so these two would claim the same
         // entry.
         c.RegisterService<IThing>(std::make_shared<Thing>(), {{"key", 1}, {"KEY", 2}});
       },
       Kind::RuntimeError, "case variants"},
      {"null factory",
       [](BundleContext& c) { c.RegisterService<IThing>(std::shared_ptr<ServiceFactory>()); },
       Kind::Service, "must not be null"},
      {"service from a default constructed reference",
       [](BundleContext& c) { c.GetService(ServiceReference<IThing>()); }, Kind::InvalidArgument,
       "Default constructed ServiceReference is not a valid input to GetService()"},
      {"untyped service from a default constructed reference",
       [](BundleContext& c) { c.GetService(ServiceReferenceU()); }, Kind::InvalidArgument,
       "Default constructed ServiceReference is not a valid input to GetService()"},
      {"ranking changed to the wrong type",
       [&kept](BundleContext&) {
         // 1.5 is a double, not an int. The registration already exists here, so the refusal must
         // also leave its current properties alone, which is checked after the loop.
         kept.SetProperties({{Constants::SERVICE_RANKING, 1.5}});
       },
       Kind::InvalidArgument, "service.ranking"},
      {"null registration", [](BundleContext&) { ServiceRegistrationU().Unregister(); },
       Kind::LogicError, "ServiceRegistrationBase object invalid"},
      {"invalid context", [](BundleContext&) { BundleContext().GetServiceReferences(""); },
       Kind::IllegalState, "The bundle context is no longer valid"},
      {"null bundle", [](BundleContext&) { Bundle().GetSymbolicName(); }, Kind::InvalidArgument,
       "invalid bundle"},
  };

  for (const Case& c : cases) {
    // Taken afresh for each row, so a service left behind by one row fails that row only and not
    // the ones after it.
    const std::vector<ServiceReferenceU> before = context.GetServiceReferences("");
    // Binds the context, so that Throws can take a function without arguments.
    const std::function<void()> call = [&] { c.call(context); };
    std::string what;
    bool ok = false;
    // The type has to be written out in each branch because a template argument must be known at
    // compile time.
    switch (c.kind) {
      case Kind::InvalidArgument:
        ok = Throws<std::invalid_argument>(call, c.message, what);
        break;
      case Kind::RuntimeError:
        ok = Throws<std::runtime_error>(call, c.message, what);
        break;
      case Kind::LogicError:
        ok = Throws<std::logic_error>(call, c.message, what);
        break;
      case Kind::IllegalState:
        ok = Throws<IllegalStateException>(call, c.message, what);
        break;
      case Kind::Service:
        ok = Throws<ServiceException>(call, c.message, what);
        break;
    }
    EXPECT_TRUE(ok) << c.name << ": " << what;
    EXPECT_EQ(context.GetServiceReferences(""), before) << c.name << " changed the registry";
  }
  // `kept` was registered without a ranking, and a property that is not set reads as an empty Any;
  // a value here would mean that the refused 1.5 had been stored.
  EXPECT_TRUE(kept.GetReference().GetProperty(Constants::SERVICE_RANKING).Empty())
      << "the refused ranking was not kept";
  framework.Stop();
}

// After Unregister the registration handle refuses each further operation with the same exception
// and text, while a reference taken earlier can still be asked for its properties.
TEST(BadInput, UnregisteredServiceRefusesFurtherChanges) {
  Framework framework = FrameworkFactory().NewFramework();
  framework.Start();
  BundleContext context = framework.GetBundleContext();
  auto reg = context.RegisterService<IThing>(std::make_shared<Thing>());
  // Has to be fetched before Unregister, since GetReference is one of the calls refused
  // afterwards.
  ServiceReference<IThing> ref = reg.GetReference();
  reg.Unregister();
  // Each call gets its own try block, so all three are tried even when one of them misbehaves.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { reg.Unregister(); },
           [&] {
             reg.SetProperties({{"a", 1}});
           },
           [&] { reg.GetReference(); },
       }) {
    try {
      call();
      // Reached only when the call returned normally. An exception of an unrelated type is not
      // caught here and fails the test through the test framework.
      ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Service is unregistered");
    }
  }
  EXPECT_TRUE(reg) << "the handle itself stays non-null";
  // Unlike the registration handle, the reference turns false once its service is gone.
  EXPECT_FALSE(ref);
  EXPECT_NE(ref.GetProperty(Constants::SERVICE_ID).ToStringNoExcept(), "")
      << "properties stay readable";
  // The bundle is no longer available through the reference, although the framework and the bundle
  // itself are still running.
  EXPECT_FALSE(ref.GetBundle());
  framework.Stop();
}

}  // namespace
}  // namespace cppmicroservices
