#pragma once
// DeferredClaims: what the deferred loaders of one JSON serializer share, so that a loader
// started anew (the component runtime replaces it when the serializer's bundle restarts, or a
// host reactivates it) carries on where the one before it stopped.
//
// - The loader that serves the placeholders: they are registered with the serializer once and
//   outlive the loader that registered them, so they reach whichever loader was activated last
//   and is still active.
// - One activation record per deferred service registration, found by its reference. The record
//   is the registration's claim: it is activated at most once however many loaders see it
//   arrive, and however many threads use its types at once. A record moves only forwards:
//
//     pending --claim by thread T--> claimed(T) --finish--> loaded | failed | skipped
//
//   Every transition is made here, under `mutex`. A thread that needs a record claimed by
//   another thread sleeps until it is finished; one whose wait would close a cycle of waits
//   (activations on two threads that need each other's types) fails instead with
//   std::runtime_error "Deferred activation cycle: ...".
// - Who is taken to hold each registered name (a placeholder, a deferred service after its
//   activation, or a handler registered outside deferred loading), to report takeovers.
//
// Records live while their registration does: a record is kept for as long as its reference is
// valid, so a registration that a loader restart reports again finds its claim.
//
// Thread-safe. `mutex` is a leaf: it is taken with a loader's mutex held, never the other way
// round, and nothing is called outside this class while it is held. Nothing here throws but
// std::bad_alloc, and claimOrWait() its cycle error.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cppmicroservices/ServiceReference.h>

#include <connector/common/DeferredService.h>
#include <connector/json/JsonSerializer.h>

#include "StartTriggers.h"

namespace connector::json {

class JsonSerializationDeferredLoader;

namespace detail {

using DeferredReference = cppmicroservices::ServiceReference<connector::common::DeferredService>;

// One deferred service registration. `reference` and `declarations` (read at its first arrival:
// a later property change is not an arrival) never change; the rest is the claims' to change.
struct ActivationRecord {
  enum class State { Pending, Claimed, Loaded, Failed, Skipped };

  ActivationRecord(DeferredReference ref, std::vector<Declaration> declared)
      : reference(std::move(ref)), declarations(std::move(declared)) {}
  ActivationRecord(const ActivationRecord&) = delete;
  ActivationRecord& operator=(const ActivationRecord&) = delete;

  const DeferredReference reference;
  const std::vector<Declaration> declarations;

  // Guarded by the claims' mutex.
  State state = State::Pending;
  std::thread::id claimant;  // set while claimed, kept after
  std::string failure;       // why, when failed
  std::chrono::system_clock::time_point finishedAt;
};

// What a finished record's last state was, read under the claims' mutex.
struct Finished {
  ActivationRecord::State state;
  std::string failure;
  std::chrono::system_clock::time_point at;
};

// Names a service in log records and errors: its "component.name", else its service id. Never
// throws, as it runs inside log statements.
std::string describeService(const DeferredReference& reference) noexcept;

class DeferredClaims {
 public:
  using Record = ActivationRecord;
  using State = ActivationRecord::State;

  // How a claim ended for the calling thread.
  enum class Claim {
    Mine,       // the caller claimed it: it activates the record and finishes it
    Finished,   // finished already, or by the thread the caller waited for
    Reentrant,  // claimed by the caller itself, further out on its stack: not finished yet
  };

  // The claims of `serializer`'s loaders, made at the first call for it.
  static std::shared_ptr<DeferredClaims> of(const std::shared_ptr<JsonSerializer>& serializer);

  // The loader that serves the placeholders: `loader` from now on / none, if it is `loader`.
  void serveWith(const std::weak_ptr<JsonSerializationDeferredLoader>& loader);
  void stopServing(const JsonSerializationDeferredLoader* loader);
  // The serving loader, or null when none is active.
  std::shared_ptr<JsonSerializationDeferredLoader> server() const;

  // The record of `reference`'s registration: the one there is, or a new pending one taking
  // `declarations` (left alone otherwise); and whether it is unfinished.
  std::pair<std::shared_ptr<Record>, bool> recordFor(DeferredReference&& reference,
                                                     std::vector<Declaration>&& declarations);
  // The record of `reference`'s registration, or null.
  std::shared_ptr<Record> find(const DeferredReference& reference) const;

  // Claims `record` for this thread, or waits until the thread that claimed it has finished it.
  // `beforeWait` is called, with no lock held, once before a wait begins.
  Claim claimOrWait(Record& record, void (*beforeWait)(const Record&));
  // Ends this thread's claim. Wakes every waiter.
  void finish(Record& record, State state, std::string failure) noexcept;

  // Whether a use of its type on this thread would load or wait for it, rather than find it
  // finished or claimed by this very thread.
  bool loadableHere(const Record& record) const;
  Finished finishedState(const Record& record) const;
  // Threads waiting for a record now.
  std::size_t waitingThreads() const;

  // Takeover bookkeeping of registered names. `installed`: whether the arrival's registration of
  // a placeholder under each name installed it (else it found the name taken).
  void noteRegistrations(const std::vector<Declaration>& declarations,
                         const std::vector<bool>& installed);
  // Takes `service` to hold each declared name now; returns (name, previous holder) for each name
  // another service or an outside handler held.
  std::vector<std::pair<std::string, std::string>> noteActivated(const Record& record,
                                                                 const std::string& service);
  // A use came back to the placeholder of `name`: that is what holds it.
  void notePlaceholder(const std::string& name);

  static const char* const kOutsideHandler;

 private:
  // The record this thread holds whose claimant waits, through the chain of waits, for
  // `record`; null when waiting for `record` closes no cycle.
  const Record* cycleThrough(const Record& record) const;
  // Drops the records of registrations that are gone once as many were made as were kept.
  void sweep();

  mutable std::mutex mutex;  // a leaf lock, see above; guards everything below
  std::condition_variable finishes;
  std::weak_ptr<JsonSerializationDeferredLoader> serving;
  const JsonSerializationDeferredLoader* servingLoader = nullptr;
  std::unordered_map<cppmicroservices::ServiceReferenceBase, std::shared_ptr<Record>> records;
  std::size_t sweepAt = 64;
  // The wait-for relation: each waiting thread and the unfinished record it waits for.
  std::unordered_map<std::thread::id, const Record*> waiting;
  // Who holds each registered name: null a placeholder, else the holder's description (one text
  // shared by every name of an activation).
  std::unordered_map<std::string, std::shared_ptr<const std::string>> holders;
};

}  // namespace detail
}  // namespace connector::json
