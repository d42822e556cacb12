// Every byte buffer and container storage of the library passes through these four
// functions, so that a test can make the Nth allocation fail and watch its caller
// take the failure road. Outside tests they are malloc, calloc, realloc and free.
#pragma once

#include <cstddef>

namespace zelt {

void* Malloc(size_t bytes);
void* Calloc(size_t count, size_t size);
void* Realloc(void* p, size_t bytes);
void Free(void* p);

// Test seam: after `allowed` more successful allocations, every later one fails
// until ResetAllocFailure(). A negative `allowed` turns failure off. Process-wide;
// tests that use it run on one thread.
void FailAllocationsAfter(long allowed);
// Test seam: the allocation after `allowed` more successful ones fails, and only that one.
void FailOneAllocationAfter(long allowed);
void ResetAllocFailure();
// Whether a failure set up by FailOneAllocationAfter is still to come: false once it
// was delivered. A test that fails the 0th, 1st, 2nd ... allocation of a call in turn
// stops when this stays true after the call, having reached every allocation it makes.
bool AllocFailurePending();

}  // namespace zelt
