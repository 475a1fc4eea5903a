#pragma once
#include <cstddef>

// Clears memory that held a password or key material in a way the optimiser
// may not drop, even when the buffer is never read again.
void SecureZero(void* data, size_t size);
