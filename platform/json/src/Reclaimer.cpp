#include "Reclaimer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace connector::json::detail {

namespace {

// Slots of live threads and those free for the next thread. Never destroyed: threads may end
// after static destruction has begun.
struct SlotTable {
  std::mutex mutex;  // guards all and free
  std::vector<std::unique_ptr<ReaderSlot>> all;
  std::vector<ReaderSlot*> free;
};

SlotTable& slotTable() {
  static SlotTable* table = new SlotTable;
  return *table;
}

// Hands the thread's slot back when the thread ends (outside any read, so marked as in none).
class SlotLease {
 public:
  explicit SlotLease(ReaderSlot*& leasedSlot) : slot(leasedSlot) {}
  ~SlotLease() {
    SlotTable& table = slotTable();
    std::lock_guard<std::mutex> hold(table.mutex);
    table.free.push_back(slot);
    slot = nullptr;
  }
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;

 private:
  ReaderSlot*& slot;
};

// The earliest time at which a read still running began; later than any stamp so far if none
// is running.
std::uint64_t oldestRead() noexcept {
  std::uint64_t oldest = UINT64_MAX;
  SlotTable& table = slotTable();
  std::lock_guard<std::mutex> hold(table.mutex);
  for (const auto& slot : table.all) {
    const std::uint64_t word = slot->word.load(std::memory_order_seq_cst);
    if ((word & ReaderSlot::kDepthMask) != 0) {
      oldest = std::min(oldest, word >> ReaderSlot::kTimeShift);
    }
  }
  return oldest;
}

}  // namespace

ReaderSlot& leaseSlot(ThreadState& state) {
  SlotTable& table = slotTable();
  {
    std::lock_guard<std::mutex> hold(table.mutex);
    // Room for the slot's return is made now, so that a thread's end cannot fail.
    table.free.reserve(table.all.size() + 1);
    if (table.free.empty()) {
      table.all.push_back(std::make_unique<ReaderSlot>());
      state.slot = table.all.back().get();
    } else {
      state.slot = table.free.back();
      table.free.pop_back();
    }
  }
  thread_local const SlotLease lease(state.slot);
  return *state.slot;
}

void lockSlotsForFork() noexcept {
  slotTable().mutex.lock();
}

void unlockSlotsAfterFork() noexcept {
  slotTable().mutex.unlock();
}

void forgetOtherThreadsAfterFork() noexcept {
  SlotTable& table = slotTable();
  ReaderSlot* const own = threadStateStorage.slot;
  // Room for every slot is there: leaseSlot() reserved it before handing one out.
  table.free.clear();
  for (const auto& slot : table.all) {
    if (slot.get() != own) {
      slot->word.store(0, std::memory_order_relaxed);
      table.free.push_back(slot.get());
    }
  }
  table.mutex.unlock();
}

void Reclaimer::collect(RetiredList& dropped) noexcept {
  if (!retired.empty()) {
    // A read that began at or before a stamp may have found what was retired with it.
    const std::uint64_t oldest = oldestRead();
    while (!retired.empty() && retired.front()->stamp < oldest) {
      dropped.push(retired.pop());
    }
  }
  waiting.store(!retired.empty(), std::memory_order_seq_cst);
}

}  // namespace connector::json::detail
