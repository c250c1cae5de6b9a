/*
 * Keeps, for each serializer, one shared set of claims that its successive loaders find through a
 * process-wide directory. An arriving registration gets a record from recordFor(); a thread that
 * needs the record goes through claimOrWait(), which makes it the activator, puts it to sleep or
 * refuses a cycle, and the activator must call finish() to release the sleepers. The note
 * functions separately track who holds each registered name. Records are passed by plain reference
 * and the wait relation stores their addresses, so callers must keep a record alive until these
 * calls return.
 */
#include "DeferredClaims.h"

#include <iterator>
#include <map>
#include <stdexcept>
#include <utility>

#include <cppmicroservices/Any.h>
#include <cppmicroservices/Constants.h>

namespace connector::json::detail {

namespace {

using Directory = std::map<std::weak_ptr<JsonSerializer>, std::weak_ptr<DeferredClaims>,
                           std::owner_less<std::weak_ptr<JsonSerializer>>>;

// The claims of every serializer in the process. Looked up only as a loader is made; never
// destroyed, as placeholders may be called while the process exits.
std::mutex& directoryMutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}

// Keys are ordered by ownership, not by address, so the order stays valid after a serializer dies,
// and a new serializer at the same address cannot be mistaken for the old one.
Directory& directory() {
  static auto* const all = new Directory;
  return *all;
}

// True for Loaded, Failed and Skipped. The state is guarded by the claims' mutex, so callers hold
// it.
bool isFinished(ActivationRecord::State state) {
  return state != ActivationRecord::State::Pending && state != ActivationRecord::State::Claimed;
}

}  // namespace

const char* const DeferredClaims::kOutsideHandler = "a handler registered outside deferred loading";

namespace {
const std::shared_ptr<const std::string>& outsideHandler() {
  static const auto* const text = new std::shared_ptr<const std::string>(
      std::make_shared<const std::string>(DeferredClaims::kOutsideHandler));
  return *text;
}
}  // namespace

// Tries the component name first, then the service id, so id 42 without a name gives
// "service.id=42". An exception on the way, even a failed allocation, ends in the fixed text.
std::string describeService(const DeferredReference& reference) noexcept {
  try {
    const cppmicroservices::Any name = reference.GetProperty("component.name");
    if (!name.Empty()) {
      return name.ToString();
    }
    const cppmicroservices::Any id = reference.GetProperty(cppmicroservices::Constants::SERVICE_ID);
    if (!id.Empty()) {
      return "service.id=" + id.ToString();
    }
  } catch (...) {
    // Fall through to the anonymous form.
  }
  return "<unnamed>";  // short enough not to allocate
}

// The directory holds weak pointers on both sides, so the claims last only as long as some caller
// keeps the returned pointer. Dead entries are cleared on each call, before the lookup. The lock
// covers lookup and creation together, so concurrent first calls for one serializer get the same
// claims.
std::shared_ptr<DeferredClaims> DeferredClaims::of(
    const std::shared_ptr<JsonSerializer>& serializer) {
  const std::lock_guard<std::mutex> hold(directoryMutex());
  Directory& all = directory();
  for (auto it = all.begin(); it != all.end();) {
    it = it->first.expired() || it->second.expired() ? all.erase(it) : std::next(it);
  }
  std::weak_ptr<DeferredClaims>& entry = all[serializer];
  std::shared_ptr<DeferredClaims> claims = entry.lock();
  if (!claims) {
    claims = std::make_shared<DeferredClaims>();
    entry = claims;
  }
  return claims;
}

void DeferredClaims::serveWith(const std::weak_ptr<JsonSerializationDeferredLoader>& loader) {
  // Declared before the lock guard and so released after it: should this be the last owner, the
  // loader is destroyed with the mutex free.
  const std::shared_ptr<JsonSerializationDeferredLoader> locked = loader.lock();
  const std::lock_guard<std::mutex> hold(mutex);
  serving = loader;
  servingLoader = locked.get();
}

void DeferredClaims::stopServing(const JsonSerializationDeferredLoader* loader) {
  std::weak_ptr<JsonSerializationDeferredLoader> gone;  // released after the lock
  const std::lock_guard<std::mutex> hold(mutex);
  // A loader that was already replaced must not unseat its successor: after serveWith(B), a late
  // stopServing(A) changes nothing. The plain pointer is only compared, which works even when the
  // weak pointer has expired.
  if (servingLoader == loader) {
    gone.swap(serving);
    servingLoader = nullptr;
  }
}

std::shared_ptr<JsonSerializationDeferredLoader> DeferredClaims::server() const {
  const std::lock_guard<std::mutex> hold(mutex);
  return serving.lock();
}

std::pair<std::shared_ptr<DeferredClaims::Record>, bool> DeferredClaims::recordFor(
    DeferredReference&& reference, std::vector<Declaration>&& declarations) {
  const std::lock_guard<std::mutex> hold(mutex);
  if (records.size() >= sweepAt) {
    sweep();
  }
  // The lookup copies the reference as the map key, so moving it into the new record afterwards is
  // harmless. For a known registration neither argument is moved from.
  std::shared_ptr<Record>& record = records[reference];
  if (!record) {
    record = std::make_shared<Record>(std::move(reference), std::move(declarations));
  }
  return {record, !isFinished(record->state)};
}

std::shared_ptr<DeferredClaims::Record> DeferredClaims::find(
    const DeferredReference& reference) const {
  const std::lock_guard<std::mutex> hold(mutex);
  const auto found = records.find(reference);
  return found == records.end() ? nullptr : found->second;
}

void DeferredClaims::sweep() {
  for (auto it = records.begin(); it != records.end();) {
    // An unregistered service's reference turns invalid, and its registration never comes back.
    it = it->second->reference ? std::next(it) : records.erase(it);
  }
  // Doubling keeps the cost of sweeping small per record made: with 10 records kept, the next
  // sweep comes at 84. The caller holds the mutex.
  sweepAt = 2 * records.size() + 64;
}

DeferredClaims::Claim DeferredClaims::claimOrWait(Record& record,
                                                  void (*beforeWait)(const Record&)) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex);
  if (record.state == State::Pending) {
    record.state = State::Claimed;
    record.claimant = me;
    return Claim::Mine;
  }
  if (isFinished(record.state)) {
    return Claim::Finished;
  }
  // Waiting here would be waiting for itself, since only this thread can finish the record further
  // up its stack.
  if (record.claimant == me) {
    return Claim::Reentrant;
  }
  // The callback runs unlocked because the mutex is a leaf. The record may finish meanwhile, hence
  // the second check; it cannot be pending again, as states move only forwards.
  lock.unlock();
  beforeWait(record);
  lock.lock();
  if (isFinished(record.state)) {
    return Claim::Finished;
  }
  // Every wait is checked as it begins, under the lock, so a cycle cannot form unseen.
  if (const Record* mine = cycleThrough(record)) {
    // Both references are copied under the lock so that the error text, which queries service
    // properties, can be built without it. The throw leaves both records claimed: this thread must
    // still finish its own, which then wakes the other thread.
    const DeferredReference mineReference = mine->reference;
    const DeferredReference theirs = record.reference;
    lock.unlock();
    throw std::runtime_error("Deferred activation cycle: " + describeService(mineReference) +
                             " needs " + describeService(theirs) +
                             ", which is being activated on another thread and waits for " +
                             describeService(mineReference));
  }
  waiting[me] = &record;  // erased by finish()
  // All records share one condition variable, so a wake-up may concern another record; the
  // predicate sends such a waiter back to sleep.
  finishes.wait(lock, [&record] { return isFinished(record.state); });
  return Claim::Finished;
}

// Follows claimant to awaited record to claimant. Say T1 claimed A and waits for B, claimed by T2.
// When T2 asks for A, the holder is T1, T1 waits for B, and B's claimant is T2 itself, so B is
// returned. The caller holds the mutex.
const DeferredClaims::Record* DeferredClaims::cycleThrough(const Record& record) const {
  const std::thread::id me = std::this_thread::get_id();
  std::thread::id holder = record.claimant;
  // Each thread waits for one record at a time, so the chain has at most one hop per waiter.
  for (std::size_t hops = 0; hops <= waiting.size(); ++hops) {
    const auto next = waiting.find(holder);
    if (next == waiting.end()) {
      return nullptr;
    }
    if (isFinished(next->second->state)) {
      return nullptr;
    }
    holder = next->second->claimant;
    if (holder == me) {
      return next->second;
    }
  }
  return nullptr;
}

void DeferredClaims::finish(Record& record, State state, std::string failure) noexcept {
  {
    const std::lock_guard<std::mutex> hold(mutex);
    record.state = state;
    // Swapping cannot throw, and the old text is freed with the parameter, outside the lock.
    record.failure.swap(failure);
    record.finishedAt = std::chrono::system_clock::now();
    // The relation holds unfinished records only: a waiter not yet woken must not make the
    // record's old claimant look as if it waited for itself.
    for (auto it = waiting.begin(); it != waiting.end();) {
      it = it->second == &record ? waiting.erase(it) : std::next(it);
    }
  }
  finishes.notify_all();
}

// The answer is a snapshot: another thread may claim or finish the record as soon as the lock is
// released.
bool DeferredClaims::loadableHere(const Record& record) const {
  const std::lock_guard<std::mutex> hold(mutex);
  return record.state == State::Pending ||
         (record.state == State::Claimed && record.claimant != std::this_thread::get_id());
}

Finished DeferredClaims::finishedState(const Record& record) const {
  const std::lock_guard<std::mutex> hold(mutex);
  return Finished{record.state, record.failure, record.finishedAt};
}

std::size_t DeferredClaims::waitingThreads() const {
  const std::lock_guard<std::mutex> hold(mutex);
  return waiting.size();
}

// `installed` runs parallel to `declarations` and must be at least as long. A name found taken
// keeps the holder already noted for it; only an unknown name is put down to an outside handler.
void DeferredClaims::noteRegistrations(const std::vector<Declaration>& declarations,
                                       const std::vector<bool>& installed) {
  const std::lock_guard<std::mutex> hold(mutex);
  makeRoom(holders, declarations.size());
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    if (installed[i]) {
      holders[declarations[i].registeredName].reset();
    } else {
      // Taken by something no loader registered or activated: a handler registered directly.
      holders.try_emplace(declarations[i].registeredName, outsideHandler());
    }
  }
}

std::vector<std::pair<std::string, std::string>> DeferredClaims::noteActivated(
    const Record& record, const std::string& service) {
  std::vector<std::pair<std::string, std::string>> takeovers;
  const auto activated = std::make_shared<const std::string>(service);
  const std::lock_guard<std::mutex> hold(mutex);
  for (const Declaration& declaration : record.declarations) {
    std::shared_ptr<const std::string>& holder = holders[declaration.registeredName];
    // Holders are compared by text, so a service that already holds the name is not reported, nor
    // is a placeholder (null). If "svcB" activates a name held by "svcA", the pair is that name
    // and "svcA". A name declared twice is reported once, as the first pass has already stored the
    // new holder.
    if (holder && *holder != service) {
      takeovers.emplace_back(declaration.registeredName, *holder);
    }
    // Taken on trust: a declared type is registered by the activation; a use that comes back to
    // the placeholder proves otherwise.
    holder = activated;
  }
  return takeovers;
}

void DeferredClaims::notePlaceholder(const std::string& name) {
  const std::lock_guard<std::mutex> hold(mutex);
  // Clears the assumption made by noteActivated(), so the next activation declaring this name
  // reports no takeover from a service that never held it.
  holders[name].reset();
}

}  // namespace connector::json::detail
