#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "generated_files.h"
#include "pack/compressor.h"
#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs the files with one compressor and unpacks them with one decoder, as
// an archive's files would be; returns the total packed size.
size_t RoundTrip(const std::vector<Bytes>& files, const CompressOptions& options,
                 const std::string& what, std::vector<Bytes>* packedFiles = nullptr) {
  Compressor compressor(options);
  MemoryUnpackIo io;
  Decoder decoder(io);
  decoder.InitWindow();
  size_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    Bytes packed;
    EXPECT_TRUE(compressor.CompressFile(files[i].data(), files[i].size(), packed));
    total += packed.size();
    if (packedFiles) packedFiles->push_back(packed);
    io.SetInputView(packed.data(), packed.size());
    io.Rewind();
    decoder.SetDestSize(files[i].size());
    DecodeResult result = decoder.Decode(29, options.Solid && i > 0);
    EXPECT_EQ(int(result), int(DecodeResult::Finished)) << what << " file " << i;
    EXPECT_EQ(io.output.size(), files[i].size()) << what << " file " << i;
    EXPECT_TRUE(io.output == files[i]) << what << " file " << i << " differs";
    if (io.output != files[i]) break;
  }
  return total;
}

Bytes ReadFile(const char* path, size_t maxBytes = size_t(-1)) {
  Bytes data;
  FILE* f = std::fopen(path, "rb");
  if (!f) return data;
  uint8_t buf[65536];
  size_t n;
  while (data.size() < maxBytes && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
    data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  if (data.size() > maxBytes) data.resize(maxBytes);
  return data;
}

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Small files of the kinds an installer carries: executables, DLLs, text.
std::vector<Bytes> SmallCorpus() {
  static const char* const kPaths[] = {
      "/usr/bin/gzip",
      "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll",
      "/usr/share/common-licenses/GPL-3",
      "/usr/include/stdio.h",
      "/usr/include/stdlib.h",
      "/usr/include/unistd.h",
  };
  std::vector<Bytes> files;
  for (const char* p : kPaths) {
    Bytes b = ReadFile(p, 400000);
    if (!b.empty()) files.push_back(std::move(b));
  }
  if (files.empty()) {  // a system without these files: stand-ins of both kinds
    Bytes text;
    for (int i = 0; i < 4000; ++i) {
      std::string line = "#define NAME_" + std::to_string(i * 37 % 1000) + " value(" +
                         std::to_string(i % 13) + ")\n";
      text.insert(text.end(), line.begin(), line.end());
    }
    files.push_back(text);
    Bytes binary = Random(50000, 21);
    for (size_t i = 0; i + 64 < binary.size(); i += 97)
      std::copy(binary.begin() + i / 2, binary.begin() + i / 2 + 40, binary.begin() + i);
    files.push_back(binary);
  }
  return files;
}

TEST(CompressorRoundTrip, EdgeCaseInputsEveryLevel) {
  Bytes text;
  for (int i = 0; i < 3000; ++i) {
    std::string line = "line " + std::to_string(i % 97) + ": the quick brown fox\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  Bytes longRepeat = Random(300000, 7);  // the same random block twice, far apart
  longRepeat.insert(longRepeat.end(), longRepeat.begin(), longRepeat.begin() + 200000);
  Bytes records;  // fixed-size records whose low distance bits repeat
  for (uint32_t i = 0; i < 40000; ++i) {
    uint8_t r[16] = {1, 2, 3, 4, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0, 0,
                     static_cast<uint8_t>(i * 7), 9, 9, 9, 9, 9, 9, 9};
    records.insert(records.end(), r, r + 16);
  }
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", Bytes()},
      {"one byte", Bytes{0x61}},
      {"two bytes", Bytes{0x61, 0x61}},
      {"zeros", Bytes(100000, 0)},
      {"random", Random(70000, 1)},
      {"text", text},
      {"long repeat", longRepeat},
      {"records", records},
  };
  for (int level = 1; level <= 5; ++level) {
    CompressOptions options;
    options.Level = level;
    for (const auto& c : cases)
      RoundTrip({c.second}, options, std::string(c.first) + " level " + std::to_string(level));
  }
}

TEST(CompressorRoundTrip, CorpusEveryLevelSolidAndNot) {
  std::vector<Bytes> files = SmallCorpus();
  ASSERT_FALSE(files.empty());
  files.push_back(Bytes());  // an empty file inside a solid run
  files.push_back(files[0]);  // a duplicate: solid mode finds it in the window
  for (int level = 1; level <= 5; ++level)
    for (bool solid : {false, true}) {
      CompressOptions options;
      options.Level = level;
      options.Solid = solid;
      RoundTrip(files, options, "level " + std::to_string(level) + (solid ? " solid" : ""));
    }
}

TEST(CompressorRoundTrip, LargerThanTheWindow) {
  // Over 4 MB, so the window wraps and distances near its size occur.
  Bytes big = ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/comctl32.dll");
  if (big.size() < 4500000) {
    big = Random(2500000, 3);
    big.insert(big.end(), big.begin(), big.begin() + 2400000);
  }
  CompressOptions bigOptions;
  bigOptions.Level = 2;
  RoundTrip({big}, bigOptions, "big");
  // Solid: the second file repeats the first from about 4 MB back.
  Bytes a = Random(4190000, 5);
  Bytes b(a.begin(), a.begin() + 100000);
  CompressOptions options;
  options.Solid = true;
  options.Level = 1;
  size_t packed = RoundTrip({a, b}, options, "solid far repeat");
  EXPECT_LT(packed, a.size() + 60000);
}

TEST(CompressorRoundTrip, LongSolidRunKeepsMatchingAcrossFiles) {
  // Five files of 2.2 MB: the compressor drops old history from its buffer
  // on the way, while each file still repeats parts of the one before.
  std::vector<Bytes> files;
  std::mt19937 rng(9);
  for (int i = 0; i < 5; ++i) {
    Bytes f = Random(1100000, 100 + i);
    if (i > 0) {
      const Bytes& before = files.back();
      size_t from = rng() % 1000000;
      f.insert(f.end(), before.begin() + from, before.begin() + from + 1100000);
    } else {
      f.insert(f.end(), f.begin(), f.end());
    }
    files.push_back(std::move(f));
  }
  CompressOptions options;
  options.Solid = true;
  options.Level = 1;
  size_t packed = RoundTrip(files, options, "long solid run");
  EXPECT_LT(packed, size_t(5 * 1100000 + 200000));
}

// Files handed over ahead of their turn, to a compressor with threads, come
// out as one thread packs them one at a time: separate files in lanes of
// their own, a solid stream with its matches found ahead of the parse
// (over more than two windows, so that old history is dropped while the
// finder runs ahead).
TEST(CompressorRoundTrip, ThreadsGiveTheSameBytes) {
  std::vector<Bytes> files = SmallCorpus();
  files.push_back(Bytes());
  files.push_back(files[0]);
  std::vector<Bytes> long_run = files;
  // 2.2 MB each, quick to pack: one block over and over, a byte changed
  // in each copy.
  const Bytes block = Random(65536, 200);
  for (int i = 0; i < 5; ++i) {
    Bytes f;
    for (int k = 0; k < 34; ++k) {
      f.insert(f.end(), block.begin(), block.end());
      f[f.size() - 1 - (k * 977 + i) % 60000] ^= 0x5A;
    }
    long_run.push_back(std::move(f));
  }
  struct Case {
    int level;
    bool solid;
    int threads;
    const std::vector<Bytes>* files;
  } cases[] = {
      {5, true, 2, &files}, {4, true, 2, &long_run}, {5, false, 2, &files}, {3, false, 16, &files},
  };
  for (const Case& c : cases) {
    const std::string what = "level " + std::to_string(c.level) + (c.solid ? " solid, " : ", ") +
                             std::to_string(c.threads) + " threads";
    CompressOptions options;
    options.Level = c.level;
    options.Solid = c.solid;
    std::vector<Bytes> one;
    RoundTrip(*c.files, options, what, &one);
    options.Threads = c.threads;
    Compressor compressor(options);
    for (const Bytes& f : *c.files) compressor.Submit(f.data(), f.size());
    EXPECT_EQ(compressor.Waiting(), c.files->size());
    for (size_t i = 0; i < c.files->size(); ++i) {
      Bytes packed;
      EXPECT_TRUE(compressor.TakePacked(packed) || c.files->at(i).empty()) << what << " file " << i;
      EXPECT_TRUE(packed == one[i]) << what << " file " << i;
    }
  }
  // Dropped with files still waiting: the threads end without them.
  CompressOptions options;
  options.Level = 5;
  options.Solid = true;
  options.Threads = 2;
  Compressor compressor(options);
  for (const Bytes& f : long_run) compressor.Submit(f.data(), f.size());
  Bytes packed;
  EXPECT_TRUE(compressor.TakePacked(packed));
}

// Files packed side by side meet each filter for the first time on several
// threads at once; the filter's program is made once and read whole by all
// of them. (Run alone, in a fresh process, under the thread sanitizer.)
TEST(CompressorRoundTrip, ThreadsMeetEachFilterTogether) {
  Bytes exe = gen::Dll(3, 8000);
  Bytes image;  // 24-bit pixels, 32 a row
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c) image.push_back(static_cast<uint8_t>(x * (c + 1) + y));
  Bytes audio;
  for (int i = 0; i < 8000; ++i) audio.push_back(static_cast<uint8_t>(128 + 100 * std::sin(i * 0.01 + i % 2)));
  Bytes twos = Random(6000, 17);
  for (size_t i = 0; i < twos.size(); i += 3) twos[i] = 2;
  struct Case {
    int filter;
    uint32_t param;
    const Bytes* data;
  };
  const Case cases[] = {{1, 0, &exe},  {2, 0, &exe},   {3, 0, &exe},  {4, 96, &image},
                        {5, 2, &audio}, {6, 3, &image}, {7, 0, &twos}, {0, 0, &exe}};
  for (const Case& c : cases)
    for (int threads : {4, 2}) {
      const std::string what = "filter " + std::to_string(c.filter) + ", " + std::to_string(threads) + " threads";
      CompressOptions options;
      options.ForceFilter = c.filter;
      options.ForceFilterParam = c.param;
      options.Threads = threads;
      const std::vector<Bytes> files(4, *c.data);
      std::vector<Bytes> packed(files.size());
      {
        Compressor compressor(options);
        for (const Bytes& f : files) compressor.Submit(f.data(), f.size());
        for (Bytes& p : packed) EXPECT_TRUE(compressor.TakePacked(p)) << what;
      }
      options.Threads = 1;
      std::vector<Bytes> one;
      RoundTrip(files, options, what, &one);
      EXPECT_TRUE(packed == one) << what;
    }
}

TEST(CompressorRoundTrip, EveryForcedFilterSolidAndNot) {
  Bytes exe = ReadFile("/usr/bin/gzip", 300000);
  if (exe.empty()) exe = Random(200000, 11);
  Bytes image;  // a smooth 24-bit picture, 64 pixels a row
  for (int y = 0; y < 600; ++y)
    for (int x = 0; x < 64; ++x) {
      image.push_back(static_cast<uint8_t>(x * 3 + y));
      image.push_back(static_cast<uint8_t>(x + y * 2));
      image.push_back(static_cast<uint8_t>(200 - x));
    }
  Bytes audio;  // two 8-bit channels of slow waves
  for (int i = 0; i < 150000; ++i) {
    audio.push_back(static_cast<uint8_t>(128 + 100 * std::sin(i * 0.01)));
    audio.push_back(static_cast<uint8_t>(128 + 60 * std::sin(i * 0.003)));
  }
  Bytes twos = Random(100000, 13);  // many bytes 2, including pairs
  for (size_t i = 0; i < twos.size(); i += 3) twos[i] = 2;
  struct Case {
    int filter;
    uint32_t param;
    const Bytes* data;
  };
  const Case cases[] = {{1, 0, &exe},    {2, 0, &exe},   {3, 0, &exe},  {4, 192, &image},
                        {5, 2, &audio},  {6, 3, &image}, {7, 0, &twos}};
  for (const Case& c : cases)
    for (bool solid : {false, true}) {
      CompressOptions options;
      options.ForceFilter = c.filter;
      options.ForceFilterParam = c.param;
      options.Solid = solid;
      // Two files: in a solid stream the second one reuses the definition.
      RoundTrip({*c.data, *c.data}, options,
                "filter " + std::to_string(c.filter) + (solid ? " solid" : ""));
      options.Ppm = true;
      RoundTrip({*c.data}, options, "filter " + std::to_string(c.filter) + " in PPM");
    }
}

TEST(CompressorRoundTrip, ExecutablesGetTheX86FilterWhenItPays) {
  Bytes exe = ReadFile("/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll", 600000);
  if (exe.empty()) exe = ReadFile("/usr/bin/gzip");
  if (exe.empty()) GTEST_SKIP() << "no executable to try";
  CompressOptions with;
  CompressOptions without;
  without.Filters = false;
  size_t filtered = RoundTrip({exe}, with, "x86 auto");
  size_t plain = RoundTrip({exe}, without, "x86 off");
  EXPECT_LT(filtered, plain);
}

TEST(CompressorRoundTrip, X86FilterOverCodeSectionsOnly) {
  // Code sections in the middle of the file: the filter blocks start at
  // their own offsets, which the extractor's filter must be told.
  const std::vector<Bytes> files = {
      gen::Dll(1, 60000), gen::Dll(2, 20000),
      gen::Elf({{".rodata", 2, gen::DebugRecords(20000, 5)}, {".text", 6, gen::Code(40000, 6)}}, true)};
  for (int level : {3, 5})
    for (bool solid : {false, true}) {
      CompressOptions with;
      with.Level = level;
      with.Solid = solid;
      CompressOptions without = with;
      without.Filters = false;
      const std::string what = "level " + std::to_string(level) + (solid ? " solid" : "");
      EXPECT_LT(RoundTrip(files, with, what + " x86"), RoundTrip(files, without, what + " plain"));
    }
}

TEST(CompressorRoundTrip, FixedRecordDataGetsTheDeltaFilterWhenItPays) {
  Bytes samples;  // 16-bit stereo samples of two slow waves
  for (int i = 0; i < 100000; ++i) {
    int16_t left = static_cast<int16_t>(12000 * std::sin(i * 0.013));
    int16_t right = static_cast<int16_t>(9000 * std::sin(i * 0.0071 + 1));
    for (int16_t v : {left, right}) {
      samples.push_back(static_cast<uint8_t>(v));
      samples.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  }
  CompressOptions with;
  CompressOptions without;
  without.Filters = false;
  size_t filtered = RoundTrip({samples}, with, "delta auto");
  size_t plain = RoundTrip({samples}, without, "delta off");
  EXPECT_LT(filtered * 10, plain * 9);
}

TEST(CompressorRoundTrip, PpmForcedAlternatingAndChosen) {
  std::vector<Bytes> files = SmallCorpus();
  ASSERT_FALSE(files.empty());
  for (bool solid : {false, true}) {
    CompressOptions options;
    options.Solid = solid;
    options.Ppm = true;
    RoundTrip(files, options, std::string("ppm") + (solid ? " solid" : ""));
    options.Ppm = false;
    options.TestSwitchEvery = 20000;
    RoundTrip(files, options, std::string("alternating") + (solid ? " solid" : ""));
    options.TestSwitchEvery = 0;
    options.Level = 4;
    RoundTrip(files, options, std::string("level 4 choice") + (solid ? " solid" : ""));
  }
  // Text where PPM should win: the level-4 choice is no larger than LZ alone.
  Bytes text = ReadFile("/usr/share/common-licenses/GPL-3");
  if (!text.empty()) {
    CompressOptions choice;
    choice.Level = 4;
    CompressOptions lzOnly;
    lzOnly.Level = 3;
    EXPECT_LE(RoundTrip({text}, choice, "text level 4"), RoundTrip({text}, lzOnly, "text lz"));
  }
}

// A stream that starts with a block header shows its kind in the first bit.
bool StartsPpmBlock(const Bytes& packed) { return !packed.empty() && (packed[0] & 0x80) != 0; }

TEST(CompressorRoundTrip, PpmOnlyWhereItPaysInItsPlaceOfTheStream) {
  const Bytes prose = gen::Prose(60000, 3);  // PPM's case: words, few long repeats
  Bytes repeats;                             // LZ's case: one paragraph again and again
  for (int i = 0; repeats.size() < 60000; ++i) {
    std::string line = "Section " + std::to_string(i % 50) +
                       ": the installer copies the files of this part to the chosen folder.\n";
    repeats.insert(repeats.end(), line.begin(), line.end());
  }
  CompressOptions best;
  best.Level = 5;
  CompressOptions lz = best;
  lz.Level = 3;
  std::vector<Bytes> packed, lzPacked;
  RoundTrip({prose, repeats}, best, "level 5 separately", &packed);
  RoundTrip({prose, repeats}, lz, "level 3 separately", &lzPacked);
  EXPECT_TRUE(StartsPpmBlock(packed[0]));
  EXPECT_FALSE(StartsPpmBlock(packed[1]));
  EXPECT_FALSE(StartsPpmBlock(lzPacked[0]));
  for (size_t i = 0; i < 2; ++i) EXPECT_LE(packed[i].size(), lzPacked[i].size()) << i;

  // Solid: a copy of the prose costs LZ next to nothing, so it stays LZ
  // although the model is still warm from the first copy.
  best.Solid = true;
  packed.clear();
  RoundTrip({prose, prose}, best, "level 5 solid copy", &packed);
  EXPECT_TRUE(StartsPpmBlock(packed[0]));
  EXPECT_FALSE(StartsPpmBlock(packed[1]));
  EXPECT_LT(packed[1].size(), prose.size() / 200);
}

}  // namespace
