// The randomized model test of the deferred loader: each seed builds a world of deferred services
// (slots, each registered again and again as incarnations) and a sequence of steps that arrive,
// depart, restart bundles under traffic, restart the loader under traffic, get services directly
// and use the declared types from many threads at once, by name and by C++ class, through the
// real framework and the real JSON serializer. After each step the driver checks the invariants
// at quiescence; LoaderModel (DeferredLoaderModel.h) judges every use.
//
// The seed fixes the world, the steps, which thread makes which use and where an activation
// waits for the driver (gates), so that a failing seed fails again with high probability; the
// threads' exact interleaving is the machine's.
//
//   QZ_MODEL_SEED=<n>      runs that one seed
//   QZ_MODEL_SEEDS=<n>     runs seeds 1..n (default 12)
//   QZ_MODEL_SECONDS=<s>   runs seeds from QZ_MODEL_FIRST_SEED (default: from the clock) for s
//                          seconds
//   QZ_MODEL_KEEP_GOING=1  goes on after a failing seed and lists every failing seed at the end
//   QZ_MODEL_STEPS=<names> plans steps of these kinds only (e.g. Overlap,Check), to aim at one
//                          scenario; the names are those of kStepNames
#include "DeferredLoaderModel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <cppmicroservices/Any.h>
#include <cppmicroservices/AnyMap.h>
#include <cppmicroservices/BundleContext.h>
#include <cppmicroservices/Framework.h>
#include <cppmicroservices/FrameworkEvent.h>
#include <cppmicroservices/FrameworkFactory.h>
#include <cppmicroservices/ServiceFactory.h>
#include <cppmicroservices/ServiceInterface.h>
#include <cppmicroservices/ServiceProperties.h>
#include <cppmicroservices/ServiceRegistration.h>
#include <gtest/gtest.h>

#include <connector/Message.h>
#include <connector/common/DeferredService.h>
#include <connector/detail/TypeName.h>
#include <connector/json/JsonSerializerImpl.h>
#include <foundation/cppmicroservices/Framework.h>
#include <foundation/log/severity_mask.h>
#include <qz/testing/CapturingSink.h>
#include <qz/testing/FakeComponentContext.h>
#include <qz/testing/StartTriggers.h>

#include "JsonSerializationDeferredLoader.h"

namespace connector::json {
namespace {

using MessagePtr = std::unique_ptr<connector::Message>;
using JsonPtr = Poco::JSON::Object::Ptr;
using std::chrono::milliseconds;

// Bounds of the waits the driver forces into activations. They only widen windows: a wait that
// runs out lets the step go on (a loader that makes a use block on the activation does exactly
// that), it never decides an outcome.
constexpr milliseconds kGateLimit{3000};
constexpr milliseconds kPeerLimit{1000};
constexpr milliseconds kSecondUseLimit{100};
// A step that does not end in this time hangs: the watchdog reports the seed and ends the
// process, since hung threads cannot be joined.
constexpr std::chrono::seconds kStepLimit{120};

// --- Messages: one C++ class per type, produced and read by the owners' real handlers ---------

class ModelMessage : public connector::Message {
 public:
  connector::Future<MessagePtr> deliverTo(std::shared_ptr<connector::ServiceProvider>, MessagePtr&&,
                                          connector::Address&&,
                                          std::shared_ptr<connector::Context>&&) override {
    throw std::logic_error("model messages are not delivered");
  }
  // Who made it: the handler's slot, registration and type; -1 for a message made by a user.
  int slot = -1;
  int incarnation = -1;
  int type = -1;
};

template <int N>
class Msg final : public ModelMessage {};

struct MessageClass {
  const std::type_info* type;
  std::unique_ptr<ModelMessage> (*make)();
};

template <int... N>
std::array<MessageClass, sizeof...(N)> messageClasses(std::integer_sequence<int, N...>) {
  return {{MessageClass{&typeid(Msg<N>), []() -> std::unique_ptr<ModelMessage> {
                          return std::make_unique<Msg<N>>();
                        }}...}};
}

const std::array<MessageClass, kTypes>& classes() {
  static const auto all = messageClasses(std::make_integer_sequence<int, kTypes>());
  return all;
}

// --- Small synchronization helpers -------------------------------------------------------------

// A one-shot flag whose waits are bounded.
class Signal {
 public:
  void set() {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      isSet = true;
    }
    changed.notify_all();
  }
  bool waitFor(milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [this] { return isSet; });
  }

 private:
  std::mutex mutex;  // guards isSet
  std::condition_variable changed;
  bool isSet = false;
};

// Users pass it before each use; the driver closes it to hold new uses back for a moment.
class TrafficLight {
 public:
  void close() {
    const std::lock_guard<std::mutex> hold(mutex);
    closed = true;
  }
  void open() {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      closed = false;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !closed; });
  }

 private:
  std::mutex mutex;  // guards closed
  std::condition_variable changed;
  bool closed = false;
};

// Turns a step that never ends into a failure naming the seed.
class Watchdog {
 public:
  Watchdog() : thread([this] { run(); }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }
  void arm(std::function<std::string()> describeHang) {
    const std::lock_guard<std::mutex> hold(mutex);
    deadline = std::chrono::steady_clock::now() + kStepLimit;
    describe = std::move(describeHang);
    armed = true;
  }
  void disarm() {
    const std::lock_guard<std::mutex> hold(mutex);
    armed = false;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
      if (armed && std::chrono::steady_clock::now() > deadline) {
        const std::string text = describe();
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        std::_Exit(1);
      }
      changed.wait_for(lock, milliseconds(200));
    }
  }

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  bool stopping = false;
  bool armed = false;
  std::chrono::steady_clock::time_point deadline;
  std::function<std::string()> describe;
  std::thread thread;
};

// --- The plan of a seed --------------------------------------------------------------------------

enum class StepKind {
  Arrive,         // registers the slot anew (quietly departing its registration first)
  Depart,         // withdraws the slot's handlers and unregisters it
  DirectGet,      // a consumer gets the service itself, so its handlers replace the placeholders
  Burst,          // many threads, random uses of every slot's types
  Crowd,          // many threads, first uses of one fresh slot's types at once
  Overlap,        // uses of a slot's types while its activation has made its own inner uses
  BundleRestart,  // the slot is restarted while its first activation is in flight, under traffic
  LoaderRestart,  // the loader is replaced while an activation is in flight, under traffic
  Check,          // every type of every slot, every form, at once
};

const char* const kStepNames[] = {"Arrive",  "Depart",        "DirectGet",     "Burst", "Crowd",
                                  "Overlap", "BundleRestart", "LoaderRestart", "Check"};

struct Step {
  StepKind kind = StepKind::Check;
  int slot = 0;
  std::vector<std::vector<Use>> threads;  // the uses each thread makes, in order
  int restarts = 1;                       // BundleRestart
  bool holdTraffic = false;               // BundleRestart: no new uses while it restarts
  bool releaseFirst = false;              // BundleRestart: let the activation go on first
  bool freshOther = false;                // Overlap: the other slot is registered anew too
};

struct Plan {
  std::vector<SlotPlan> slots;
  std::vector<Step> steps;
};

class Planner {
 public:
  // Steps of the kinds in `onlyKinds` only, but for the first arrivals and the last check;
  // every kind when it is empty.
  Planner(std::uint64_t seed, std::vector<StepKind> onlyKinds)
      : random(seed), only(std::move(onlyKinds)) {}

  Plan plan() {
    Plan made;
    const int slotCount = between(3, 6);
    int nextType = 0;
    for (int slot = 0; slot < slotCount; ++slot) {
      SlotPlan slotPlan;
      const int types = between(1, 3);
      for (int i = 0; i < types; ++i) {
        Declaration declaration;
        declaration.type = nextType++;
        declaration.typed = chance(0.5);
        declaration.plainFirst = declaration.typed && chance(0.3);
        slotPlan.declarations.push_back(declaration);
      }
      static const Behaviour behaviours[] = {
          Behaviour::Plain,       Behaviour::Plain,         Behaviour::Plain,
          Behaviour::Throws,      Behaviour::ReturnsNull,   Behaviour::UsesOwnType,
          Behaviour::UsesOwnType, Behaviour::UsesOtherType, Behaviour::UsesOtherType,
      };
      slotPlan.behaviour = behaviours[between(0, 8)];
      if (slotPlan.behaviour == Behaviour::UsesOtherType) {
        slotPlan.other = (slot + between(1, slotCount - 1)) % slotCount;
      }
      made.slots.push_back(slotPlan);
    }
    slots = made.slots;
    for (int slot = 0; slot < slotCount; ++slot) {
      if (chance(0.85)) {
        made.steps.push_back(quiet(StepKind::Arrive, slot));
      }
    }
    const int steps = between(10, 18);
    for (int i = 0; i < steps; ++i) {
      made.steps.push_back(next());
    }
    made.steps.push_back(quiet(StepKind::Check, 0));
    return made;
  }

 private:
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  bool chance(double p) { return std::bernoulli_distribution(p)(random); }

  Step quiet(StepKind kind, int slot) {
    Step step;
    step.kind = kind;
    step.slot = slot;
    return step;
  }

  Use useOf(int slot, bool preferClass) {
    const auto& declarations = slots[slot].declarations;
    const Declaration& declaration =
        declarations[between(0, static_cast<int>(declarations.size()) - 1)];
    Use use;
    use.slot = slot;
    use.type = declaration.type;
    if (preferClass && declaration.typed && chance(0.7)) {
      use.form = chance(0.8) ? Form::ByClass : Form::ToStream;
    } else {
      use.form = static_cast<Form>(between(0, 3));
    }
    return use;
  }

  int anySlot() { return between(0, static_cast<int>(slots.size()) - 1); }

  std::vector<std::vector<Use>> users(int threads, int low, int high,
                                      const std::function<Use()>& pick) {
    std::vector<std::vector<Use>> all(threads);
    for (auto& uses : all) {
      const int count = between(low, high);
      for (int i = 0; i < count; ++i) {
        uses.push_back(pick());
      }
    }
    return all;
  }

  Step next() {
    static const StepKind kinds[] = {
        StepKind::Arrive,        StepKind::Arrive,        StepKind::Depart,
        StepKind::DirectGet,     StepKind::DirectGet,     StepKind::Burst,
        StepKind::Burst,         StepKind::Burst,         StepKind::Crowd,
        StepKind::Crowd,         StepKind::Overlap,       StepKind::Overlap,
        StepKind::BundleRestart, StepKind::BundleRestart, StepKind::LoaderRestart,
        StepKind::LoaderRestart, StepKind::Check,
    };
    StepKind kind = kinds[between(0, 16)];
    while (!only.empty() && std::find(only.begin(), only.end(), kind) == only.end()) {
      kind = kinds[between(0, 16)];
    }
    Step step = quiet(kind, anySlot());
    const int s = step.slot;
    switch (step.kind) {
      case StepKind::Arrive:
      case StepKind::Depart:
      case StepKind::DirectGet:
      case StepKind::Check:
        break;
      case StepKind::Burst:
        step.threads = users(between(2, 12), 1, 5, [this] { return useOf(anySlot(), false); });
        break;
      case StepKind::Crowd:
        step.threads = users(between(8, 16), 1, 3, [this, s] { return useOf(s, true); });
        break;
      case StepKind::Overlap:
        // The first thread starts the activation; the others come in at its dangerous point.
        step.threads = users(between(2, 4), 1, 2, [this, s] { return useOf(s, false); });
        step.freshOther = chance(0.5);
        break;
      case StepKind::BundleRestart:
        step.threads = users(between(2, 8), 4, 16, [this, s] {
          return chance(0.85) ? useOf(s, false) : useOf(anySlot(), false);
        });
        // Its first use starts the activation that the restart overtakes.
        step.threads[0][0] = Use{s, slots[s].declarations[0].type, Form::ByName};
        step.restarts = between(1, 3);
        step.holdTraffic = chance(0.5);
        step.releaseFirst = chance(0.5);
        break;
      case StepKind::LoaderRestart:
        // Thread 0 starts the activation, thread 1 comes in through the new loader, the rest
        // are traffic.
        step.threads = users(2, 1, 1, [this, s] { return useOf(s, false); });
        step.threads[0][0].form = Form::ByName;
        for (auto& uses : users(between(0, 4), 1, 4, [this] { return useOf(anySlot(), false); })) {
          step.threads.push_back(uses);
        }
        break;
    }
    return step;
  }

  std::mt19937_64 random;
  const std::vector<StepKind> only;
  std::vector<SlotPlan> slots;
};

std::string describe(const Step& step) {
  std::string text = kStepNames[static_cast<int>(step.kind)];
  if (step.kind != StepKind::Check && step.kind != StepKind::Burst) {
    text += " s" + std::to_string(step.slot);
  }
  if (step.kind == StepKind::BundleRestart) {
    text += " x" + std::to_string(step.restarts) + (step.holdTraffic ? " holding traffic" : "") +
            (step.releaseFirst ? " releasing first" : "");
  }
  if (!step.threads.empty()) {
    text += " [" + std::to_string(step.threads.size()) + " threads:";
    for (std::size_t t = 0; t < step.threads.size(); ++t) {
      text += t == 0 ? " " : " | ";
      for (std::size_t u = 0; u < step.threads[t].size(); ++u) {
        text += (u == 0 ? "" : ", ") + describe(step.threads[t][u]);
      }
    }
    text += "]";
  }
  return text;
}

std::string describe(const SlotPlan& plan, int slot) {
  static const char* const behaviours[] = {"plain", "throws", "returns null", "uses own type",
                                           "uses other type"};
  std::string text =
      "s" + std::to_string(slot) + ": " + behaviours[static_cast<int>(plan.behaviour)];
  if (plan.behaviour == Behaviour::UsesOtherType) {
    text += " of s" + std::to_string(plan.other);
  }
  for (const Declaration& declaration : plan.declarations) {
    text += ", " + declaredName(declaration.type) + (declaration.typed ? " typed" : "") +
            (declaration.plainFirst ? " after plain" : "");
  }
  return text;
}

// --- The driver ----------------------------------------------------------------------------------

class Marker final : public connector::common::DeferredService {};

class World;

// One registration of a slot's service.
struct Incarnation {
  int slot = 0;
  int id = 0;
  int lingerMicros = 0;  // how long its activation takes before registering
  std::atomic<int> activations{0};
  std::atomic<bool> gone{false};
  bool handlersInstalled = false;  // guarded by the slot's bundle mutex
  // Set by the driver before the registration is made; read by the activation.
  bool gated = false;  // the first activation waits at `released`
  Signal inside;
  Signal released;
  Signal ended;
  bool overlapping = false;  // the first activation waits for peers after its inner uses
  Signal innerUsesDone;
  Signal peersStarted;
  cppmicroservices::ServiceRegistrationU registration;
  std::shared_ptr<void> heldByConsumer;
};

// The service of one incarnation: every GetService is one activation.
class ModelService final : public cppmicroservices::ServiceFactory {
 public:
  ModelService(World& owner, Incarnation& activated) : world(owner), incarnation(activated) {}
  cppmicroservices::InterfaceMapConstPtr GetService(
      const cppmicroservices::Bundle&, const cppmicroservices::ServiceRegistrationBase&) override;
  void UngetService(const cppmicroservices::Bundle&,
                    const cppmicroservices::ServiceRegistrationBase&,
                    const cppmicroservices::InterfaceMapConstPtr&) override {}

 private:
  World& world;
  Incarnation& incarnation;
};

// One seed's framework, serializer, loader and slots, and the violations found.
class World {
 public:
  World(std::uint64_t seedNumber, const Plan& played, Watchdog& stepWatchdog)
      : seed(seedNumber),
        plan(played),
        model(played.slots),
        watchdog(stepWatchdog),
        bundles(played.slots.size()) {
    cppmicroservices::FrameworkFactory factory;
    framework = std::make_shared<cppmicroservices::Framework>(factory.NewFramework());
    framework->Start();
    foundation::cppmicroservices::setFramework(framework);
    context = framework->GetBundleContext();
    serializer = std::make_shared<connector::json::JsonSerializerImpl>();
    startLoader();
  }

  ~World() {
    loader->Deactivate(componentContext);
    for (std::size_t slot = 0; slot < bundles.size(); ++slot) {
      if (bundles[slot].current) {
        depart(static_cast<int>(slot));
      }
    }
    loader.reset();
    previousLoaders.clear();
    serializer.reset();
    foundation::cppmicroservices::clearFramework();
    framework->Stop();
    framework->WaitForStop(milliseconds(0));
  }

  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Runs the plan; the violations found, each with the step it was found in.
  std::vector<std::string> run() {
    for (std::size_t index = 0; index < plan.steps.size(); ++index) {
      const Step& step = plan.steps[index];
      {
        const std::lock_guard<std::mutex> hold(mutex);
        trace.push_back("step " + std::to_string(index) + ": " + describe(step));
        stepIndex = static_cast<int>(index);
      }
      watchdog.arm([this] { return report("a step did not end (a use or an activation hangs)"); });
      runStep(step);
      watchdog.disarm();
      checkQuiescence();
      if (!violations.empty()) {
        break;
      }
    }
    return violations;
  }

  std::string report(const std::string& headline) {
    std::ostringstream out;
    const char* const steps = std::getenv("QZ_MODEL_STEPS");
    out << "model test failed: seed " << seed << " (replay: QZ_MODEL_SEED=" << seed
        << (steps != nullptr ? std::string(" QZ_MODEL_STEPS=") + steps : std::string())
        << "): " << headline << "\nslots:\n";
    for (std::size_t slot = 0; slot < plan.slots.size(); ++slot) {
      out << "  " << describe(plan.slots[slot], static_cast<int>(slot)) << "\n";
    }
    const std::lock_guard<std::mutex> hold(mutex);
    out << "trace:\n";
    for (const std::string& line : trace) {
      out << "  " << line << "\n";
    }
    for (const std::string& violation : violations) {
      out << "violation: " << violation << "\n";
    }
    return out.str();
  }

  cppmicroservices::InterfaceMapConstPtr activate(Incarnation& incarnation);

 private:
  struct Bundle {
    std::mutex mutex;  // guards lastActivated and every incarnation's handlersInstalled
    int lastActivated = -1;
    Incarnation* current = nullptr;
  };

  void violation(const std::string& text) {
    const std::lock_guard<std::mutex> hold(mutex);
    violations.push_back("step " + std::to_string(stepIndex) + " (" +
                         kStepNames[static_cast<int>(plan.steps[stepIndex].kind)] + "): " + text);
  }

  void startLoader() {
    componentContext = std::make_shared<qz::testing::FakeComponentContext>(context);
    loader = std::make_shared<connector::json::JsonSerializationDeferredLoader>(serializer);
    loader->Activate(componentContext);
  }

  // --- What a slot's bundle does ---

  cppmicroservices::Any declarationsOf(int slot) const {
    std::vector<cppmicroservices::Any> list;
    for (const Declaration& declaration : plan.slots[slot].declarations) {
      if (!declaration.typed || declaration.plainFirst) {
        list.emplace_back(declaredName(declaration.type));
      }
      if (declaration.typed) {
        cppmicroservices::AnyMap typed(cppmicroservices::any_map::ORDERED_MAP);
        typed[declaredName(declaration.type)] =
            connector::detail::readableTypeName(*classes()[declaration.type].type);
        list.emplace_back(std::move(typed));
      }
    }
    return qz::testing::startTriggerList(std::move(list));
  }

  Incarnation& arrive(int slot, std::mt19937_64& random,
                      const std::function<void(Incarnation&)>& prepare = {}) {
    if (bundles[slot].current != nullptr) {
      depart(slot);
    }
    auto made = std::make_unique<Incarnation>();
    made->slot = slot;
    made->id = nextIncarnation++;
    static const int lingers[] = {0, 0, 0, 50, 200, 1000};
    made->lingerMicros = lingers[std::uniform_int_distribution<int>(0, 5)(random)];
    if (prepare) {
      prepare(*made);
    }
    Incarnation& incarnation = *made;
    incarnations.push_back(std::move(made));
    cppmicroservices::ServiceProperties properties;
    properties["qz"] = declarationsOf(slot);
    properties["component.name"] =
        std::string("model.s") + std::to_string(slot) + "#" + std::to_string(incarnation.id);
    bundles[slot].current = &incarnation;
    incarnation.registration = context.RegisterService(
        cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
            std::static_pointer_cast<cppmicroservices::ServiceFactory>(
                std::make_shared<ModelService>(*this, incarnation))),
        properties);
    if (!modelDeferred) {
      model.arrived(slot, incarnation.id);
    }
    return incarnation;
  }

  // As a bundle stops: its component goes (its handlers with it) and its service is unregistered.
  void depart(int slot) {
    Incarnation& incarnation = *bundles[slot].current;
    bundles[slot].current = nullptr;
    incarnation.gone.store(true);
    incarnation.heldByConsumer.reset();
    incarnation.registration.Unregister();
    {
      const std::lock_guard<std::mutex> hold(bundles[slot].mutex);
      if (incarnation.handlersInstalled) {
        withdrawHandlers(slot);
        incarnation.handlersInstalled = false;
      }
    }
    if (!modelDeferred) {
      model.departed(slot);
    }
  }

  void installHandlers(const Incarnation& incarnation) {
    const int slot = incarnation.slot;
    const int id = incarnation.id;
    for (const Declaration& declaration : plan.slots[slot].declarations) {
      const int type = declaration.type;
      serializer->registerType(
          registeredName(type), *classes()[type].type,
          [slot, id, type](const MessagePtr&) {
            JsonPtr object = new Poco::JSON::Object;
            object->set("slot", slot);
            object->set("incarnation", id);
            object->set("type", type);
            return object;
          },
          [slot, id, type](JsonPtr) -> MessagePtr {
            std::unique_ptr<ModelMessage> message = classes()[type].make();
            message->slot = slot;
            message->incarnation = id;
            message->type = type;
            return message;
          });
    }
  }

  void withdrawHandlers(int slot) {
    for (const Declaration& declaration : plan.slots[slot].declarations) {
      serializer->deregisterType(registeredName(declaration.type));
    }
  }

  // --- Uses ---

  static Outcome outcomeOf(const JsonPtr& object) {
    Outcome outcome;
    if (object.isNull() || !object->has("slot")) {
      outcome.error = "model: the result was not made by a model handler";
      return outcome;
    }
    outcome.reached = true;
    outcome.slot = object->getValue<int>("slot");
    outcome.incarnation = object->getValue<int>("incarnation");
    outcome.type = object->getValue<int>("type");
    return outcome;
  }

  static Outcome outcomeOf(const MessagePtr& message) {
    Outcome outcome;
    const auto* made = dynamic_cast<const ModelMessage*>(message.get());
    if (made == nullptr) {
      outcome.error = "model: the result was not made by a model handler";
      return outcome;
    }
    outcome.reached = true;
    outcome.slot = made->slot;
    outcome.incarnation = made->incarnation;
    outcome.type = made->type;
    return outcome;
  }

 public:
  Outcome perform(const Use& use) {
    try {
      const std::string name = registeredName(use.type);
      switch (use.form) {
        case Form::ByName:
          return outcomeOf(serializer->deserialize(name, JsonPtr(new Poco::JSON::Object)));
        case Form::ByDocument: {
          JsonPtr document = new Poco::JSON::Object;
          document->set("type", name);
          document->set("value", JsonPtr(new Poco::JSON::Object));
          return outcomeOf(serializer->deserialize(std::move(document)));
        }
        case Form::ByClass: {
          const MessagePtr message = classes()[use.type].make();
          return outcomeOf(serializer->serializeToJsonObject(message));
        }
        case Form::ToStream: {
          const MessagePtr message = classes()[use.type].make();
          std::ostringstream out;
          serializer->serialize(message, out);
          Poco::JSON::Parser parser;
          const JsonPtr envelope = parser.parse(out.str()).extract<JsonPtr>();
          return outcomeOf(envelope->getObject("value"));
        }
      }
    } catch (const std::exception& error) {
      Outcome failed;
      failed.error = error.what();
      return failed;
    }
    return {};
  }

 private:
  void useAndJudge(const Use& use, bool duringLoaderRestart = false) {
    const Outcome outcome = perform(use);
    const std::string verdict = model.judge(use, outcome, duringLoaderRestart);
    if (!verdict.empty()) {
      violation(describe(use) + ": " + verdict);
    }
  }

  void useFromActivation(const Incarnation& incarnation, const Use& use) {
    const Outcome outcome = perform(use);
    const std::string verdict = LoaderModel::judgeInner(use, outcome);
    if (!verdict.empty()) {
      violation("activation of s" + std::to_string(incarnation.slot) + "#" +
                std::to_string(incarnation.id) + ", " + describe(use) + ": " + verdict);
    }
  }

  // Runs `uses` on one thread per list, all starting together; `before` runs on each thread
  // before each of its uses.
  void runUsers(const std::vector<std::vector<Use>>& threads,
                const std::function<void(std::size_t)>& before = {},
                bool duringLoaderRestart = false) {
    std::atomic<std::size_t> ready{0};
    std::vector<std::thread> running;
    for (std::size_t t = 0; t < threads.size(); ++t) {
      running.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < threads.size()) {
          std::this_thread::yield();
        }
        for (const Use& use : threads[t]) {
          if (before) {
            before(t);
          }
          useAndJudge(use, duringLoaderRestart);
        }
      });
    }
    for (std::thread& thread : running) {
      thread.join();
    }
  }

  // --- Steps ---

  void runStep(const Step& step) {
    std::mt19937_64 random(seed * 1000003ULL + static_cast<std::uint64_t>(stepIndex));
    const int slot = step.slot;
    switch (step.kind) {
      case StepKind::Arrive:
        arrive(slot, random);
        break;
      case StepKind::Depart:
        if (bundles[slot].current != nullptr) {
          depart(slot);
        }
        break;
      case StepKind::DirectGet:
        directGet(slot);
        break;
      case StepKind::Burst:
        runUsers(step.threads);
        break;
      case StepKind::Crowd:
        arrive(slot, random);
        runUsers(step.threads);
        break;
      case StepKind::Overlap:
        overlap(step, random);
        break;
      case StepKind::BundleRestart:
        bundleRestart(step, random);
        break;
      case StepKind::LoaderRestart:
        loaderRestart(step, random);
        break;
      case StepKind::Check:
        checkEveryType();
        break;
    }
    model.endStep();
  }

  void directGet(int slot) {
    Incarnation* incarnation = bundles[slot].current;
    // The framework calls a factory again once the loader let go of the service, and once more
    // after a failure: only a registration not activated yet is got. And only one whose
    // activation uses no type: a use that comes back to it while the consumer's GetService runs
    // would make the loader get it a second time, which no loader can tell from a first use.
    if (incarnation == nullptr || plan.slots[slot].behaviour != Behaviour::Plain ||
        incarnation->activations.load() != 0) {
      return;
    }
    incarnation->heldByConsumer = context.GetService(incarnation->registration.GetReference(
        us_service_interface_iid<connector::common::DeferredService>()));
    model.handlersInstalled(slot);
  }

  void overlap(const Step& step, std::mt19937_64& random) {
    const SlotPlan& slotPlan = plan.slots[step.slot];
    if (step.freshOther && slotPlan.behaviour == Behaviour::UsesOtherType) {
      arrive(slotPlan.other, random);
    }
    Incarnation& incarnation =
        arrive(step.slot, random, [](Incarnation& made) { made.overlapping = true; });
    // The first thread's first use starts the activation; the others wait until it has made
    // its inner uses, and it waits until they have begun theirs.
    std::atomic<std::size_t> peersToStart{step.threads.size() - 1};
    std::vector<char> started(step.threads.size(), 0);  // each written by its own thread only
    runUsers(step.threads, [&](std::size_t thread) {
      if (thread == 0 || started[thread] != 0) {
        return;
      }
      started[thread] = 1;
      incarnation.innerUsesDone.waitFor(kPeerLimit);
      if (peersToStart.fetch_sub(1) == 1) {
        incarnation.peersStarted.set();
      }
    });
  }

  void bundleRestart(const Step& step, std::mt19937_64& random) {
    model.beginStep({step.slot});
    Incarnation& first = arrive(step.slot, random, [](Incarnation& made) { made.gated = true; });
    TrafficLight light;
    std::thread traffic([&] { runUsers(step.threads, [&](std::size_t) { light.pass(); }); });
    first.inside.waitFor(kGateLimit);
    if (step.holdTraffic) {
      light.close();
    }
    // The users judge their uses meanwhile; every use of the slot may fail in this step, so the
    // model hears of the restarts once they are done.
    modelDeferred = true;
    for (int restart = 0; restart < step.restarts; ++restart) {
      if (restart == 0 && step.releaseFirst) {
        first.released.set();
      }
      arrive(step.slot, random);
    }
    first.released.set();
    first.ended.waitFor(kGateLimit);
    light.open();
    traffic.join();
    modelDeferred = false;
    model.arrived(step.slot, bundles[step.slot].current->id);
  }

  void loaderRestart(const Step& step, std::mt19937_64& random) {
    Incarnation& incarnation =
        arrive(step.slot, random, [](Incarnation& made) { made.gated = true; });
    // Thread 0 starts the activation and waits in it; the traffic goes on meanwhile.
    std::vector<std::vector<Use>> starters = {step.threads[0]};
    for (std::size_t t = 2; t < step.threads.size(); ++t) {
      starters.push_back(step.threads[t]);
    }
    std::thread first([&] { runUsers(starters, {}, true); });
    incarnation.inside.waitFor(kGateLimit);
    previousLoaders.push_back(loader);
    loader->Deactivate(componentContext);
    startLoader();
    // Through the new loader, while the first activation is still in flight: the loader must
    // make it wait for that activation (the gate opens soon) and not activate the service
    // again, nor give up on it.
    Signal secondDone;
    std::thread second([&] {
      useAndJudge(step.threads[1][0]);
      secondDone.set();
    });
    secondDone.waitFor(kSecondUseLimit);
    incarnation.released.set();
    second.join();
    first.join();
    previousLoaders.clear();
  }

  void checkEveryType() {
    std::vector<std::vector<Use>> threads;
    for (int slot = 0; slot < model.slots(); ++slot) {
      for (const Declaration& declaration : plan.slots[slot].declarations) {
        std::vector<Use> uses;
        for (const Form form : model.formsThatMustReach(slot, declaration)) {
          uses.push_back(Use{slot, declaration.type, form});
        }
        threads.push_back(uses);
      }
    }
    runUsers(threads);
    for (int slot = 0; slot < model.slots(); ++slot) {
      model.handlersInstalled(slot);
    }
  }

  // --- Invariants at quiescence ---

  void checkQuiescence() {
    for (const auto& incarnation : incarnations) {
      const std::string verdict = LoaderModel::judgeActivations(incarnation->slot, incarnation->id,
                                                                incarnation->activations.load());
      if (!verdict.empty()) {
        violation(verdict);
      }
    }
    // Every declared name of a registration that can activate is taken, by its placeholder or
    // its handler; asked without using it, so that the next step still finds it unloaded.
    for (int slot = 0; slot < model.slots(); ++slot) {
      if (!model.mustBeReachable(slot)) {
        continue;
      }
      for (const Declaration& declaration : plan.slots[slot].declarations) {
        const std::string name = registeredName(declaration.type);
        if (serializer->registerTypeIfNotRegistered(name, std::string(), {}, {})) {
          serializer->deregisterType(name);
          violation("at quiescence, " + name + " of registered s" + std::to_string(slot) + "#" +
                    std::to_string(model.incarnation(slot)) +
                    " has neither a placeholder nor a handler");
        }
      }
    }
  }

  const std::uint64_t seed;
  const Plan& plan;
  LoaderModel model;
  Watchdog& watchdog;
  std::shared_ptr<cppmicroservices::Framework> framework;
  cppmicroservices::BundleContext context;
  std::shared_ptr<connector::json::JsonSerializer> serializer;
  std::shared_ptr<qz::testing::FakeComponentContext> componentContext;
  std::shared_ptr<connector::json::JsonSerializationDeferredLoader> loader;
  std::vector<std::shared_ptr<connector::json::JsonSerializationDeferredLoader>> previousLoaders;
  std::vector<Bundle> bundles;
  std::vector<std::unique_ptr<Incarnation>> incarnations;
  int nextIncarnation = 0;
  bool modelDeferred = false;  // arrivals and departures are told to the model later
  std::mutex mutex;            // guards trace, violations and stepIndex
  std::vector<std::string> trace;
  std::vector<std::string> violations;
  int stepIndex = 0;
};

cppmicroservices::InterfaceMapConstPtr ModelService::GetService(
    const cppmicroservices::Bundle&, const cppmicroservices::ServiceRegistrationBase&) {
  return world.activate(incarnation);
}

cppmicroservices::InterfaceMapConstPtr World::activate(Incarnation& incarnation) {
  // However it ends, nobody waits for it any longer.
  struct Ended {
    Incarnation& incarnation;
    ~Ended() {
      incarnation.innerUsesDone.set();
      incarnation.ended.set();
    }
  };
  const bool first = incarnation.activations.fetch_add(1) == 0;
  const Ended ended{incarnation};
  if (first && incarnation.gated) {
    incarnation.inside.set();
    incarnation.released.waitFor(kGateLimit);
  }
  const int slot = incarnation.slot;
  const SlotPlan& slotPlan = plan.slots[slot];
  switch (slotPlan.behaviour) {
    case Behaviour::Plain:
      break;
    case Behaviour::Throws:
      throw std::runtime_error("model: the activation of s" + std::to_string(slot) + " fails");
    case Behaviour::ReturnsNull:
      return nullptr;
    case Behaviour::UsesOwnType: {
      const auto& declarations = slotPlan.declarations;
      useFromActivation(
          incarnation, Use{slot, declarations[declarations.size() > 1 ? 1 : 0].type, Form::ByName});
      break;
    }
    case Behaviour::UsesOtherType:
      useFromActivation(
          incarnation,
          Use{slotPlan.other, plan.slots[slotPlan.other].declarations[0].type, Form::ByName});
      break;
  }
  if (first && incarnation.overlapping) {
    incarnation.innerUsesDone.set();
    incarnation.peersStarted.waitFor(kPeerLimit);
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
  }
  if (incarnation.lingerMicros > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(incarnation.lingerMicros));
  }
  Bundle& bundle = bundles[slot];
  {
    const std::lock_guard<std::mutex> hold(bundle.mutex);
    if (incarnation.gone.load()) {
      // A component of a stopped bundle: it registers, finds its context gone and takes its
      // handlers back. Not once a newer registration's handlers are in: a bundle's old component
      // does not remove its successor's, and no loader could repair that.
      if (bundle.lastActivated < incarnation.id) {
        installHandlers(incarnation);
        withdrawHandlers(slot);
      }
      throw std::runtime_error("The bundle context is no longer valid");
    }
    installHandlers(incarnation);
    incarnation.handlersInstalled = true;
    bundle.lastActivated = incarnation.id;
  }
  return cppmicroservices::MakeInterfaceMap<connector::common::DeferredService>(
      std::make_shared<Marker>());
}

// --- Settings and the test ---------------------------------------------------------------------

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

struct Settings {
  std::uint64_t firstSeed = 1;
  std::uint64_t seeds = 12;
  std::uint64_t seconds = 0;  // when set, run seeds until this time has passed
  bool keepGoing = false;
  std::vector<StepKind> only;  // from QZ_MODEL_STEPS, a comma-separated list of step names
};

Settings settings() {
  Settings made;
  made.keepGoing = fromEnvironment("QZ_MODEL_KEEP_GOING", 0) != 0;
  if (const char* steps = std::getenv("QZ_MODEL_STEPS")) {
    std::stringstream list(steps);
    for (std::string name; std::getline(list, name, ',');) {
      for (int kind = 0; kind <= static_cast<int>(StepKind::Check); ++kind) {
        if (name == kStepNames[kind]) {
          made.only.push_back(static_cast<StepKind>(kind));
        }
      }
    }
  }
  if (std::getenv("QZ_MODEL_SEED") != nullptr) {
    made.firstSeed = fromEnvironment("QZ_MODEL_SEED", 1);
    made.seeds = 1;
    return made;
  }
  made.seconds = fromEnvironment("QZ_MODEL_SECONDS", 0);
  if (made.seconds != 0) {
    const auto clock = static_cast<std::uint64_t>(
        std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1));
    made.firstSeed = fromEnvironment("QZ_MODEL_FIRST_SEED", clock % 1000000 * 1000);
    made.seeds = ~std::uint64_t{0};
    return made;
  }
  made.firstSeed = fromEnvironment("QZ_MODEL_FIRST_SEED", 1);
  made.seeds = fromEnvironment("QZ_MODEL_SEEDS", made.seeds);
  return made;
}

TEST(DeferredLoaderModel, EveryDeclaredTypeReachesItsOwnerAndEachRegistrationActivatesOnce) {
  const Settings run = settings();
  // Only what goes wrong: the debug records would slow every step down. The sink keeps the
  // default console sink from printing the expected errors.
  qz::testing::CapturingSink quiet("connector::json::deferred");
  const std::uint32_t previousMask = foundation::log::process_mask();
  foundation::log::set_process_mask(foundation::log::severity::error);
  Watchdog watchdog;
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t ran = 0;
  std::vector<std::uint64_t> failing;
  for (std::uint64_t seed = run.firstSeed; ran < run.seeds; ++seed, ++ran) {
    if (run.seconds != 0 &&
        std::chrono::steady_clock::now() - start > std::chrono::seconds(run.seconds)) {
      break;
    }
    const Plan plan = Planner(seed, run.only).plan();
    World world(seed, plan, watchdog);
    if (!world.run().empty()) {
      ADD_FAILURE() << world.report("invariants violated");
      failing.push_back(seed);
      if (!run.keepGoing) {
        ++ran;
        break;
      }
    }
    quiet.clear();
  }
  foundation::log::set_process_mask(previousMask);
  std::ostringstream seeds;
  for (const std::uint64_t seed : failing) {
    seeds << " " << seed;
  }
  std::printf("model test: %llu seeds from %llu, %zu failing:%s\n",
              static_cast<unsigned long long>(ran), static_cast<unsigned long long>(run.firstSeed),
              failing.size(), seeds.str().c_str());
}

}  // namespace
}  // namespace connector::json
