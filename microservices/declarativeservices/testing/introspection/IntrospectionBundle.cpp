// Test bundle "ds_test_introspection": two delayed components, an immediate one waiting for a
// service nobody registers at first, a delayed one whose creation fails and a disabled one.

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "../TestInterfaces.h"
#include "Interfaces.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/GlobalConfig.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

// Components whose events let a test compare what the runtime reports about them with what really
// happened to them. The wrappers built at the end inject the recorder, and for Waiting a source as
// well, through the constructor; the interfaces in the std::tuple are those the component can be
// offered under. Alpha and Beta return different fixed values, 1 and 2, so a caller can tell which
// of them answered.
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace introspection {

using Context = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;
using Recorder = std::shared_ptr<dstest::IRecorder>;

class Alpha final : public IAlpha {
 public:
  explicit Alpha(const Recorder& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Alpha.activate"); }
  void Deactivate(const Context&) { recorder->Record("Alpha.deactivate"); }
  int Value() const override { return 1; }

 private:
  Recorder recorder;
};

// Offers two interfaces; its optional reference is not injected.
class Beta final : public IBeta, public dstest::IGreeter {
 public:
  // Takes the recorder alone, so the instance can neither see nor depend on whether the optional
  // reference is bound.
  explicit Beta(const Recorder& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Beta.activate"); }
  void Deactivate(const Context&) { recorder->Record("Beta.deactivate"); }
  int Value() const override { return 2; }
  std::string Greet() const override { return "beta"; }

 private:
  Recorder recorder;
};

class Waiting final {
 public:
  // The source is used during construction only and not kept, so the later events do not need it.
  // It is dereferenced unchecked, which makes it a mandatory reference: with a source named "a"
  // the event is "Waiting.create:a".
  Waiting(const Recorder& recorderRef, const std::shared_ptr<dstest::ISource>& source)
      : recorder(recorderRef) {
    recorderRef->Record("Waiting.create:" + source->Name());
  }
  void Activate(const Context&) { recorder->Record("Waiting.activate"); }
  void Deactivate(const Context&) { recorder->Record("Waiting.deactivate"); }

 private:
  Recorder recorder;
};

class Broken final : public IBroken {
 public:
  explicit Broken(const Recorder& recorder) {
    // Recorded before the throw, so every attempt to create the component leaves one event
    // although no instance ever results.
    recorder->Record("Broken.create");
    throw std::runtime_error("Broken refuses to be created");
  }
};

// Works like the others once it is enabled; until then, any event of its own would show that the
// runtime had activated it too early.
class Dormant final {
 public:
  explicit Dormant(const Recorder& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record("Dormant.activate"); }
  void Deactivate(const Context&) { recorder->Record("Dormant.deactivate"); }

 private:
  Recorder recorder;
};

}  // namespace introspection

using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_introspection_Alpha() {
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Alpha, std::tuple<introspection::IAlpha>,
                            std::shared_ptr<dstest::IRecorder>>({{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_introspection_Alpha(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_introspection_Beta() {
  // Both interfaces are served by one Beta object, so Value() and Greet() reach the same instance.
  // Only "Recorder" is named, as the constructor has no parameter for the optional reference.
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Beta, std::tuple<introspection::IBeta, dstest::IGreeter>,
                            std::shared_ptr<dstest::IRecorder>>({{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_introspection_Beta(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_introspection_Waiting() {
  // The recorder comes first here, as in the constructor of Waiting; the types and the names must
  // keep that same order.
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Waiting, std::tuple<>,
                            std::shared_ptr<dstest::IRecorder>, std::shared_ptr<dstest::ISource>>(
          {{"Recorder", "Source"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_introspection_Waiting(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_introspection_Broken() {
  // Building the wrapper succeeds; the exception comes later, when the wrapper constructs Broken.
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Broken, std::tuple<introspection::IBroken>,
                            std::shared_ptr<dstest::IRecorder>>({{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_introspection_Broken(ComponentInstance* instance) {
  delete instance;
}

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_introspection_Dormant() {
  // The pair is exported although the component starts disabled, so that enabling it later finds
  // its factory.
  return new (std::nothrow)
      ComponentInstanceImpl<introspection::Dormant, std::tuple<>,
                            std::shared_ptr<dstest::IRecorder>>({{"Recorder"}}, {});
}
extern "C" US_ABI_EXPORT void DeleteInstance_introspection_Dormant(ComponentInstance* instance) {
  delete instance;
}
