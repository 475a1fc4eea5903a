#pragma once
// Large entries for the tests that stop an extraction in the middle of a
// file (Cancel, failing disks): data that packs to about three quarters, and
// a packed entry of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../archive/archive_test_util.h"
#include "pack/compressor.h"

inline std::string PackableData(size_t size, uint32_t seed) {
  std::string s;
  uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += (x >> 28) < 8 ? char('a' + (x >> 16) % 16) : char(x >> 8);
  }
  return s;
}

inline EntryDesc PackedFile(const std::string& name, const std::string& content) {
  CompressOptions options;
  options.Level = 1;
  Compressor packer(options);
  std::vector<uint8_t> packed;
  EXPECT_TRUE(packer.CompressFile(reinterpret_cast<const uint8_t*>(content.data()), content.size(), packed));
  EntryDesc e;
  e.name.assign(name.begin(), name.end());
  e.data = packed;
  e.unpackedSize = static_cast<uint32_t>(content.size());
  e.crc = ~Crc32Update(0xFFFFFFFFu, content.data(), content.size());
  e.crcGiven = true;
  e.method = 0x33;
  return e;
}
