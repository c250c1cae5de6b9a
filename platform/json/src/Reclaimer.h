#pragma once
// When what lock-free readers may still see can be freed.
//
// A process-wide clock moves on with every change of any registry that leaves garbage. Every
// thread owns a ReaderSlot, a word that only it writes: how many reads it is inside (across all
// registries) and the clock's time when the outermost of them began. A reader marks its slot
// before it loads any published pointer and clears it with a plain release store when it is
// done.
//
// A writer's Change gathers what the writer takes out of the readers' view; commit() runs the
// stores that take it out, then stamps the garbage with the clock's time and moves the clock on.
// Between a reader's mark and its loads there is a full fence: the mark is a seq_cst store to
// the reader's own line, which no other thread writes, so reads still scale with the threads.
// Garbage goes once every slot that is inside a read began that read after the stamp: at once
// when no read is running (however many idle threads once read), else by the next change, or by
// the end of the next outermost read that sees some waiting. So a reader may finish with what
// it had found, however long it takes, and a writer on a thread that is inside a read sees its
// own change at once.
//
// Changes and collect() need the caller's writer lock; nothing here allocates or fails. The
// garbage they hand back is dropped by the caller once the writer lock is released, since
// dropping it may run code that comes back to the registry.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace connector::json::detail {

// One per live thread, reused by later threads, never freed (writers may still look at it).
// Written only by its thread; the low bits count the reads it is inside, the rest is the
// clock's time when the outermost began.
struct alignas(64) ReaderSlot {
  static constexpr std::uint64_t kDepthMask = 0xffff;
  static constexpr int kTimeShift = 16;
  std::atomic<std::uint64_t> word{0};
};

// The clock, on a line of its own: readers load it at each outermost read, writers move it.
struct alignas(64) ChangeClock {
  std::atomic<std::uint64_t> now{1};
};
inline ChangeClock changeClock;

// What a thread keeps between reads: its reader slot and where its last lookup by name found
// the name, a slot of the table `hitTable` names (valid only while that table is the one the
// thread reads). Trivial, so that
// reaching it needs no per-access initialisation check; the lease that returns the slot is made
// once.
struct ThreadState {
  ReaderSlot* slot;  // null until the thread's first read
  std::uint64_t hitTable;
  const void* hitSlot;
};

inline thread_local ThreadState threadStateStorage = {nullptr, 0, nullptr};

// Gives the calling thread its slot; returns it.
ReaderSlot& leaseSlot(ThreadState& state);

// Around fork(): the slots' own lock is held across it, and the child, which has only the
// forking thread, takes the other threads' slots back as free and in no read, since their reads
// can never end there.
void lockSlotsForFork() noexcept;
void unlockSlotsAfterFork() noexcept;
void forgetOtherThreadsAfterFork() noexcept;  // also unlocks

// Marks the thread inside one more read.
inline void enterRead(ReaderSlot& slot) noexcept {
  const std::uint64_t word = slot.word.load(std::memory_order_relaxed);
  if ((word & ReaderSlot::kDepthMask) != 0) {
    slot.word.store(word + 1, std::memory_order_relaxed);  // the outermost read protects it
    return;
  }
  // Either a writer sees this slot marked with a time no later than its garbage's stamp, or
  // this read loads what the writer stored: the mark and the loads are seq_cst, as are the
  // writer's stores and its look at the slots, and a time later than the stamp was read from
  // the writer's move of the clock, after its stores.
  const std::uint64_t time = changeClock.now.load(std::memory_order_acquire);
  slot.word.store((time << ReaderSlot::kTimeShift) | 1, std::memory_order_seq_cst);
}

// Marks the end of the read; true if it was the outermost.
inline bool leaveRead(ReaderSlot& slot) noexcept {
  const std::uint64_t word = slot.word.load(std::memory_order_relaxed) - 1;
  if ((word & ReaderSlot::kDepthMask) != 0) {
    slot.word.store(word, std::memory_order_relaxed);
    return false;
  }
  slot.word.store(0, std::memory_order_release);
  return true;
}

// Something taken out of the readers' view: an entry or a table. Retiring it takes no memory
// (the links are its own), so that a change that retires things can no longer fail once begun.
struct Retired {
  Retired() = default;
  Retired(const Retired&) = delete;
  Retired& operator=(const Retired&) = delete;
  virtual ~Retired() = default;

  Retired* nextRetired = nullptr;  // the writer's
  std::uint64_t stamp = 0;         // the clock's time when the change that retired it ended
};

// Retired objects, oldest first; frees what it still holds when it goes.
class RetiredList {
 public:
  RetiredList() = default;
  ~RetiredList() { clear(); }
  RetiredList(const RetiredList&) = delete;
  RetiredList& operator=(const RetiredList&) = delete;

  bool empty() const noexcept { return head == nullptr; }
  Retired* front() const noexcept { return head; }
  void push(Retired* item) noexcept {
    item->nextRetired = nullptr;
    (head ? tail->nextRetired : head) = item;
    tail = item;
  }
  Retired* pop() noexcept {
    Retired* item = head;
    head = item->nextRetired;
    tail = head ? tail : nullptr;
    return item;
  }
  // Moves everything of `other` to the end of this list.
  void splice(RetiredList& other) noexcept {
    if (other.head) {
      (head ? tail->nextRetired : head) = other.head;
      tail = std::exchange(other.tail, nullptr);
      other.head = nullptr;
    }
  }
  // Stamps everything held with `time`.
  void stamp(std::uint64_t time) noexcept {
    for (Retired* item = head; item; item = item->nextRetired) {
      item->stamp = time;
    }
  }
  void clear() noexcept {
    while (head) {
      delete pop();
    }
  }

 private:
  Retired* head = nullptr;
  Retired* tail = nullptr;
};

class Reclaimer {
 public:
  // One writer's change. Dropped without commit() (a change that failed part way), what it
  // retired goes all the same: it may hold tables replaced by equal ones that readers already
  // use. Nothing here fails.
  class Change {
   public:
    Change(Reclaimer& owner, RetiredList& droppedItems) noexcept
        : reclaimer(owner), dropped(droppedItems) {}
    ~Change() {
      if (!committed) {
        commit([]() noexcept {});
      }
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

    // Hands over `item`, which commit() is to take out of the readers' view (or a step before
    // it took); only before commit(), which is what retires it.
    void retire(Retired* item) noexcept { garbage.push(item); }
    // Runs `unpublish`, the stores that take the garbage out of the readers' view (it must not
    // throw), and retires the garbage.
    template <class Unpublish>
    void commit(Unpublish&& unpublish) noexcept {
      committed = true;
      if (garbage.empty()) {  // nothing to wait for: an addition
        unpublish();
        reclaimer.collect(dropped);
        return;
      }
      // Raised first, so that a read that sees the change also sees, as it ends, that something
      // may wait for it; collect() puts it right.
      reclaimer.waiting.store(true, std::memory_order_seq_cst);
      unpublish();
      garbage.stamp(changeClock.now.fetch_add(1, std::memory_order_seq_cst));
      reclaimer.retired.splice(garbage);
      reclaimer.collect(dropped);
    }

   private:
    Reclaimer& reclaimer;
    RetiredList& dropped;
    RetiredList garbage;
    bool committed = false;
  };

  Reclaimer() = default;
  Reclaimer(const Reclaimer&) = delete;
  Reclaimer& operator=(const Reclaimer&) = delete;

  // Moves what no read can see any more to `dropped`.
  void collect(RetiredList& dropped) noexcept;

  // Whether some garbage waits for reads to end; a read's end that sees it calls collect().
  bool pending() const noexcept { return waiting.load(std::memory_order_acquire); }

 private:
  RetiredList retired;  // oldest first; guarded by the caller's writer lock
  std::atomic<bool> waiting{false};
};

}  // namespace connector::json::detail
