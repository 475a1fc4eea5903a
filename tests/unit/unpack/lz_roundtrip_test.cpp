/*
 * Checks that streams made by the Compressor decode back to their input through the Decoder, and
 * that damaged streams end decoding without harm. MixedData builds repeatable input from a seed.
 * Decode resets the shared MemoryUnpackIo, sets the expected size and runs one pass at version 29.
 * The solid test keeps one Compressor and one Decoder across five files, so the window and tables
 * carry over from file to file.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lz_stream_builder.h"
#include "pack/compressor.h"
#include "unpack/decoder.h"


namespace {

// Repeatable input from the seed: about 60% listed words, 20% single random bytes and 20% a 0xE8
// byte followed by a four-byte little-endian value below 0x10000.
std::vector<uint8_t> MixedData(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"decoder ", "window ", "filter ", "table ", "match ",
                                "\r\n", "literal ", "0123 ", "solid "};
  std::vector<uint8_t> d;
  while (d.size() < size) {
    uint32_t r = rng() % 10;
    if (r < 6) {
      const char* w = words[rng() % 9];
      d.insert(d.end(), w, w + strlen(w));
    } else if (r < 8) {
      d.push_back(uint8_t(rng()));
    } else {
      // x86-like call with a relative address
      d.push_back(0xE8);
      uint32_t a = rng() % 0x10000;
      for (int i = 0; i < 4; ++i) d.push_back(uint8_t(a >> (8 * i)));
    }
  }
  // The last word or five-byte group can overshoot, so the result is cut to exactly `size` bytes.
  d.resize(size);
  return d;
}

// The result must be Finished, but the output is returned either way, so the caller's comparison
// still reports a mismatch.
std::vector<uint8_t> Decode(Decoder& decoder, MemoryUnpackIo& io, const std::vector<uint8_t>& packed,
                            size_t size, bool solid) {
  io.SetInput(packed);
  io.output.clear();
  decoder.SetDestSize(size);
  EXPECT_EQ(int(decoder.Decode(29, solid)), int(DecodeResult::Finished));
  return io.output;
}

TEST(LzRoundTrip, CompressorOutputDecodes) {
  struct Case {
    const char* what;
    CompressOptions options;
  };
  std::vector<Case> cases;
  for (int level = 1; level <= 5; ++level) {
    Case c{"level", {}};
    c.options.Level = level;
    cases.push_back(c);
  }
  Case ppm{"ppm", {}};
  ppm.options.Ppm = true;
  cases.push_back(ppm);
  Case mixed{"switching", {}};
  mixed.options.TestSwitchEvery = 5000;
  cases.push_back(mixed);
  for (int kind = 1; kind <= 7; ++kind) {
    Case f{"forced filter", {}};
    f.options.ForceFilter = kind;
    cases.push_back(f);
  }
  for (const Case& c : cases) {
    for (size_t size : {size_t(0), size_t(1), size_t(1000), size_t(150000)}) {
      std::vector<uint8_t> data = MixedData(size, uint32_t(size) + 3);
      Compressor compressor(c.options);
      std::vector<uint8_t> packed;
      ASSERT_TRUE(compressor.CompressFile(data.data(), data.size(), packed)) << c.what;
      MemoryUnpackIo io;
      Decoder decoder(io);
      decoder.InitWindow();
      EXPECT_TRUE(Decode(decoder, io, packed, size, false) == data)
          << c.what << " level " << c.options.Level << " filter " << c.options.ForceFilter
          << " size " << size;
    }
  }
}

TEST(LzRoundTrip, SolidSequenceAcrossWindowTurns) {
  for (bool ppm : {false, true}) {
    CompressOptions options;
    options.Solid = true;
    options.Ppm = ppm;
    options.TestSwitchEvery = ppm ? 0 : 70000;
    Compressor compressor(options);
    MemoryUnpackIo io;
    Decoder decoder(io);
    decoder.InitWindow();
    // LZ goes round the window; PPM (slower to pack) stays shorter.
    size_t sizes[] = {2000000, 10, 0, 2300000, 100000};
    for (size_t i = 0; i < 5; ++i) {
      std::vector<uint8_t> data = MixedData(ppm ? sizes[i] / 8 : sizes[i], uint32_t(i) + 10);
      std::vector<uint8_t> packed;
      ASSERT_TRUE(compressor.CompressFile(data.data(), data.size(), packed));
      // Only file 0 is decoded non-solid; files 1 to 4, the empty one included, must continue from
      // the state the previous file left.
      EXPECT_TRUE(Decode(decoder, io, packed, data.size(), i > 0) == data)
          << "ppm " << ppm << " file " << i;
    }
  }
}

// Damaged streams with every kind of content (LZ and PPM blocks, filter
// records and programs) end decoding without reading or writing outside the
// buffers; run under the address sanitizer to see it.
TEST(LzRoundTrip, MutatedStreamsEndCleanly) {
  std::vector<std::vector<uint8_t>> streams;
  for (int kind : {0, 1, 4, 6, 7}) {
    CompressOptions options;
    options.TestSwitchEvery = 3000;
    options.ForceFilter = kind;
    options.PpmMemoryMb = 1;
    Compressor compressor(options);
    std::vector<uint8_t> data = MixedData(20000, uint32_t(kind) + 40);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(compressor.CompressFile(data.data(), data.size(), packed));
    streams.push_back(packed);
  }
  std::mt19937 rng(99);
  MemoryUnpackIo io;
  Decoder decoder(io);
  decoder.InitWindow();
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> damaged = streams[size_t(round) % streams.size()];
    // Each round damages a fresh copy of one of the five streams with one to four bit flips, and
    // every fourth round also cuts it to a random shorter length.
    int flips = 1 + int(rng() % 4);
    for (int f = 0; f < flips; ++f) {
      size_t at = rng() % damaged.size();
      damaged[at] ^= uint8_t(1u << (rng() % 8));
    }
    if (round % 4 == 0) damaged.resize(rng() % damaged.size());
    io.SetInput(damaged);
    io.output.clear();
    // The destination is 20000 or 20001 bytes, and every third round decodes as solid, on top of
    // whatever a damaged stream left behind; the result is not checked, only that the call
    // returns.
    decoder.SetDestSize(20000 + rng() % 2);
    decoder.Decode(29, round % 3 == 2);
  }
  SUCCEED();
}

}  // namespace
