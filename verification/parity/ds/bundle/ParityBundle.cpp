// Bundle "ds_parity_bundle": components written the way generated code writes them, each
// reporting to the test's recorder what the runtime does to it, prefixed with its name.

#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../ParityInterfaces.h"
#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

// Must stand in exactly one source file of a bundle: it defines the functions through which the
// framework hands this library its bundle context and takes it back.
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace dsparity {

using Context = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;
using Properties = std::shared_ptr<cppmicroservices::AnyMap>;

// Called from each component's constructor. A missing "component.name" makes at() throw and a
// value of another type makes any_cast throw, so either one fails the construction.
std::string NameOf(const Properties& properties) {
  // Without the namespace, which every component shares.
  const auto name = cppmicroservices::any_cast<std::string>(properties->at("component.name"));
  // For a name such as "dsparity::Holder" the last colon is at 9 and the text from 10 on is
  // "Holder". Without a colon rfind gives npos, npos + 1 wraps to 0, and the whole name is kept.
  return name.substr(name.rfind(':') + 1);
}

// Joins the names in the order of the vector: sources A, null and B give "A,null,B", an empty
// vector gives "".
std::string Names(const std::vector<std::shared_ptr<ISource>>& sources) {
  std::string names;
  for (const auto& source : sources) {
    names += (names.empty() ? "" : ",") + (source ? source->Name() : std::string("null"));
  }
  return names;
}

// Follows its "Source" reference through its bind and unbind methods.
class Follower final : public IFollower {
 public:
  // Takes no source: each one arrives through BindSource, by which time the recorder it reports to
  // is already in place.
  Follower(const Properties& properties, const std::shared_ptr<IRecorder>& recorderRef)
      : name(NameOf(properties)), recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record(name + ".activate"); }
  void Deactivate(const Context&) { recorder->Record(name + ".deactivate"); }
  // Keeps no pointer to the source, so the recorded event is the only trace of the binding. A null
  // source is written out as "null" instead of being dereferenced.
  void BindSource(const std::shared_ptr<ISource>& source) {
    recorder->Record(name + ".bind:" + (source ? source->Name() : std::string("null")));
  }
  void UnbindSource(const std::shared_ptr<ISource>& source) {
    recorder->Record(name + ".unbind:" + (source ? source->Name() : std::string("null")));
  }

 private:
  const std::string name;
  const std::shared_ptr<IRecorder> recorder;
};

// Gets its "Source" through its constructor, for the life of the object.
class Holder final : public IFollower {
 public:
  // Reads the source's name once and lets the pointer go. An absent source leaves the text empty,
  // so the events then end in a bare colon, as in "Static01Greedy.activate:", where Follower would
  // write "null".
  Holder(const Properties& properties, const std::shared_ptr<IRecorder>& recorderRef,
         const std::shared_ptr<ISource>& sourceRef)
      : name(NameOf(properties)),
        recorder(recorderRef),
        source(sourceRef ? sourceRef->Name() : "") {}
  void Activate(const Context&) { recorder->Record(name + ".activate:" + source); }
  void Deactivate(const Context&) { recorder->Record(name + ".deactivate:" + source); }

 private:
  const std::string name;
  const std::shared_ptr<IRecorder> recorder;
  // A copy of the name, so Deactivate can still report it when the source itself is gone.
  const std::string source;
};

// The counterpart of Holder for a reference that delivers a vector. The list is turned to text in
// the constructor, so activate and deactivate report the same names whatever happens to the
// services in between.
class HolderOfMany final : public IFollower {
 public:
  HolderOfMany(const Properties& properties, const std::shared_ptr<IRecorder>& recorderRef,
               const std::vector<std::shared_ptr<ISource>>& sourceRefs)
      : name(NameOf(properties)), recorder(recorderRef), sources(Names(sourceRefs)) {}
  void Activate(const Context&) { recorder->Record(name + ".activate:" + sources); }
  void Deactivate(const Context&) { recorder->Record(name + ".deactivate:" + sources); }

 private:
  const std::string name;
  const std::shared_ptr<IRecorder> recorder;
  const std::string sources;
};

// What the creation-failure and scope components are: "FlakyConstructor" refuses its first two
// constructions, "FlakyActivate" its first two activations, "FlakyImmediate" its first
// construction, "ThrowsNonStd" every construction with a throw of an int.
class Product final : public IProduct {
 public:
  // Draws its number from the recorder before anything can throw, so a refused construction uses
  // up a number too. That is what lets a later attempt succeed: "FlakyConstructor" throws as 1 and
  // 2 and gets through as 3.
  Product(const Properties& properties, const std::shared_ptr<IRecorder>& recorderRef)
      : name(NameOf(properties)), recorder(recorderRef), instance(recorder->Next(name)) {
    // Recorded ahead of the throws below, so refused attempts show up. They have no matching
    // destroy event, because C++ runs no destructor for an object whose constructor threw.
    recorder->Record(name + ".construct:" + std::to_string(instance));
    if (name == "ThrowsNonStd") {
      // An int is no std::exception, so a handler for that type does not see it; only catch (...)
      // or catch (int) does.
      throw 42;
    }
    if ((name == "FlakyConstructor" && instance <= 2) ||
        (name == "FlakyImmediate" && instance == 1)) {
      throw std::runtime_error("construction " + std::to_string(instance) + " refused");
    }
  }
  ~Product() override { recorder->Record(name + ".destroy:" + std::to_string(instance)); }
  void Activate(const Context&) {
    recorder->Record(name + ".activate:" + std::to_string(instance));
    // The object is complete by now, so after this throw its destructor still runs and records a
    // destroy event. The test is on the instance number, not on a count of activations: activating
    // instance 1 a second time would be refused again.
    if (name == "FlakyActivate" && instance <= 2) {
      throw std::runtime_error("activation " + std::to_string(instance) + " refused");
    }
  }
  void Deactivate(const Context&) {
    recorder->Record(name + ".deactivate:" + std::to_string(instance));
  }
  int Instance() const override { return instance; }

 private:
  // The order of these three fields matters: members are initialized as declared, and instance is
  // computed from both name and recorder.
  const std::string name;
  const std::shared_ptr<IRecorder> recorder;
  const int instance;
};

}  // namespace dsparity

using cppmicroservices::service::component::detail::Binder;
using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;
using cppmicroservices::service::component::detail::DynamicBinder;

namespace {

// Wires a Follower: the recorder goes into the constructor, while "Source" is left to the binder,
// which pairs that reference name with the bind and unbind methods.
ComponentInstance* NewFollower() {
  using dsparity::Follower;
  using dsparity::ISource;
  std::vector<std::shared_ptr<Binder<Follower>>> binders{
      std::make_shared<DynamicBinder<Follower, ISource>>("Source", &Follower::BindSource,
                                                         &Follower::UnbindSource)};
  // With nothrow a failed allocation gives a null pointer instead of an exception, which matters
  // because the result leaves through a function with C linkage.
  return new (std::nothrow)
      ComponentInstanceImpl<Follower, std::tuple<dsparity::IFollower>,
                            std::shared_ptr<dsparity::IRecorder>>({{"Recorder"}}, binders);
}

// The service types after the interface tuple, the reference names in the array and the parameters
// of Holder's constructor behind the properties must all keep one order: recorder, then source. No
// binders are passed, so a Holder is never told of a change.
ComponentInstance* NewHolder() {
  return new (std::nothrow)
      ComponentInstanceImpl<dsparity::Holder, std::tuple<dsparity::IFollower>,
                            std::shared_ptr<dsparity::IRecorder>,
                            std::shared_ptr<dsparity::ISource>>({{"Recorder", "Source"}}, {});
}

// As NewHolder, except that the vector type asks for all bound sources at once.
ComponentInstance* NewHolderOfMany() {
  return new (std::nothrow)
      ComponentInstanceImpl<dsparity::HolderOfMany, std::tuple<dsparity::IFollower>,
                            std::shared_ptr<dsparity::IRecorder>,
                            std::vector<std::shared_ptr<dsparity::ISource>>>(
          {{"Recorder", "Source"}}, {});
}

// Serves components with very different behaviour: Product chooses what to refuse from its own
// component name, so nothing here tells them apart.
ComponentInstance* NewProduct() {
  return new (std::nothrow)
      ComponentInstanceImpl<dsparity::Product, std::tuple<dsparity::IProduct>,
                            std::shared_ptr<dsparity::IRecorder>>({{"Recorder"}}, {});
}

}  // namespace

// One pair of entry points per component name, as the code generator writes them; NoFactory has
// none on purpose.
#define DSPARITY_COMPONENT(NAME, MAKE)                                                        \
  extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dsparity_##NAME() {                 \
    return MAKE();                                                                            \
  }                                                                                           \
  extern "C" US_ABI_EXPORT void DeleteInstance_dsparity_##NAME(ComponentInstance* instance) { \
    delete instance;                                                                          \
  }

// C linkage keeps the exported names unmangled, here NewInstance_dsparity_Dyn01Greedy and
// DeleteInstance_dsparity_Dyn01Greedy. Having both in this library means an instance is freed
// where it was allocated. The names given for NewProduct must also match the strings Product
// compares with, or the component would refuse nothing.
DSPARITY_COMPONENT(Dyn01Greedy, NewFollower)
DSPARITY_COMPONENT(Dyn01Reluctant, NewFollower)
DSPARITY_COMPONENT(Dyn11Greedy, NewFollower)
DSPARITY_COMPONENT(Dyn11Reluctant, NewFollower)
DSPARITY_COMPONENT(Dyn0nGreedy, NewFollower)
DSPARITY_COMPONENT(Dyn0nReluctant, NewFollower)
DSPARITY_COMPONENT(Dyn1nGreedy, NewFollower)
DSPARITY_COMPONENT(Dyn1nReluctant, NewFollower)
DSPARITY_COMPONENT(Static01Greedy, NewHolder)
DSPARITY_COMPONENT(Static01Reluctant, NewHolder)
DSPARITY_COMPONENT(Static11Greedy, NewHolder)
DSPARITY_COMPONENT(Static11Reluctant, NewHolder)
DSPARITY_COMPONENT(Static0nGreedy, NewHolderOfMany)
DSPARITY_COMPONENT(Static0nReluctant, NewHolderOfMany)
DSPARITY_COMPONENT(Static1nGreedy, NewHolderOfMany)
DSPARITY_COMPONENT(Static1nReluctant, NewHolderOfMany)
DSPARITY_COMPONENT(FlakyConstructor, NewProduct)
DSPARITY_COMPONENT(FlakyActivate, NewProduct)
DSPARITY_COMPONENT(FlakyImmediate, NewProduct)
DSPARITY_COMPONENT(ThrowsNonStd, NewProduct)
DSPARITY_COMPONENT(Singleton, NewProduct)
DSPARITY_COMPONENT(BundleScoped, NewProduct)
DSPARITY_COMPONENT(PrototypeScoped, NewProduct)
DSPARITY_COMPONENT(BundleImmediate, NewProduct)
