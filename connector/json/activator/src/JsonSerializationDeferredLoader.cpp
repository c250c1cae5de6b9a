#include "JsonSerializationDeferredLoader.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Constants.h>
#include <cppmicroservices/ServiceReferenceBase.h>

#include <connector/diagnostics/Diagnostics.h>
#include <foundation/cppmicroservices/Framework.h>

#include "Placeholders.h"

namespace connector::json {

namespace {

using connector::diagnostics::diagnostic_severity;
using detail::ActivationRecord;
using detail::DeferredClaims;
using detail::describeService;
using State = ActivationRecord::State;

foundation::log::basic_diagnostic_logger<char> logger("connector::json::deferred");

const char* const kNoFramework =
    "No process-wide framework is set, so deferred loading is off: the host must call "
    "foundation::cppmicroservices::setFramework before the JSON bundle starts";

// The framework's order of preference among services: highest ranking, then lowest id. Read once
// per record before sorting, as a property may change while the sort runs.
struct Preference {
  int ranking = 0;
  long id = 0;
};

Preference preferenceOf(const detail::DeferredReference& reference) noexcept {
  Preference preference;
  try {
    const cppmicroservices::Any ranking =
        reference.GetProperty(cppmicroservices::Constants::SERVICE_RANKING);
    if (ranking.Type() == typeid(int)) {
      preference.ranking = cppmicroservices::any_cast<int>(ranking);
    }
    const cppmicroservices::Any id = reference.GetProperty(cppmicroservices::Constants::SERVICE_ID);
    if (id.Type() == typeid(long)) {
      preference.id = cppmicroservices::any_cast<long>(id);
    }
  } catch (...) {
    // A reference that is gone sorts with the defaults; it is not got anyway.
  }
  return preference;
}

// Whether `a` is activated before `b`: the less preferred first, so that the preferred service's
// handler is registered last and stays.
bool activatedBefore(const Preference& a, const Preference& b) {
  if (a.ranking != b.ranking) {
    return a.ranking < b.ranking;
  }
  return a.id > b.id;
}

// UTC, to the millisecond: "2027-01-03T10:42:07.123Z".
std::string utcText(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::ostringstream text;
  text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
       << millis << 'Z';
  return text.str();
}

void logWait(const ActivationRecord& record) {
  CONNECTOR_LOG(logger, diagnostic_severity::debug, "Waiting for other thread to load ",
                describeService(record.reference));
}

}  // namespace

JsonSerializationDeferredLoader::JsonSerializationDeferredLoader(
    const std::shared_ptr<JsonSerializer>& jsonSerializer)
    : serializer(jsonSerializer), claims(DeferredClaims::of(jsonSerializer)) {}

JsonSerializationDeferredLoader::~JsonSerializationDeferredLoader() {
  CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
  claims->stopServing(this);
}

void JsonSerializationDeferredLoader::Activate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context) {
  CONNECTOR_TRACE_FUNCTION(logger);
  bundleContext = context->GetBundleContext();
  if (!foundation::cppmicroservices::getFramework()) {
    // The runtime may report the failure nowhere, and the host would only see messages fail.
    CONNECTOR_LOG(logger, diagnostic_severity::error, kNoFramework);
    throw std::runtime_error(kNoFramework);
  }
  const std::weak_ptr<JsonSerializationDeferredLoader> self = shared_from_this();
  const auto added = [self](Reference& reference) {
    if (const std::shared_ptr<JsonSerializationDeferredLoader> loader = self.lock()) {
      // The watcher lets go of the reference after the call, so the record may take it over.
      loader->addDeferredService(std::move(reference));
    }
  };
  const auto removed = [self](Reference& reference) {
    if (const std::shared_ptr<JsonSerializationDeferredLoader> loader = self.lock()) {
      loader->removeDeferredService(reference);
    }
  };
  claims->serveWith(self);
  watcher.start(added, removed);
}

void JsonSerializationDeferredLoader::Deactivate(
    const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& /*context*/) {
  // The component runtime cannot handle a failure here, so neither may tracing raise one.
  CONNECTOR_TRACE_FUNCTION_NOTHROW(logger);
  claims->stopServing(this);
  watcher.stop();
}

void JsonSerializationDeferredLoader::addDeferredService(Reference reference) {
  std::vector<detail::Declaration> declared = detail::readDeclarations(reference);
  if (declared.empty()) {
    return;
  }
  const auto [record, open] = claims->recordFor(std::move(reference), std::move(declared));
  {
    const std::lock_guard<std::mutex> hold(mutex);
    if (open) {
      detail::makeRoom(pending, record->declarations.size());
      for (const detail::Declaration& declaration : record->declarations) {
        Records& records = pending[declaration.registeredName];
        // Nearly always one record per name: the search is short.
        if (std::find(records.begin(), records.end(), record) == records.end()) {
          records.push_back(record);
        }
      }
    } else {
      keepOutcome(record);
    }
  }
  installPlaceholders(record->declarations, true);
}

void JsonSerializationDeferredLoader::removeDeferredService(const Reference& reference) {
  const std::shared_ptr<Record> record = claims->find(reference);
  if (!record) {
    return;
  }
  const std::lock_guard<std::mutex> hold(mutex);
  dropPending(record);
}

std::vector<detail::Declaration> JsonSerializationDeferredLoader::dropPending(
    const std::shared_ptr<Record>& record) {
  std::vector<detail::Declaration> stillPending;
  for (const detail::Declaration& declaration : record->declarations) {
    const auto entry = pending.find(declaration.registeredName);
    if (entry == pending.end()) {
      continue;
    }
    Records& records = entry->second;
    records.erase(std::remove(records.begin(), records.end(), record), records.end());
    if (records.empty()) {
      pending.erase(entry);
    } else {
      stillPending.push_back(declaration);
    }
  }
  return stillPending;
}

void JsonSerializationDeferredLoader::installPlaceholders(
    const std::vector<detail::Declaration>& declarations, bool announce) {
  std::vector<bool> installed(declarations.size());
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    const detail::Declaration& declaration = declarations[i];
    if (announce) {
      CONNECTOR_LOG(logger, diagnostic_severity::debug, "Deferred json message type ",
                    declaration.registeredName, " (", declaration.typeName, ")");
    }
    detail::Placeholders pair =
        detail::Placeholders::make(serializer, claims, declaration.registeredName);
    installed[i] =
        serializer->registerTypeIfNotRegistered(declaration.registeredName, declaration.typeName,
                                                std::move(pair.toJson), std::move(pair.fromJson));
  }
  claims->noteRegistrations(declarations, installed);
}

void JsonSerializationDeferredLoader::load(const std::string& name) {
  const Records snapshot = pendingInLoadOrder(name);
  if (snapshot.empty()) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning, "Did not find any services to load for ",
                  name);
  }
  // One record at a time: a record is claimed only once the one before it is finished, so this
  // thread holds at most one unfinished claim of this call while it waits for another thread.
  for (const std::shared_ptr<Record>& record : snapshot) {
    DeferredClaims::Claim claim;
    try {
      claim = claims->claimOrWait(*record, logWait);
    } catch (const std::runtime_error& cycle) {
      CONNECTOR_LOG(logger, diagnostic_severity::error, cycle.what());
      throw;
    }
    switch (claim) {
      case DeferredClaims::Claim::Mine:
        activate(*record);
        noteFinished(record, true);
        break;
      case DeferredClaims::Claim::Finished:
        noteFinished(record, false);
        break;
      case DeferredClaims::Claim::Reentrant:
        // This thread is inside the activation of that very service; waiting would wait for
        // itself.
        CONNECTOR_LOG(logger, diagnostic_severity::debug,
                      "Reentrant load detected for: ", describeService(record->reference));
        break;
    }
  }
}

JsonSerializationDeferredLoader::Records JsonSerializationDeferredLoader::pendingInLoadOrder(
    const std::string& name) {
  // The snapshot keeps the records alive while departures erase them from the table.
  Records snapshot;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    const auto entry = pending.find(name);
    if (entry != pending.end()) {
      snapshot = entry->second;
    }
  }
  if (snapshot.size() > 1) {
    std::vector<std::pair<Preference, std::shared_ptr<Record>>> ordered;
    ordered.reserve(snapshot.size());
    for (const std::shared_ptr<Record>& record : snapshot) {
      ordered.emplace_back(preferenceOf(record->reference), record);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      return activatedBefore(a.first, b.first);
    });
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      snapshot[i] = std::move(ordered[i].second);
    }
  }
  return snapshot;
}

void JsonSerializationDeferredLoader::activate(Record& record) {
  // Finishes the record whichever way this is left: other threads wait for it without a time
  // limit, so a failure while logging must not leave it claimed.
  struct Finish {
    DeferredClaims& claims;
    Record& record;
    State state = State::Skipped;  // until the service is asked for
    std::string failure;
    ~Finish() { claims.finish(record, state, std::move(failure)); }
  } finish{*claims, record, State::Skipped, {}};
  const detail::DeferredReference& reference = record.reference;
  if (!reference || !reference.GetUsingBundles().empty()) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning,
                  "Service already has a using bundle: ", describeService(reference));
    return;
  }
  CONNECTOR_LOG(logger, diagnostic_severity::debug, "Loading ", describeService(reference));
  finish.state = State::Failed;
  try {
    // Getting the service activates it; the loader keeps nothing of it.
    const bool activated = static_cast<bool>(bundleContext.GetService(
        static_cast<const cppmicroservices::ServiceReferenceBase&>(reference)));
    if (activated) {
      finish.state = State::Loaded;
      return;
    }
    finish.failure = "the framework handed out no service";
  } catch (const std::exception& error) {
    finish.failure = error.what();
    CONNECTOR_LOG(logger, diagnostic_severity::error, "Error while loading: ", error.what());
    return;
  } catch (...) {
    finish.failure = "it threw something that is not a std::exception";
    CONNECTOR_LOG(logger, diagnostic_severity::error, "Unknown error while loading service");
    return;
  }
  CONNECTOR_LOG(logger, diagnostic_severity::error, "Activation of deferred service ",
                describeService(reference), " failed: the framework handed out no service");
}

void JsonSerializationDeferredLoader::noteFinished(const std::shared_ptr<Record>& record,
                                                   bool finishedHere) {
  std::vector<detail::Declaration> stillPending;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    keepOutcome(record);
    stillPending = dropPending(record);
  }
  // A failing activation may have registered and then withdrawn a handler of a name that another
  // registration still needs the placeholder of.
  if (finishedHere && !stillPending.empty()) {
    installPlaceholders(stillPending, false);
  }
  if (!finishedHere || claims->finishedState(*record).state != State::Loaded) {
    return;
  }
  const std::string activated = describeService(record->reference);
  for (const auto& [name, previous] : claims->noteActivated(*record, activated)) {
    CONNECTOR_LOG(logger, diagnostic_severity::warning, "Deferred service ", activated,
                  " took over json message type ", name, " from ", previous);
  }
}

void JsonSerializationDeferredLoader::keepOutcome(const std::shared_ptr<Record>& record) {
  if (finishedRecords.empty() || finishedRecords.back() != record) {
    finishedRecords.push_back(record);
  }
  // Indexed in batches, so that an activation does not pay for a table of all its names, which
  // only a use that finds no handler reads.
  if (finishedRecords.size() >= kOutcomesBatch) {
    indexOutcomes();
  }
}

void JsonSerializationDeferredLoader::indexOutcomes() {
  for (const std::shared_ptr<Record>& record : finishedRecords) {
    for (const detail::Declaration& declaration : record->declarations) {
      Outcome& outcome = outcomes[declaration.registeredName];
      if (outcome.record != record) {
        outcome = Outcome{record};
      }
    }
  }
  finishedRecords.clear();
}

bool JsonSerializationDeferredLoader::hasLoadable(const std::string& name) {
  const std::lock_guard<std::mutex> hold(mutex);
  const auto entry = pending.find(name);
  if (entry == pending.end()) {
    return false;
  }
  return std::any_of(entry->second.begin(), entry->second.end(),
                     [this](const auto& record) { return claims->loadableHere(*record); });
}

void JsonSerializationDeferredLoader::refuseRedispatch(const std::string& name) {
  // The call came back to a placeholder: that is what holds the name.
  claims->notePlaceholder(name);
  std::shared_ptr<Record> last;
  bool reported = true;
  {
    const std::lock_guard<std::mutex> hold(mutex);
    indexOutcomes();
    const auto entry = outcomes.find(name);
    if (entry != outcomes.end()) {
      last = entry->second.record;
      reported = std::exchange(entry->second.reported, true);
    }
  }
  if (last) {
    const detail::Finished finished = claims->finishedState(*last);
    if (finished.state == State::Failed) {
      throw std::runtime_error("Activation of deferred service " +
                               describeService(last->reference) + " failed at " +
                               utcText(finished.at) + " (" + finished.failure +
                               "), so no handler was registered for " + name);
    }
    if (finished.state == State::Loaded && !reported) {
      CONNECTOR_LOG(logger, diagnostic_severity::warning, "Deferred service ",
                    describeService(last->reference), " declared json message type ", name,
                    " but did not register it");
    }
  }
  throw std::runtime_error("No handler was registered for " + name + " after loading");
}

}  // namespace connector::json
