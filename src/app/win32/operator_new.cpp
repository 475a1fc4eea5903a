#include <cstdlib>
#include <new>

#include "core/error_state.h"

// The library's operator new throws on failure and drags the whole exception
// runtime into the executable. Here a failed allocation ends the program the
// way every other memory failure does.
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

// The containers' error paths call these; defining them here keeps the
// library's throwing versions (and everything they pull in) out. The only
// failure they can meet in this program is running out of memory.
namespace std {
void __throw_bad_alloc() { ReportMemoryError(); abort(); }
void __throw_bad_array_new_length() { ReportMemoryError(); abort(); }
void __throw_length_error(const char*) { ReportMemoryError(); abort(); }
}  // namespace std
