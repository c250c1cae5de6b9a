// Test bundle "ds_test_faulty": components that fail in each way the runtime must survive, and
// one good component that must be activated all the same.

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "../TestInterfaces.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/GlobalConfig.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

// Each component here breaks at a different stage: in its constructor, in its activation, or in
// the lookup of its factory functions. Good goes through the same Make template and records its
// events, so its activation can be told apart from the failures around it. Exceptions leave the
// component code uncaught, and handling them is up to the caller.
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace faulty {

using Context = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;

class ThrowingCtor final {
 public:
  explicit ThrowingCtor(const std::shared_ptr<dstest::IRecorder>&) {
    // Thrown before any object exists, so neither a destructor nor Activate follows, and no event
    // is recorded.
    throw std::runtime_error("constructor refuses");
  }
};

class ThrowingActivate final {
 public:
  explicit ThrowingActivate(const std::shared_ptr<dstest::IRecorder>& recorderRef)
      : recorder(recorderRef) {}
  // The constructor succeeded, so the object still has to be destroyed after its activation fails;
  // this event shows that it was.
  ~ThrowingActivate() { recorder->Record("ThrowingActivate.destroy"); }
  void Activate(const Context&) { throw std::runtime_error("activation refuses"); }
  // Activate never completes, so this event would reveal a deactivation of a component that was
  // never active.
  void Deactivate(const Context&) { recorder->Record("ThrowingActivate.deactivate"); }

 private:
  std::shared_ptr<dstest::IRecorder> recorder;
};

class Good final {
 public:
  explicit Good(const std::shared_ptr<dstest::IRecorder>& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Good.activate"); }
  void Deactivate(const Context&) { recorder->Record("Good.deactivate"); }

 private:
  std::shared_ptr<dstest::IRecorder> recorder;
};

}  // namespace faulty

using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;

template <class T>
ComponentInstance* Make() {
  // The component's constructor does not run here but when the wrapper is asked to create the
  // instance, so even ThrowingCtor gets a wrapper.
  return new (std::nothrow)
      ComponentInstanceImpl<T, std::tuple<>, std::shared_ptr<dstest::IRecorder>>({{"Recorder"}},
                                                                                 {});
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_faulty_ThrowingCtor() {
  return Make<faulty::ThrowingCtor>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_faulty_ThrowingCtor(ComponentInstance* instance) {
  delete instance;
}
extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_faulty_ThrowingActivate() {
  return Make<faulty::ThrowingActivate>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_faulty_ThrowingActivate(ComponentInstance* instance) {
  delete instance;
}
// Only half of the pair: the runtime needs both.
extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_faulty_HalfPair() {
  // Wraps the working class, so that the lack of a delete function is the only thing wrong with
  // this component.
  return Make<faulty::Good>();
}
extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_faulty_Good() {
  return Make<faulty::Good>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_faulty_Good(ComponentInstance* instance) {
  delete instance;
}
