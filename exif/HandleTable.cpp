#include "exif/HandleTable.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "exif/ExifParser.h"

namespace zelt {
namespace {

constexpr uint32_t kSlots = 1u << 16;  // slot 0 is never used
constexpr uint32_t kGenerations = 1u << 15;

// Each slot's state is one 32-bit word, so that a lookup tests the generation, tests
// that the handle is open and takes its reference in one compare-and-swap:
//   bit 31       open: set from AcquireHandle until CloseHandle
//   bits 16..30  generation, 1..32767 once used (0 = never used), in the same place
//                as in the handle, so a lookup compares the top half with one test
//   bits 0..15   references: the table's own while open, plus one per call holding it
// 32 bits rather than 64 so that every ABI we build for has the atomic without a lock.
constexpr uint32_t kOpen = 1u << 31;
constexpr uint32_t kRefMask = 0xFFFFu;
constexpr uint32_t kIdentityMask = ~kRefMask;  // open bit and generation

// The calls of one handle, as one word beside the state: the reading calls under way,
// and two flags. A rotation sets kWriting once no other holds it, then waits for the
// count to reach 0; a reading call that finds kWriting set backs out and waits for it to
// clear. kWaiting says a thread sleeps on the slot's stripe below and must be woken.
constexpr uint32_t kWriting = 1u << 31;
constexpr uint32_t kWaiting = 1u << 30;
constexpr uint32_t kReadersMask = kWaiting - 1;

struct Slot {
  std::atomic<uint32_t> state{0};
  std::atomic<uint32_t> calls{0};
  // Set by AcquireHandle before the state says open, cleared only once the parser is
  // deleted; non-null means the slot is taken, open or still draining.
  std::atomic<ExifParser*> parser{nullptr};
};

// Opens on different threads may run at once: the lock keeps two of them from taking
// the same free slot. It is held for a few instructions, never across file I/O, and
// neither lookups nor closes take it.
std::mutex s_HandleLock;
Slot s_Slots[kSlots];
uint32_t s_NextSlot = 1;  // where the search for a free slot starts

// Where the threads waiting on a slot sleep: one lock and condition of a few, shared by
// many slots, touched only when a rotation and other calls on one handle meet.
constexpr uint32_t kStripes = 16;
struct Stripe {
  std::mutex lock;
  std::condition_variable changed;
};
Stripe s_Stripes[kStripes];

Stripe& StripeOf(uint32_t slot) { return s_Stripes[slot % kStripes]; }

void Wake(uint32_t slot) {
  Stripe& st = StripeOf(slot);
  std::lock_guard<std::mutex> hold(st.lock);
  st.changed.notify_all();
}

// Sleeps until `ready(calls)`. kWaiting is set under the stripe's lock before the test,
// and whoever changes the word tests it after the change and then takes that lock to
// wake: a change between the test and the sleep cannot be missed.
template <typename Ready>
void WaitUntil(uint32_t slot, Ready ready) {
  Slot& s = s_Slots[slot];
  Stripe& st = StripeOf(slot);
  std::unique_lock<std::mutex> hold(st.lock);
  for (;;) {
    uint32_t c = s.calls.fetch_or(kWaiting, std::memory_order_acquire) | kWaiting;
    if (ready(c)) return;
    st.changed.wait(hold);
  }
}

void EndRead(uint32_t slot) {
  uint32_t after = s_Slots[slot].calls.fetch_sub(1, std::memory_order_release) - 1;
  // The last reader out, with a rotation waiting for it.
  if ((after & kReadersMask) == 0 && (after & kWriting) != 0 && (after & kWaiting) != 0) Wake(slot);
}

void BeginRead(uint32_t slot) {
  Slot& s = s_Slots[slot];
  while ((s.calls.fetch_add(1, std::memory_order_acquire) & kWriting) != 0) {
    EndRead(slot);
    WaitUntil(slot, [](uint32_t c) { return (c & kWriting) == 0; });
  }
}

void BeginWrite(uint32_t slot) {
  Slot& s = s_Slots[slot];
  uint32_t c = s.calls.load(std::memory_order_relaxed);
  for (;;) {
    if ((c & kWriting) != 0) {
      WaitUntil(slot, [](uint32_t now) { return (now & kWriting) == 0; });
      c = s.calls.load(std::memory_order_relaxed);
    } else if (s.calls.compare_exchange_weak(c, c | kWriting, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
      break;
    }
  }
  if ((c & kReadersMask) != 0) {
    WaitUntil(slot, [](uint32_t now) { return (now & kReadersMask) == 0; });
  }
}

void EndWrite(uint32_t slot) {
  uint32_t before = s_Slots[slot].calls.fetch_and(~(kWriting | kWaiting), std::memory_order_release);
  if ((before & kWaiting) != 0) Wake(slot);
}

int32_t MakeHandle(uint32_t slot, uint32_t generation) {
  return int32_t((generation << 16) | slot);
}

// The slot a handle names and the state word it expects there; false for 0, a negative
// number or slot 0, which no handle carries.
bool Decode(int32_t handle, uint32_t* slot, uint32_t* identity) {
  if (handle <= 0) return false;
  *slot = uint32_t(handle) & (kSlots - 1);
  *identity = kOpen | (uint32_t(handle) & ~(kSlots - 1));
  return *slot != 0;
}

// The last reference to a closed slot is gone: nobody else can reach the parser, and
// no lookup can take a new reference (the slot is not open). Deleting it first and
// only then clearing the pointer keeps AcquireHandle from reusing the slot meanwhile.
void Reclaim(Slot& s) {
  delete s.parser.load(std::memory_order_relaxed);  // ~ExifParser closes and frees all
  s.parser.store(nullptr, std::memory_order_release);
}

// Drops one reference. The acquire half of acq_rel orders every holder's reads of the
// parser before a reclaim on another thread.
void Unref(Slot& s) {
  uint32_t before = s.state.fetch_sub(1, std::memory_order_acq_rel);
  if ((before & kOpen) == 0 && (before & kRefMask) == 1) Reclaim(s);
}

}  // namespace

ParserRef::~ParserRef() {
  if (slot_ == 0) return;
  if (writing_) {
    EndWrite(slot_);
  } else {
    EndRead(slot_);
  }
  Unref(s_Slots[slot_]);
}

int32_t AcquireHandle(ExifParser* parser) {
  std::lock_guard<std::mutex> hold(s_HandleLock);
  for (uint32_t tried = 1; tried < kSlots; ++tried) {
    uint32_t slot = s_NextSlot;
    s_NextSlot = slot + 1 == kSlots ? 1 : slot + 1;
    Slot& s = s_Slots[slot];
    // Acquire: a reclaim on another thread has finished with the slot.
    if (s.parser.load(std::memory_order_acquire) != nullptr) continue;
    uint32_t generation = (s.state.load(std::memory_order_relaxed) >> 16) & (kGenerations - 1);
    if (generation == 0) generation = 1;
    s.parser.store(parser, std::memory_order_relaxed);
    // Release: a lookup that sees the slot open sees the parser and all it holds.
    s.state.store(kOpen | (generation << 16) | 1u, std::memory_order_release);
    return MakeHandle(slot, generation);
  }
  return 0;
}

ParserRef Lookup(int32_t handle, bool writing) {
  uint32_t slot, identity;
  if (!Decode(handle, &slot, &identity)) return ParserRef(0, nullptr, false);
  Slot& s = s_Slots[slot];
  uint32_t state = s.state.load(std::memory_order_relaxed);
  do {
    // Closed, being closed, another generation, or so many calls on this one handle
    // that the count is full (65534 at once): the failure value, never a wrapped count.
    if ((state & kIdentityMask) != identity || (state & kRefMask) == kRefMask) {
      return ParserRef(0, nullptr, false);
    }
  } while (!s.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
  // The slot cannot be reclaimed, nor handed out again, while this reference is held, so
  // its calls word is this parser's throughout.
  if (writing) {
    BeginWrite(slot);
  } else {
    BeginRead(slot);
  }
  return ParserRef(slot, s.parser.load(std::memory_order_relaxed), writing);
}

ParserRef LookupHandle(int32_t handle) { return Lookup(handle, false); }
ParserRef LookupHandleToWrite(int32_t handle) { return Lookup(handle, true); }

void CloseHandle(int32_t handle) {
  uint32_t slot, identity;
  if (!Decode(handle, &slot, &identity)) return;
  Slot& s = s_Slots[slot];
  uint32_t state = s.state.load(std::memory_order_relaxed);
  uint32_t closed;
  do {
    if ((state & kIdentityMask) != identity) return;  // not live: a second close included
    // Not open, the next generation, and the table's own reference dropped. An open
    // slot always holds that reference, so the count cannot go below 0.
    uint32_t generation = (state >> 16) & (kGenerations - 1);
    uint32_t next = generation + 1 == kGenerations ? 1 : generation + 1;
    closed = (next << 16) | ((state & kRefMask) - 1);
  } while (!s.state.compare_exchange_weak(state, closed, std::memory_order_acq_rel,
                                          std::memory_order_relaxed));
  if ((closed & kRefMask) == 0) Reclaim(s);
}

}  // namespace zelt
