// Preloaded into a Python process by the allocation failure tests: the
// C++ allocation of the armed count throws std::bad_alloc, as when memory
// runs out inside the native code.
#include <cstdlib>
#include <new>

namespace {
long left = 0;  // 0: off; counts the allocations down to the failing one
long thrown = 0;

void *allocate(std::size_t n) {
  if (left > 0 && --left == 0) {
    ++thrown;
    throw std::bad_alloc();
  }
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

extern "C" {
void failing_new_arm(long n) {
  left = n;
  thrown = 0;
}
void failing_new_disarm() { left = 0; }
long failing_new_thrown() { return thrown; }
}

void *operator new(std::size_t n) { return allocate(n); }
void *operator new[](std::size_t n) { return allocate(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
