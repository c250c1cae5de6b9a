// Test bundle "ds_test_dynamic": components whose one dynamic reference each reports every bind
// and unbind as "<class>.bind:<source>" / "<class>.unbind:<source>" ("null" for none).

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../TestInterfaces.h"
#include "cppmicroservices/BundleInitialization.h"
#include "cppmicroservices/servicecomponent/ComponentContext.hpp"
#include "cppmicroservices/servicecomponent/detail/ComponentInstanceImpl.hpp"

// One class template, Follower, serves for three components that differ only in the name put
// before their events. NewFollower wraps each of them with the recorder as constructor argument
// and a binder for "Source", so the recorder is there before the first Bind can report. Sources
// come and go through Bind and Unbind on the same instance, which keeps none of them.
CPPMICROSERVICES_INITIALIZE_BUNDLE

namespace dstest {

using Context = std::shared_ptr<cppmicroservices::service::component::ComponentContext>;

// The name is part of the type, so each array below yields a class of its own with its own Bind
// and Unbind.
template <const char* Name>
class Follower final {
 public:
  explicit Follower(const std::shared_ptr<IRecorder>& recorderRef) : recorder(recorderRef) {}
  void Activate(const Context&) { recorder->Record(std::string(Name) + ".activate"); }
  void Deactivate(const Context&) { recorder->Record(std::string(Name) + ".deactivate"); }
  void Bind(const std::shared_ptr<ISource>& source) { Note(".bind:", source); }
  void Unbind(const std::shared_ptr<ISource>& source) { Note(".unbind:", source); }

 private:
  void Note(const char* what, const std::shared_ptr<ISource>& source) {
    // The null check lets a call without a source be recorded instead of crashing: a source named
    // "a" gives "Tracker.bind:a", none gives "Tracker.bind:null".
    recorder->Record(std::string(Name) + what + (source ? source->Name() : std::string("null")));
  }

  const std::shared_ptr<IRecorder> recorder;
};

// Named arrays are needed because a string literal cannot be a template argument.
inline constexpr char kTracker[] = "Tracker";
inline constexpr char kBest[] = "Best";
inline constexpr char kNeedy[] = "Needy";

}  // namespace dstest

namespace {

using cppmicroservices::service::component::detail::Binder;
using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;
using cppmicroservices::service::component::detail::DynamicBinder;

template <class T>
ComponentInstance* NewFollower() {
  // "Source" has a binder and is absent from the constructor's names below, so a change of source
  // reaches the live object through these two members instead of needing a new one.
  std::vector<std::shared_ptr<Binder<T>>> binders{
      std::make_shared<DynamicBinder<T, dstest::ISource>>("Source", &T::Bind, &T::Unbind)};
  return new (std::nothrow)
      ComponentInstanceImpl<T, std::tuple<>, std::shared_ptr<dstest::IRecorder>>({{"Recorder"}},
                                                                                 binders);
}

}  // namespace

extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Tracker() {
  return NewFollower<dstest::Follower<dstest::kTracker>>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Tracker(ComponentInstance* instance) {
  delete instance;
}
extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Best() {
  return NewFollower<dstest::Follower<dstest::kBest>>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Best(ComponentInstance* instance) {
  delete instance;
}
extern "C" US_ABI_EXPORT ComponentInstance* NewInstance_dstest_Needy() {
  return NewFollower<dstest::Follower<dstest::kNeedy>>();
}
extern "C" US_ABI_EXPORT void DeleteInstance_dstest_Needy(ComponentInstance* instance) {
  delete instance;
}
