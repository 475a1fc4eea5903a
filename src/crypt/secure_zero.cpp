#include "crypt/secure_zero.h"

#include <cstring>

void SecureZero(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(data, 0, size);
  // The empty asm claims to read the buffer, so the stores above stay.
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- != 0) *p++ = 0;
#endif
}
