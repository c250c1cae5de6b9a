// The registry's answers to references gone stale, to failing factories and to bad properties,
// with the exception types a catch clause sees on both frameworks.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceEvent.h>
#include <cppmicroservices/ServiceException.h>
#include <cppmicroservices/ServiceFactory.h>

#include "Fixture.h"

namespace qz::parity {
namespace {

using cppmicroservices::Bundle;
using cppmicroservices::FrameworkEvent;
using cppmicroservices::InterfaceMapConstPtr;
using cppmicroservices::ServiceException;
using cppmicroservices::ServiceRegistrationBase;

class ServicesTest : public StartedFramework {};

TEST_F(ServicesTest, GetServiceOnAReferenceWhoseServiceIsGoneThrowsInvalidArgument) {
  auto reg = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>());
  // Taken while the service is still registered, so that the calls below get a reference that once
  // named a service and has since gone stale.
  const auto ref = reg.GetReference();
  reg.Unregister();
  EXPECT_THROW(context.GetService(ref), std::invalid_argument);
  // The untyped reference selects the GetService overload that returns an interface map; it must
  // refuse a stale reference with the same exception type as the typed one.
  EXPECT_THROW(context.GetService(cppmicroservices::ServiceReferenceU(ref)), std::invalid_argument);
  // Its properties stay readable.
  EXPECT_FALSE(ref.GetProperty(cppmicroservices::Constants::SERVICE_ID).Empty());
}

TEST_F(ServicesTest, PropertyKeysDifferingOnlyInCaseAreARuntimeError) {
  // The map takes both spellings as separate entries, so the clash surfaces in RegisterService and
  // not here, outside the try block.
  const cppmicroservices::ServiceProperties props{{"Key", 1}, {"key", 2}};
  try {
    static_cast<void>(context.RegisterService<Greeter>(std::make_shared<GreeterImpl>(), props));
    ADD_FAILURE() << "registered";
  } catch (const std::invalid_argument& e) {
    ADD_FAILURE() << "invalid_argument: " << e.what();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with this prefix; the rest of the message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Properties contain case variants of the key: ", 0), 0U)
        << e.what();
  }
  // The rejected registration must leave nothing listed behind it.
  EXPECT_TRUE(context.GetServiceReferences<Greeter>().empty());
}

// What each kind of failing factory makes of a GetService: null for the caller, and one framework
// event of a given type carrying an exception of a given type and text.
class BrokenFactory final : public cppmicroservices::ServiceFactory {
 public:
  // The first four modes are rows of the table test; ThrowsNonStandard has a test of its own
  // because its exception passes through to the caller.
  enum class Mode { Throws, Null, Empty, WrongInterface, ThrowsNonStandard };
  explicit BrokenFactory(Mode m) : mode(m) {}
  InterfaceMapConstPtr GetService(const Bundle&, const ServiceRegistrationBase&) override {
    switch (mode) {
      case Mode::Throws:
        throw std::runtime_error("no greeter today");
      case Mode::Null:
        return nullptr;
      case Mode::Empty:
        return std::make_shared<cppmicroservices::InterfaceMap>();
      case Mode::WrongInterface:
        // The map names the object under Other alone, so a lookup of Greeter fails although the
        // map is neither null nor empty.
        return cppmicroservices::MakeInterfaceMap<Other>(std::make_shared<Both>());
      case Mode::ThrowsNonStandard:
        throw 42;
    }
    return nullptr;
  }
  void UngetService(const Bundle&, const ServiceRegistrationBase&,
                    const InterfaceMapConstPtr&) override {}

 private:
  Mode mode;
};

TEST_F(ServicesTest, AFailingFactoryGivesNullAndOneFrameworkEventOfItsKind) {
  using Mode = BrokenFactory::Mode;
  const std::string missing = "ServiceFactory produced an object that did not implement: " +
                              us_service_interface_iid<Greeter>();
  // In the Throws row the event's message is the framework's general one, while what() of the
  // attached exception keeps the factory's own text, "no greeter today".
  const struct {
    Mode mode;
    FrameworkEvent::Type type;
    std::string message;
    bool serviceException;  // else a std::logic_error
    // Means nothing in the row that expects a std::logic_error, which fills in 0.
    int serviceExceptionType;
    std::string what;
  } cases[] = {
      {Mode::Throws, FrameworkEvent::FRAMEWORK_ERROR, "ServiceFactory threw an unknown exception.",
       true, ServiceException::FACTORY_EXCEPTION, "no greeter today"},
      {Mode::Null, FrameworkEvent::FRAMEWORK_ERROR,
       "ServiceFactory returned an empty or nullptr interface map.", true,
       ServiceException::FACTORY_ERROR,
       "ServiceFactory returned an empty or nullptr interface map."},
      {Mode::Empty, FrameworkEvent::FRAMEWORK_ERROR,
       "ServiceFactory returned an empty or nullptr interface map.", true,
       ServiceException::FACTORY_ERROR,
       "ServiceFactory returned an empty or nullptr interface map."},
      {Mode::WrongInterface, FrameworkEvent::FRAMEWORK_WARNING, missing, false, 0, missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FrameworkEvents events(context);
    auto reg = context.RegisterService<Greeter>(
        cppmicroservices::ToFactory(std::make_shared<BrokenFactory>(c.mode)));
    EXPECT_EQ(context.GetService(reg.GetReference()), nullptr);
    const auto seen = events.Take();
    // An ASSERT, since the lines below index seen[0], which an empty result does not have.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].GetType(), c.type);
    EXPECT_EQ(seen[0].GetMessage(), c.message);
    try {
      // Rethrowing lets the catch clauses sort the exception by type; the first two also check the
      // row's flag, so the wrong kind fails even when its text matches.
      std::rethrow_exception(seen[0].GetThrowable());
    } catch (const ServiceException& e) {
      EXPECT_TRUE(c.serviceException);
      EXPECT_EQ(e.GetType(), c.serviceExceptionType);
      EXPECT_EQ(std::string(e.what()), c.what);
    } catch (const std::logic_error& e) {
      EXPECT_FALSE(c.serviceException);
      EXPECT_EQ(std::string(e.what()), c.what);
    } catch (...) {
      ADD_FAILURE() << "another exception";
    }
    reg.Unregister();
  }
}

TEST_F(ServicesTest, AFactoryThrowingWhatIsNoStdExceptionReachesTheCaller) {
  FrameworkEvents events(context);
  auto reg = context.RegisterService<Greeter>(cppmicroservices::ToFactory(
      std::make_shared<BrokenFactory>(BrokenFactory::Mode::ThrowsNonStandard)));
  // The int must leave GetService unchanged, and no framework event may be reported for it.
  EXPECT_THROW(context.GetService(reg.GetReference()), int);
  EXPECT_TRUE(events.Take().empty());
  reg.Unregister();
}

// A listener added while a service is being unregistered would never hear of its departure, so
// the service must no longer be listed by then; a listener that hears the departure can still
// get it, to let it go in order.
TEST_F(ServicesTest, AServiceBeingUnregisteredIsNoLongerListedYetCanStillBeGot) {
  auto reg = context.RegisterService<Greeter>(std::make_shared<GreeterImpl>());
  const auto ref = reg.GetReference();
  // 99 cannot be mistaken for the expected 0: if the listener never ran, the check of listed would
  // fail and not pass on its initial value. The false and the null pointer below serve the same
  // end.
  std::size_t listed = 99;
  bool valid = false;
  std::shared_ptr<Greeter> got;
  // Service events are delivered synchronously, inside Unregister, so the captured locals are
  // filled in by the time that call returns.
  auto token = context.AddServiceListener([&](const cppmicroservices::ServiceEvent& event) {
    if (event.GetType() == cppmicroservices::ServiceEvent::SERVICE_UNREGISTERING) {
      listed = context.GetServiceReferences<Greeter>().size();
      valid = static_cast<bool>(ref);
      got = context.GetService(ref);
    }
  });
  reg.Unregister();
  // The listener holds references to this test's locals, so it has to go before they do; a later
  // event would otherwise write through dangling references.
  context.RemoveListener(std::move(token));
  EXPECT_EQ(listed, 0U);
  EXPECT_TRUE(valid);
  EXPECT_NE(got, nullptr);
}

}  // namespace
}  // namespace qz::parity
