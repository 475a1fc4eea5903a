// Seed maker, not a target: writes what qelpack on this machine cannot make.
//
//   seed_maker services IN OUT
// turns placeholder file entries of an archive into the service blocks that
// follow a file when its security descriptor or its alternate data streams
// are stored, which only a Windows-hosted archiver can capture. The entry's
// data (packed, encrypted) is kept as it is; only its header changes, and the
// archive is written back with its checks renewed and its headers encrypted
// again (password "fuzz"). Entries are chosen by the last part of their name:
//   svc-acl...      a descriptor block ("ACL"), the data being the descriptor
//   svc-stm-NAME    a stream block ("STM") for the stream ":NAME", where '+'
//                   stands for a backslash and '!' for a colon, so that
//                   names that try to leave their host can be written too
//
//   seed_maker streams DIR
// writes decoder seeds (the leading bytes of lzppm_fuzz.cpp, then the packed
// stream) to DIR/lz and DIR/ppm: data run through each standard filter,
// which the archiver applies only to data that looks like its kind, and PPM
// data that fills a small model, so that its memory runs out and is
// gathered again.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive_blocks.h"
#include "pack/compressor.h"

namespace {
constexpr size_t kFixed = 32;

bool ReadAll(const char* path, FuzzBytes& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

// Turns one file header into a service header; false when it is no
// placeholder.
bool Rewrite(FuzzBytes& h) {
  if (h.size() < kFixed || h[2] != 0x74) return false;
  uint16_t flags = FuzzLe16(h, 3);
  size_t fixed = kFixed + ((flags & 0x0100) ? 8 : 0);
  size_t nameLength = FuzzLe16(h, 26);
  if (h.size() < fixed + nameLength) return false;
  std::string name(h.begin() + fixed, h.begin() + fixed + nameLength);
  size_t slash = name.find_last_of("\\/");
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  FuzzBytes service;
  std::string kind;
  if (base.rfind("svc-acl", 0) == 0) {
    kind = "ACL";
  } else if (base.rfind("svc-stm-", 0) == 0) {
    kind = "STM";
    std::string stream = ":" + base.substr(8);
    for (char c : stream) {
      char16_t u = c == '+' ? u'\\' : c == '!' ? u':' : static_cast<unsigned char>(c);
      service.push_back(uint8_t(u));
      service.push_back(uint8_t(u >> 8));
    }
  } else {
    return false;
  }
  FuzzBytes salt;
  if (flags & 0x0400) {
    if (h.size() < fixed + nameLength + 8) return false;
    salt.assign(h.begin() + fixed + nameLength, h.begin() + fixed + nameLength + 8);
  }
  // Service blocks carry neither a Unicode name nor extended times; what
  // follows the name is read as the service data.
  FuzzBytes out(h.begin(), h.begin() + fixed);
  out[2] = 0x7A;
  FuzzPut16(out, 3, uint16_t(flags & ~(0x0200 | 0x1000 | 0x00E0)));
  FuzzPut16(out, 26, uint16_t(kind.size()));
  FuzzPut32(out, 28, 0);
  out.insert(out.end(), kind.begin(), kind.end());
  out.insert(out.end(), service.begin(), service.end());
  out.insert(out.end(), salt.begin(), salt.end());
  h.swap(out);
  return true;
}

bool WriteAll(const std::string& path, const FuzzBytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

int Services(const char* inPath, const char* outPath) {
  FuzzBytes in;
  FuzzArchive archive;
  if (!ReadAll(inPath, in) || !ParseFuzzArchive(in.data(), in.size(), archive)) {
    std::fprintf(stderr, "seed_maker: %s is no archive\n", inPath);
    return 1;
  }
  int changed = 0;
  for (FuzzVolume& v : archive.Volumes)
    for (FuzzBlock& b : v.Blocks)
      if (Rewrite(b.Header)) changed++;
  if (changed == 0) {
    std::fprintf(stderr, "seed_maker: no placeholder entry in %s\n", inPath);
    return 1;
  }
  return WriteAll(outPath, WriteFuzzArchive(archive)) ? 0 : 1;
}

uint32_t gRandom = 12345;
uint8_t Random8() {
  gRandom = gRandom * 1103515245u + 12345u;
  return uint8_t(gRandom >> 16);
}

// Data a filter has work in: x86 calls and jumps, IA-64 bundles with branch
// templates, smooth pixels and samples, and bytes that need escaping.
FuzzBytes FilterData(int kind, size_t size) {
  FuzzBytes d(size);
  for (size_t i = 0; i < size; i++) {
    switch (kind) {
      case 1:
      case 2: {
        uint8_t r = Random8();
        d[i] = r < 20 ? 0xE8 : r < 40 ? 0xE9 : r < 140 ? uint8_t(i & 0x3F) : Random8();
        break;
      }
      case 3:
        d[i] = i % 16 == 0 ? uint8_t(0x10 + Random8() % 16) : Random8();
        break;
      case 4:
      case 5:
      case 6:
        d[i] = uint8_t(((i % 3) * 40 + (i / 60) * 2 + (i % 60)) + Random8() % 4);
        break;
      default:
        d[i] = Random8() < 30 ? 2 : uint8_t('a' + Random8() % 26);
        break;
    }
  }
  return d;
}

// The leading bytes of lzppm_fuzz.cpp: an output size just above `unpacked`,
// version 29, whole reads, everything in the first file.
FuzzBytes DecoderSeed(size_t unpacked, const std::vector<uint8_t>& packed) {
  bool big = unpacked >= (1u << 20);
  uint32_t v = uint32_t(((big ? unpacked / 8 : unpacked) >> 4) + 1);
  if (v > 0xFFFF) v = 0xFFFF;
  FuzzBytes seed = {uint8_t(v >> 8), uint8_t(v), uint8_t(big ? 0x20 : 0), 255};
  seed.insert(seed.end(), packed.begin(), packed.end());
  return seed;
}

bool Pack(const CompressOptions& options, const FuzzBytes& data, const std::string& path) {
  Compressor compressor(options);
  std::vector<uint8_t> packed;
  if (!compressor.CompressFile(data.data(), data.size(), packed)) return false;
  return WriteAll(path, DecoderSeed(data.size(), packed));
}

int Streams(const std::string& dir) {
  static const char* const names[] = {"", "e8", "e8e9", "ia64", "rgb", "audio", "delta", "escape"};
  for (int kind = 1; kind <= 7; kind++) {
    CompressOptions options;
    options.ForceFilter = kind;
    // Lines of 20 pixels, stereo samples, four channels of deltas.
    options.ForceFilterParam = kind == 4 ? 60 : kind == 5 ? 2 : kind == 6 ? 4 : 0;
    if (!Pack(options, FilterData(kind, 12000), dir + "/lz/filter_" + names[kind])) return 1;
  }
  // A long text of few letters fills a 1 MB model of a high order long before
  // the text ends.
  FuzzBytes text(200000);
  for (uint8_t& c : text) c = uint8_t("acgt"[Random8() % 4]);
  for (int order : {8, 64}) {
    CompressOptions options;
    options.Ppm = true;
    options.PpmOrder = order;
    options.PpmMemoryMb = 1;
    if (!Pack(options, text, dir + "/ppm/full_model_o" + std::to_string(order))) return 1;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "services") == 0) return Services(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "streams") == 0) return Streams(argv[2]);
  std::fprintf(stderr, "usage: seed_maker services IN OUT | seed_maker streams DIR\n");
  return 2;
}
