#include "support/Alloc.h"

#include <atomic>
#include <cstdlib>

namespace zelt {
namespace {

// -1: never fail. Relaxed is enough: the seam is armed and disarmed by one test thread.
std::atomic<long> s_AllocBudget{-1};
// Whether the failure, once reached, is a single one (the seam then disarms itself).
std::atomic<bool> s_FailOnce{false};

bool AllocationMayProceed() {
  long budget = s_AllocBudget.load(std::memory_order_relaxed);
  if (budget < 0) return true;
  if (budget == 0) {
    if (s_FailOnce.load(std::memory_order_relaxed)) s_AllocBudget.store(-1, std::memory_order_relaxed);
    return false;
  }
  s_AllocBudget.store(budget - 1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void* Malloc(size_t bytes) { return AllocationMayProceed() ? std::malloc(bytes) : nullptr; }

void* Calloc(size_t count, size_t size) {
  return AllocationMayProceed() ? std::calloc(count, size) : nullptr;
}

void* Realloc(void* p, size_t bytes) {
  return AllocationMayProceed() ? std::realloc(p, bytes) : nullptr;
}

void Free(void* p) { std::free(p); }

void FailAllocationsAfter(long allowed) {
  s_FailOnce.store(false, std::memory_order_relaxed);
  s_AllocBudget.store(allowed, std::memory_order_relaxed);
}

void FailOneAllocationAfter(long allowed) {
  s_FailOnce.store(true, std::memory_order_relaxed);
  s_AllocBudget.store(allowed, std::memory_order_relaxed);
}

void ResetAllocFailure() { s_AllocBudget.store(-1, std::memory_order_relaxed); }

bool AllocFailurePending() { return s_AllocBudget.load(std::memory_order_relaxed) >= 0; }

}  // namespace zelt
