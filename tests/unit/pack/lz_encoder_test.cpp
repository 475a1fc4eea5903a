/*
 * Codes a hand-made token stream, where length 0 means a literal byte and anything else a match of
 * length and distance, and requires the decoder to give back the bytes the tokens stand for. Every
 * match first passes LzHistory::Classify and Apply, so the stream holds only matches that history
 * accepts, and cases 5 and 6 can reuse its old distances.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_encoder.h"
#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hand-made token streams that use every symbol kind, coded directly and
// checked against what the tokens mean.
TEST(LzEncoder, EverySymbolKindDecodesToWhatTheTokensMean) {
  std::mt19937 rng(42);
  std::vector<LzToken> tokens;
  Bytes expected;
  LzHistory history;
  auto literal = [&](uint8_t b) {
    tokens.push_back({0, b});
    expected.push_back(b);
  };
  auto match = [&](uint32_t length, uint32_t distance) {
    LzHistory::Kind kind = history.Classify(length, distance);
    ASSERT_NE(kind, LzHistory::kInvalid) << length << " " << distance;
    history.Apply(kind, length, distance);
    tokens.push_back({length, distance});
    // Copies one byte at a time, so a distance below the length overlaps: length 4 at distance 1
    // repeats the last byte four times.
    for (uint32_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - distance]);
  };
  // 300000 bytes come first, so produced always exceeds 0x40000 in case 4 and every distance drawn
  // below stays inside the output.
  for (int i = 0; i < 300000; ++i) literal(static_cast<uint8_t>(rng() % 7));
  for (int round = 0; round < 3000; ++round) {
    const uint32_t produced = static_cast<uint32_t>(expected.size());
    switch (rng() % 9) {
      case 0: literal(static_cast<uint8_t>(rng())); break;
      case 1: match(2, 1 + rng() % 256); break;                         // short match
      case 2: match(3 + rng() % 200, 1 + rng() % 8000); break;          // near new match
      case 3: match(4 + rng() % 200, 8192 + rng() % 200000); break;     // one extra length
      case 4: match(5 + rng() % 250, 0x40000 + rng() % (produced - 0x40000)); break;
      case 5: {  // one of the four old distances
        uint32_t d = history.OldDist[rng() % 4];
        if (d) match(2 + rng() % 250, d);
        break;
      }
      case 6:
        if (history.LastLength) match(history.LastLength, history.LastDist);  // repeat last
        break;
      case 7:  // a run of far distances sharing their low four bits
        // 4096 + 16k + 5 always ends in the low bits 0101; for example, k = 1 gives 4117.
        for (int k = 0; k < 20; ++k) match(6, 4096 + 16 * (1 + rng() % 5000) + 5);
        break;
      default: match(257, 1 + rng() % 100000); break;
    }
  }
  Bytes packed;
  BitWriter bits(packed);
  LzEncoder encoder;
  encoder.StartFile();
  encoder.WriteTokens(tokens.data(), tokens.size(), {}, bits);
  encoder.EndFile(bits, false);

  MemoryUnpackIo io(packed);
  Decoder decoder(io);
  decoder.InitWindow();
  decoder.SetDestSize(expected.size());
  decoder.Decode(29, false);
  ASSERT_EQ(io.output.size(), expected.size());
  EXPECT_TRUE(io.output == expected);
}

}  // namespace
