/*
 * WriteArea splits a range that wraps round the window into two WriteLimited calls. WriteLimited
 * writes only up to Size but counts every byte, which lets PastSize report overrun.
 */
#include "unpack/window_output.h"

void WindowOutput::WriteArea(const uint8_t* window, uint32_t start, uint32_t end) {
  if (end < start) {
    WriteLimited(window + start, WindowSize - start);
    WriteLimited(window, end);
  } else {
    WriteLimited(window + start, end - start);
  }
}

void WindowOutput::WriteLimited(const uint8_t* data, uint32_t size) {
  if (Written < Size) {
    uint64_t left = Size - Written;
    size_t n = left < size ? size_t(left) : size_t(size);
    if (n > 0) io_.WriteUnpacked(data, n);
  }
  Written += size;
}
