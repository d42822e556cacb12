#include "exif/HandleTable.h"

#include <mutex>

namespace zelt {
namespace {

constexpr uint32_t kSlots = 1u << 16;  // slot 0 is never used
constexpr uint32_t kGenerations = 1u << 15;

struct Slot {
  ExifParser* parser;
  uint16_t generation;  // 1..32767 once used; 0 = never used
};

// Opens on different threads may run at once, so the table has a lock; it is held for
// a few instructions and never across file I/O.
std::mutex s_HandleLock;
Slot s_Slots[kSlots];
uint32_t s_NextSlot = 1;  // where the search for a free slot starts

int32_t MakeHandle(uint32_t slot, uint32_t generation) {
  return int32_t((generation << 16) | slot);
}

}  // namespace

int32_t AcquireHandle(ExifParser* parser) {
  std::lock_guard<std::mutex> hold(s_HandleLock);
  for (uint32_t tried = 1; tried < kSlots; ++tried) {
    uint32_t slot = s_NextSlot;
    s_NextSlot = slot + 1 == kSlots ? 1 : slot + 1;
    Slot& s = s_Slots[slot];
    if (s.parser != nullptr) continue;
    s.parser = parser;
    if (s.generation == 0) s.generation = 1;
    return MakeHandle(slot, s.generation);
  }
  return 0;
}

ExifParser* LookupHandle(int32_t handle) {
  uint32_t slot = uint32_t(handle) & (kSlots - 1);
  uint32_t generation = uint32_t(handle) >> 16;
  if (handle <= 0 || slot == 0) return nullptr;
  std::lock_guard<std::mutex> hold(s_HandleLock);
  const Slot& s = s_Slots[slot];
  return s.generation == generation ? s.parser : nullptr;
}

ExifParser* ReleaseHandle(int32_t handle) {
  uint32_t slot = uint32_t(handle) & (kSlots - 1);
  uint32_t generation = uint32_t(handle) >> 16;
  if (handle <= 0 || slot == 0) return nullptr;
  std::lock_guard<std::mutex> hold(s_HandleLock);
  Slot& s = s_Slots[slot];
  if (s.generation != generation || s.parser == nullptr) return nullptr;
  ExifParser* parser = s.parser;
  s.parser = nullptr;
  s.generation = uint16_t(s.generation + 1 == kGenerations ? 1 : s.generation + 1);
  return parser;
}

}  // namespace zelt
