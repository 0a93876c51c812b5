// Counts the heap allocations of a benchmark: a benchmark that includes this
// header (in its one source file) has every operator new of the process
// counted in bench::AllocationCount().
#pragma once

#include <cstdlib>
#include <new>

namespace bench {

inline size_t g_allocations = 0;

inline size_t AllocationCount() {
  return g_allocations;
}

}  // namespace bench

void* operator new(size_t n) {
  ++bench::g_allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
