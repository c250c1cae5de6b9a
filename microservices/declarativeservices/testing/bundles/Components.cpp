// Test bundle "ds_test_bundle": components and factories written the way generated code is.

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "../TestInterfaces.h"
#include "cppmicroservices/BundleContext.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/GetBundleContext.h"
#include "cppmicroservices/GlobalConfig.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

// Component classes that report their lifecycle as text events to an injected IRecorder, and the
// exported C functions through which the runtime makes and destroys their wrappers. A NewInstance_
// function only builds a ComponentInstanceImpl; that wrapper later constructs the component from
// the bound services and calls its Activate and Deactivate. The suffix of each function is the
// component's name with "::" turned into "_", so dstest::Greeter is reached as dstest_Greeter. The
// recorder is dereferenced unchecked, so these components must not be built without one.
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace dstest {

using Context = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;

class Greeter final : public IGreeter {
 public:
  explicit Greeter(const std::shared_ptr<IRecorder>& recorderRef) : recorder(recorderRef) {}
  // The class has no Deactivate, so its end shows only here, when the last owner lets go of the
  // instance. The member keeps the recorder alive until this event is written.
  ~Greeter() override { recorder->Record("Greeter.destroy"); }
  void Activate(const Context&) { recorder->Record("Greeter.activate"); }
  std::string Greet() const override { return "hello"; }

 private:
  std::shared_ptr<IRecorder> recorder;
};

class Watcher final {
 public:
  Watcher(const std::shared_ptr<IGreeter>& greeterRef,
          const std::shared_ptr<IRecorder>& recorderRef)
      : greeter(greeterRef), recorder(recorderRef) {}
  // Calling the greeter here proves that the injected service is usable during activation; with
  // the Greeter above the event reads "Watcher.activate:hello".
  void Activate(const Context&) { recorder->Record("Watcher.activate:" + greeter->Greet()); }
  void Deactivate(const Context&) { recorder->Record("Watcher.deactivate"); }

 private:
  std::shared_ptr<IGreeter> greeter;
  std::shared_ptr<IRecorder> recorder;
};

// Gets a delayed service from inside its own activation.
class Fetcher final {
 public:
  explicit Fetcher(const std::shared_ptr<IRecorder>& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context& context) {
    auto bundleContext = context->GetBundleContext();
    auto ref = bundleContext.GetServiceReference<IGreeter>();
    // The reference is tested first, so an unregistered greeter gives a null pointer and the event
    // "Fetcher.greeter:none". The service is held only until Activate returns.
    auto greeter = ref ? bundleContext.GetService(ref) : nullptr;
    recorder->Record("Fetcher.greeter:" + (greeter ? greeter->Greet() : std::string("none")));
    // Checks that the library's own bundle context, which is separate from the one in the
    // component context, is already set when a component is activated.
    recorder->Record(std::string("Fetcher.setter:") +
                     (cppmicroservices::GetBundleContext() ? "valid" : "invalid"));
  }

 private:
  std::shared_ptr<IRecorder> recorder;
};

class Consumer final {
 public:
  Consumer(const std::shared_ptr<ISource>& sourceRef, const std::shared_ptr<IRecorder>& recorderRef)
      : source(sourceRef), recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Consumer.activate:" + source->Name()); }
  // The source is asked for its name again, so it must still be usable during deactivation. The
  // member is never reassigned, so both events ask the same source.
  void Deactivate(const Context&) { recorder->Record("Consumer.deactivate:" + source->Name()); }

 private:
  std::shared_ptr<ISource> source;
  std::shared_ptr<IRecorder> recorder;
};

std::atomic<int> counterActivations{0};

class Counter final : public ICounter {
 public:
  explicit Counter(const std::shared_ptr<IRecorder>& recorderRef) : recorder(recorderRef) {
    // Widen the window in which other threads ask for the service being created.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::yield();
    }
  }
  void Activate(const Context&) {
    // The value of the increment itself is stored; reading the counter afterwards could pick up
    // another thread's activation. Two instances activated at once in a fresh process get 1 and 2,
    // never the same number.
    activation = ++counterActivations;
    recorder->Record("Counter.activate");
  }
  int Activation() const override { return activation; }

 private:
  std::shared_ptr<IRecorder> recorder;
  // Stays 0 until Activate has run, so a 0 from Activation() means the instance was handed out
  // before it was activated.
  int activation = 0;
};

}  // namespace dstest

using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Greeter() {
  // With nothrow, a failed allocation of the wrapper comes back as null instead of an exception.
  return new (std::nothrow)
      ComponentInstanceImpl<dstest::Greeter, std::tuple<dstest::IGreeter>,
                            std::shared_ptr<dstest::IRecorder>>({{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Greeter(ComponentInstance* instance) {
  // Frees the wrapper in the library that allocated it; a null pointer is ignored.
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Watcher() {
  // The reference names are matched to the constructor parameters by position, "Greeter" to the
  // IGreeter and "Recorder" to the IRecorder, so a change of order must be made in both places.
  return new (std::nothrow)
      ComponentInstanceImpl<dstest::Watcher, std::tuple<>, std::shared_ptr<dstest::IGreeter>,
                            std::shared_ptr<dstest::IRecorder>>({{"Greeter", "Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Watcher(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Fetcher() {
  // Only the recorder is injected; the greeter is left out of the names because Activate looks it
  // up itself.
  return new (std::nothrow)
      ComponentInstanceImpl<dstest::Fetcher, std::tuple<void>, std::shared_ptr<dstest::IRecorder>>(
          {{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Fetcher(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Consumer() {
  return new (std::nothrow)
      ComponentInstanceImpl<dstest::Consumer, std::tuple<>, std::shared_ptr<dstest::ISource>,
                            std::shared_ptr<dstest::IRecorder>>({{"Source", "Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Consumer(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Counter() {
  return new (std::nothrow)
      ComponentInstanceImpl<dstest::Counter, std::tuple<dstest::ICounter>,
                            std::shared_ptr<dstest::IRecorder>>({{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Counter(ComponentInstance* instance) {
  delete instance;
}
