#include "allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local int t_allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (t_counting) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The nothrow form too (the standard library's temporary buffers use it):
// its default comes from the sanitizer's allocator, which must not meet the
// free below.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_counting) ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace rackfs::testing_support {

int AllocationsOf(const std::function<void()>& operation) {
  t_allocations = 0;
  t_counting = true;
  operation();
  t_counting = false;
  return t_allocations;
}

}  // namespace rackfs::testing_support
