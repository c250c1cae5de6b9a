#pragma once
// The reference model of what the deferred loader promises, for the randomized model test: the
// world a seed plays in (bundles, called slots here, each declaring message types and activating
// in one of a few ways), and the rules that say, for each use of a type in a step, whether it must
// reach the owner's real handler or may fail, and with which errors.
//
// The model knows only what the driver tells it between steps (arrivals, departures, which slots
// a step disturbs); it never looks into the loader. A plain value; not thread-safe: the driver
// asks it from its own thread, and its judge functions are const and safe from any thread.
// Nothing here throws but std::bad_alloc.
#include <cstdint>
#include <string>
#include <vector>

namespace connector::json {

// Message types across all slots; each has a C++ class and a registered name of its own, and
// belongs to one slot only.
inline constexpr int kTypes = 18;

// The ways a host reaches a handler: by name, by a document naming its type, and by the
// message's C++ class (to a JSON object, or to text with the envelope).
enum class Form { ByName, ByDocument, ByClass, ToStream };

inline bool byClass(Form form) {
  return form == Form::ByClass || form == Form::ToStream;
}

// What a slot's activation (the service factory's GetService) does before it registers its real
// handlers.
enum class Behaviour {
  Plain,          // registers its handlers
  Throws,         // fails: GetService throws
  ReturnsNull,    // fails: GetService returns no service
  UsesOwnType,    // first uses one of its own declared types, by name
  UsesOtherType,  // first uses the first type of another slot, by name (cycles when both do)
};

struct Declaration {
  int type = 0;
  bool typed = false;       // the map form: name -> C++ class name
  bool plainFirst = false;  // typed, and declared plain (no class) earlier in the same list
};

struct SlotPlan {
  std::vector<Declaration> declarations;
  Behaviour behaviour = Behaviour::Plain;
  int other = -1;  // UsesOtherType: whose type it uses

  bool fails() const {
    return behaviour == Behaviour::Throws || behaviour == Behaviour::ReturnsNull;
  }
};

// The error texts a use may end with, as the loader and the serializer word them.
enum Error : std::uint32_t {
  kUnknownName = 1U << 0,       // "JSON serializer: no message type registered under the name '"
  kUnknownClass = 1U << 1,      // "JSON serializer: no message type registered for the C++ type '"
  kNoHandler = 1U << 2,         // "No handler was registered for <name> after loading"
  kActivationFailed = 1U << 3,  // "Activation of deferred service <service> failed, ..."
  kCycle = 1U << 4,             // "Deferred activation cycle: ..."
  kLoaderGone = 1U << 5,        // "Deferred loader not available"
  kUnexpected = 1U << 6,        // anything else: never allowed
};
Error classify(const std::string& what);
std::string describeErrors(std::uint32_t errors);

// The registered name of a type: even types are declared without the default prefix.
std::string declaredName(int type);
std::string registeredName(int type);

struct Use {
  int slot = 0;
  int type = 0;
  Form form = Form::ByName;
};
std::string describe(const Use& use);

// How a use ended: the handler that produced the result, or the error text.
struct Outcome {
  bool reached = false;
  int slot = -1;  // of the handler that produced the result
  int incarnation = -1;
  int type = -1;
  std::string error;
};

class LoaderModel {
 public:
  explicit LoaderModel(std::vector<SlotPlan> plans);

  const std::vector<SlotPlan>& plans() const { return slotPlans; }
  int slots() const { return static_cast<int>(slotPlans.size()); }

  // The world between steps, as the driver changed it.
  void arrived(int slot, int incarnation);
  void departed(int slot);
  // The slot's current registration has its real handlers installed, bound by C++ type.
  void handlersInstalled(int slot);
  bool registered(int slot) const { return state[slot].registered; }
  int incarnation(int slot) const { return state[slot].incarnation; }

  // A step disturbs the slots whose registration changes while its uses run.
  void beginStep(std::vector<int> disturbedSlots);
  void endStep();

  // The rules. Each returns the violation in words, or an empty text when the outcome is allowed.
  // A use made by a host thread (not from inside an activation) during the current step;
  // `duringLoaderRestart` when it may overlap the loader's deactivation and its successor's
  // activation (a use that begins once the successor is active must not fail for it):
  std::string judge(const Use& use, const Outcome& outcome, bool duringLoaderRestart) const;
  // A use made from inside an activation: it may find its type being loaded by itself or closing
  // a cycle, but it must never hang and never reach another slot's handler.
  static std::string judgeInner(const Use& use, const Outcome& outcome);
  // Each registration is activated (its GetService called) at most once.
  static std::string judgeActivations(int slot, int incarnation, int activations);

  // At quiescence: the slots every declared type of which must be reachable (registered and not
  // failing), and the forms each of their types must be reachable in.
  bool mustBeReachable(int slot) const;
  std::vector<Form> formsThatMustReach(int slot, const Declaration& declaration) const;

 private:
  struct SlotState {
    bool registered = false;
    int incarnation = -1;
    bool handlersKnown = false;  // the current registration's real handlers are installed
    bool disturbed = false;      // during the current step
  };
  // The errors a use may end with; 0 when it must reach its handler.
  std::uint32_t mayFailWith(const Use& use, bool duringLoaderRestart) const;

  std::vector<SlotPlan> slotPlans;
  std::vector<SlotState> state;
};

}  // namespace connector::json
