/*
 * Predicts how a use of a message type may end while services and loaders come and go, and judges
 * real outcomes against that. The plans say what each slot declares and whether its activation
 * fails; the state, under the same index, follows arrivals, departures and installed handlers.
 * mayFailWith turns both into a bit set of permitted errors, and the judge functions return an
 * empty string for agreement or a text naming the breach. Nothing here locks, so callers must keep
 * state changes apart from other calls.
 */
#include "DeferredLoaderModel.h"

#include <utility>

namespace connector::json {

namespace {

struct ErrorText {
  Error error;
  const char* prefix;
  const char* label;
};

// The prefixes must match the start of the thrown texts exactly, or classify falls through to
// kUnexpected. The order here is also the order of labels in describeErrors.
const ErrorText kErrorTexts[] = {
    {kUnknownName, "JSON serializer: no message type registered under the name '", "unknown name"},
    {kUnknownClass, "JSON serializer: no message type registered for the C++ type '",
     "unknown class"},
    {kNoHandler, "No handler was registered for ", "no handler after loading"},
    {kActivationFailed, "Activation of deferred service ", "activation failed"},
    {kCycle, "Deferred activation cycle: ", "activation cycle"},
    {kLoaderGone, "Deferred loader not available", "loader gone"},
};

// Indexed by the value of Form, so the order must follow the enum and a new form needs an entry.
const char* const kFormNames[] = {"by name", "by document", "by class", "to stream"};

// Errors a use may end with wherever its slot is in flux: every text the loader and the
// serializer give for a type without a handler.
constexpr std::uint32_t kInFlux =
    kUnknownName | kUnknownClass | kNoHandler | kActivationFailed | kLoaderGone;

}  // namespace

Error classify(const std::string& what) {
  for (const ErrorText& text : kErrorTexts) {
    if (what.rfind(text.prefix, 0) == 0) {
      return text.error;
    }
  }
  return kUnexpected;
}

// Bits without a table entry are dropped. For example, kNoHandler | kCycle gives "no handler after
// loading, activation cycle".
std::string describeErrors(std::uint32_t errors) {
  std::string text;
  for (const ErrorText& known : kErrorTexts) {
    if ((errors & known.error) != 0) {
      text += text.empty() ? "" : ", ";
      text += known.label;
    }
  }
  return text.empty() ? "none" : text;
}

std::string declaredName(int type) {
  return type % 2 == 0 ? "m" + std::to_string(type) : "model/m" + std::to_string(type);
}

// Type 2 is declared as m2 and registered as connector/v1/m2; type 3 is model/m3 in both, as a
// name with a slash gets no prefix.
std::string registeredName(int type) {
  return type % 2 == 0 ? "connector/v1/m" + std::to_string(type) : declaredName(type);
}

std::string describe(const Use& use) {
  return "s" + std::to_string(use.slot) + " " + registeredName(use.type) + " " +
         kFormNames[static_cast<int>(use.form)];
}

// The state is sized from the member, as the parameter is already moved from; slotPlans must
// therefore be declared first in the class.
LoaderModel::LoaderModel(std::vector<SlotPlan> plans)
    : slotPlans(std::move(plans)), state(slotPlans.size()) {}

void LoaderModel::arrived(int slot, int incarnation) {
  // The disturbed mark is carried over, because an arrival inside a step must not end the leniency
  // before endStep does.
  state[slot] = SlotState{true, incarnation, false, state[slot].disturbed};
}

void LoaderModel::departed(int slot) {
  state[slot].registered = false;
  state[slot].handlersKnown = false;
}

void LoaderModel::handlersInstalled(int slot) {
  // A report for a departed slot or a failing plan is ignored, as neither can have live handlers.
  if (state[slot].registered && !slotPlans[slot].fails()) {
    state[slot].handlersKnown = true;
  }
}

void LoaderModel::beginStep(std::vector<int> disturbedSlots) {
  for (const int slot : disturbedSlots) {
    state[slot].disturbed = true;
  }
}

void LoaderModel::endStep() {
  for (SlotState& slot : state) {
    slot.disturbed = false;
  }
}

// Zero means the use must succeed. The checks go from least to most certain state: the registered
// flag says little about a slot in flux, so that case comes first.
std::uint32_t LoaderModel::mayFailWith(const Use& use, bool duringLoaderRestart) const {
  const SlotState& slot = state[use.slot];
  const SlotPlan& plan = slotPlans[use.slot];
  bool typed = false;
  for (const Declaration& declaration : plan.declarations) {
    typed = typed || (declaration.type == use.type && declaration.typed);
  }
  // The registration comes or goes, or the loader is replaced, while the use runs: the type may
  // be between handlers for a moment. Quiescence tells whether it found one again.
  if (slot.disturbed || duringLoaderRestart) {
    return kInFlux;
  }
  // Nobody declares the type: whatever a departed registration left behind refuses it.
  if (!slot.registered) {
    return kUnknownName | kUnknownClass | kNoHandler | kActivationFailed;
  }
  // The activation fails, so no real handler comes; the loader says so, by name or by class.
  if (plan.fails()) {
    return kNoHandler | kActivationFailed | (byClass(use.form) && !typed ? kUnknownClass : 0U);
  }
  // A class is known before the activation only from a typed declaration.
  if (byClass(use.form) && !typed && !slot.handlersKnown) {
    // An untyped type used by class may fail this way until handlersInstalled is reported; after
    // that the result is 0.
    return kUnknownClass;
  }
  return 0;
}

std::string LoaderModel::judge(const Use& use, const Outcome& outcome,
                               bool duringLoaderRestart) const {
  const std::uint32_t allowed = mayFailWith(use, duringLoaderRestart);
  if (outcome.reached) {
    if (outcome.slot != use.slot || outcome.type != use.type) {
      return "reached the handler of s" + std::to_string(outcome.slot) + " type " +
             std::to_string(outcome.type) + ", not its owner's";
    }
    // Checked only when no failure is permitted, since in flux a use may rightly meet the old or
    // the new registration. If #3 is current, reaching #2 is a breach.
    if (allowed == 0 && outcome.incarnation != state[use.slot].incarnation) {
      return "reached the handler of registration #" + std::to_string(outcome.incarnation) +
             ", which is gone, instead of #" + std::to_string(state[use.slot].incarnation);
    }
    return {};
  }
  if (allowed == 0) {
    return "must reach its owner's handler, failed: " + outcome.error;
  }
  if ((classify(outcome.error) & allowed) == 0) {
    return "may fail only with " + describeErrors(allowed) + ", failed: " + outcome.error;
  }
  return {};
}

std::string LoaderModel::judgeInner(const Use& use, const Outcome& outcome) {
  if (outcome.reached) {
    if (outcome.slot != use.slot || outcome.type != use.type) {
      return "from inside an activation, reached the handler of s" + std::to_string(outcome.slot) +
             " type " + std::to_string(outcome.type) + ", not its owner's";
    }
    return {};
  }
  // Only here is a cycle permitted, because a use inside an activation can lead back to that
  // activation. No state is consulted, so the incarnation goes unchecked.
  constexpr std::uint32_t allowed = kInFlux | kCycle;
  if ((classify(outcome.error) & allowed) == 0) {
    return "from inside an activation, may fail only with " + describeErrors(allowed) +
           ", failed: " + outcome.error;
  }
  return {};
}

std::string LoaderModel::judgeActivations(int slot, int incarnation, int activations) {
  // Zero is fine too: a service nobody used need not be activated.
  if (activations <= 1) {
    return {};
  }
  return "registration #" + std::to_string(incarnation) + " of s" + std::to_string(slot) +
         " was activated " + std::to_string(activations) + " times";
}

// Ignores the disturbed mark, so the answer holds only once changes have settled.
bool LoaderModel::mustBeReachable(int slot) const {
  return state[slot].registered && !slotPlans[slot].fails();
}

// Assumes mustBeReachable holds for the slot. An untyped declaration gains the two class forms
// once its handlers are known, matching where mayFailWith returns 0.
std::vector<Form> LoaderModel::formsThatMustReach(int slot, const Declaration& declaration) const {
  std::vector<Form> forms = {Form::ByName, Form::ByDocument};
  if (declaration.typed || state[slot].handlersKnown) {
    forms.push_back(Form::ByClass);
    forms.push_back(Form::ToStream);
  }
  return forms;
}

}  // namespace connector::json
