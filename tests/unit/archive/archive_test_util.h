#pragma once
// Hand-built archives for the reader tests. The tests lay out blocks byte by
// byte (with their own copy of the format numbers) so that damaged and
// unusual headers can be made as easily as good ones.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/error_state.h"
#include "platform/charset.h"
#include "support/fake_frontend.h"

namespace fs = std::filesystem;

using ByteVec = std::vector<uint8_t>;

inline void Put8(ByteVec& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
inline void Put16(ByteVec& v, uint32_t x) {
  Put8(v, x);
  Put8(v, x >> 8);
}
inline void Put32(ByteVec& v, uint32_t x) {
  Put16(v, x);
  Put16(v, x >> 16);
}
inline void PutBytes(ByteVec& v, const ByteVec& b) { v.insert(v.end(), b.begin(), b.end()); }
inline void PutText(ByteVec& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

inline const ByteVec kMarkerBytes = {'Q', 'e', 'l', '!', 0x1A, 0x07, 0x00};

// Low 16 bits of the CRC32 over everything after the check field.
inline uint16_t CheckOf(const ByteVec& header, size_t end = 0) {
  if (end == 0) end = header.size();
  uint32_t crc = Crc32Update(0xFFFFFFFFu, header.data() + 2, end - 2);
  return static_cast<uint16_t>(~crc);
}

// A block: head (check, kind, flags, length) and body. `length` overrides the
// header length field when non-zero; `check` overrides the check value.
inline ByteVec Block(uint8_t kind, uint16_t flags, const ByteVec& body, int length = -1, int check = -1) {
  ByteVec v;
  Put16(v, 0);
  Put8(v, kind);
  Put16(v, flags);
  Put16(v, length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(7 + body.size()));
  PutBytes(v, body);
  uint16_t c = check >= 0 ? static_cast<uint16_t>(check) : CheckOf(v);
  v[0] = static_cast<uint8_t>(c);
  v[1] = static_cast<uint8_t>(c >> 8);
  return v;
}

inline ByteVec MainBlock(uint16_t flags = 0, int check = -1) {
  ByteVec body;
  Put16(body, 0);
  Put32(body, 0);
  return Block(0x73, flags, body, -1, check);
}

inline ByteVec EndBlock(uint16_t flags = 0) { return Block(0x7B, flags, {}); }

struct EntryDesc {
  uint8_t kind = 0x74;
  uint16_t flags = 0;
  ByteVec data;             // packed data that follows the header
  uint32_t unpackedSize = 0xFFFFFFFEu;  // default: the data size
  uint8_t host = 2;
  uint32_t crc = 0;         // default: CRC32 of the data
  bool crcGiven = false;
  uint32_t dosTime = (44u << 25) | (3u << 21) | (15u << 16) | (10u << 11) | (20u << 5) | 15u;
  uint8_t version = 29;
  uint8_t method = 0x30;
  uint32_t attributes = 0x20;
  ByteVec name;
  ByteVec afterName;        // service data, salt, extended times
  int check = -1;
  int length = -1;
};

inline uint32_t Crc32Of(const ByteVec& data) {
  return ~Crc32Update(0xFFFFFFFFu, data.data(), data.size());
}

inline ByteVec EntryBlock(const EntryDesc& e) {
  ByteVec body;
  Put32(body, static_cast<uint32_t>(e.data.size()));
  Put32(body, e.unpackedSize == 0xFFFFFFFEu ? static_cast<uint32_t>(e.data.size()) : e.unpackedSize);
  Put8(body, e.host);
  Put32(body, e.crcGiven ? e.crc : Crc32Of(e.data));
  Put32(body, e.dosTime);
  Put8(body, e.version);
  Put8(body, e.method);
  Put16(body, static_cast<uint32_t>(e.name.size()));
  Put32(body, e.attributes);
  PutBytes(body, e.name);
  PutBytes(body, e.afterName);
  ByteVec v = Block(e.kind, e.flags, body, e.length, e.check);
  PutBytes(v, e.data);
  return v;
}

inline EntryDesc StoredFile(const std::string& name, const std::string& content) {
  EntryDesc e;
  e.name.assign(name.begin(), name.end());
  e.data.assign(content.begin(), content.end());
  return e;
}

inline ByteVec Archive(const std::vector<ByteVec>& blocks, uint16_t mainFlags = 0) {
  ByteVec v = kMarkerBytes;
  PutBytes(v, MainBlock(mainFlags));
  for (const ByteVec& b : blocks) PutBytes(v, b);
  return v;
}

inline void WriteBytes(const fs::path& p, const ByteVec& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A temporary folder for archive files, removed at the end of the test.
class TempFiles {
 public:
  TempFiles() {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("qel_archive_test_" + std::to_string(counter++) + "_" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this) & 0xFFFFF));
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_);
  }
  ~TempFiles() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const ByteVec& data) {
    fs::path p = dir_ / name;
    WriteBytes(p, data);
    return p.string();
  }
  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

// Installs a fake frontend and an engine whose user breaks do not end the test.
class EngineScope {
 public:
  EngineScope() {
    InitLeadByteTable();
    PrepareEngine();
    ErrorState.BreakStops = false;
  }
  FakeFrontend* operator->() { return &fake_.get(); }
  FakeFrontend& get() { return fake_.get(); }

 private:
  ScopedFakeFrontend fake_;
};
