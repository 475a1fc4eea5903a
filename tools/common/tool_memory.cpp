// A failed allocation ends a tool the way it ends the self-extractor: message
// 107 "Not enough memory" through the front end, unfinished output removed,
// exit code 8 (instead of an exception nobody catches, which aborts).
#include <cstdlib>
#include <new>

#include "core/error_state.h"

void* operator new(size_t size) {
  void* p = malloc(size ? size : 1);
  if (p == nullptr) ReportMemoryError();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size ? size : 1); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
