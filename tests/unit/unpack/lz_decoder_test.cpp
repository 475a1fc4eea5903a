#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>

#include "lz_stream_builder.h"
#include "unpack/decoder.h"

using lztest::Bytes;
using lztest::LzWriter;
using lztest::Reference;

namespace {

using Session = lztest::DecoderSession;

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(LzDecoder, LiteralsThenSolidFileWithoutHeader) {
  LzWriter w;
  w.Header();
  w.Literals("hello");
  w.EndOfFile(false);
  Session run;
  EXPECT_EQ(Text(run.Decode(w.Finish())), "hello");

  // Same tables, no header; a match reaches back into the first file.
  LzWriter next;
  next.SetCodes();
  next.Literal('!');
  next.NewMatch(5, 6);
  next.EndOfFile(true);
  EXPECT_EQ(Text(run.Decode(next.Finish(), true)), "!hello");

  // The previous file asked for new tables: a header comes first.
  LzWriter third;
  third.mainLen.assign(299, 10);
  third.Header();
  third.Literals("xyz");
  third.EndOfFile();
  EXPECT_EQ(Text(run.Decode(third.Finish(), true)), "xyz");
}

TEST(LzDecoder, VersionsOtherThan29And36ProduceNothing) {
  LzWriter w;
  w.Header();
  w.Literals("abc");
  w.EndOfFile();
  for (uint32_t version : {15u, 20u, 26u, 30u, 50u}) {
    Session run;
    EXPECT_TRUE(run.Decode(w.Finish(), false, 100, version).empty()) << version;
  }
  Session run;
  EXPECT_EQ(Text(run.Decode(w.Finish(), false, 100, 36)), "abc");
}

TEST(LzDecoder, RepeatAndShortMatches) {
  LzWriter w;
  w.Header();
  w.RepeatLast();  // no match yet: nothing
  w.Literal('a');
  w.NewMatch(10, 1);
  w.Literals("bc");
  w.RepeatLast();  // length 10, distance 1 again
  w.ShortMatch(2);
  w.EndOfFile();
  Session run;
  EXPECT_EQ(Text(run.Decode(w.Finish())), std::string(11, 'a') + "bc" + std::string(10, 'c') + "cc");
}

TEST(LzDecoder, LengthBonusByDistance) {
  struct Case {
    uint32_t distance;
    uint32_t extra;
  } cases[] = {{8191, 0}, {8192, 1}, {262143, 1}, {262144, 2}, {4194304, 2}};
  for (const Case& c : cases) {
    LzWriter w;
    w.Header();
    w.Literal('q');
    // Written as the raw length code for 5; the decoder adds the bonus.
    w.NewMatch(5 + c.extra, c.distance);
    w.EndOfFile();
    Session run;
    EXPECT_EQ(run.Decode(w.Finish()).size(), 1 + 5 + c.extra) << c.distance;
  }
  // A reused distance keeps its length.
  LzWriter w;
  w.Header();
  w.Literal('q');
  w.NewMatch(7, 262144);
  w.OldMatch(0, 5);
  w.EndOfFile();
  Session run;
  EXPECT_EQ(run.Decode(w.Finish()).size(), 1u + 7 + 5);
}

// Random literals followed by long-distance matches, checked against a
// plain copy of the data (Reference).

void RandomPrefix(LzWriter& w, Reference& ref, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = uint8_t(rng());
    w.Literal(b);
    ref.data.push_back(b);
  }
}

TEST(LzDecoder, LowDistanceRepeatCoversFifteenMatches) {
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 4000, 1);
  // Low value 5 first, then code 16: fifteen further long distances reuse 5
  // without a low code; the seventeenth match reads one again (9).
  w.NewMatch(4, 0x105);
  ref.Copy(4, 0x105);
  w.NewMatch(4, 0x205, 16);
  ref.Copy(4, 0x205);
  for (uint32_t i = 0; i < 15; ++i) {
    uint32_t d = 0x305 + 0x40 * i;
    w.NewMatch(3, d, -2);
    ref.Copy(3, d);
  }
  w.NewMatch(6, 0x809);
  ref.Copy(6, 0x809);
  // Short slots (9 or less) never touch the low-distance state.
  w.NewMatch(3, 20);
  ref.Copy(3, 20);
  w.EndOfFile();
  Session run;
  EXPECT_EQ(run.Decode(w.Finish()), ref.data);
}

TEST(LzDecoder, OldDistanceHistoryOrder) {
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 600, 2);
  const uint32_t a = 100, b = 200, c = 300, d = 400;
  for (uint32_t dist : {a, b, c, d}) {
    w.NewMatch(3, dist);
    ref.Copy(3, dist);
  }
  // History d, c, b, a: index 2 is b and moves to the front: b, d, c, a.
  struct Step {
    uint32_t index, expected;
  } steps[] = {{2, b}, {0, b}, {1, d}, {3, a}, {2, b}, {3, c}};
  for (const Step& s : steps) {
    w.OldMatch(s.index, 4);
    ref.Copy(4, s.expected);
  }
  // A short match joins the history too.
  w.ShortMatch(7);
  ref.Copy(2, 7);
  w.OldMatch(0, 2);
  ref.Copy(2, 7);
  w.OldMatch(1, 3);
  ref.Copy(3, c);
  w.EndOfFile();
  Session run;
  EXPECT_EQ(run.Decode(w.Finish()), ref.data);
}

TEST(LzDecoder, WindowWrapFlushesInTwoPieces) {
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 300, 3);
  while (ref.data.size() < WindowSize - 1000) {
    w.NewMatch(258, 299);
    ref.Copy(258, 299);
  }
  RandomPrefix(w, ref, WindowSize + 10 - ref.data.size(), 4);
  // Source before the window end, destination after it.
  w.NewMatch(40, 30);
  ref.Copy(40, 30);
  w.NewMatch(200, 5000);
  ref.Copy(200, 5000);
  w.EndOfFile();
  Session run;
  std::vector<uint8_t> out = run.Decode(w.Finish());
  ASSERT_EQ(out.size(), ref.data.size());
  EXPECT_TRUE(out == ref.data);
  // Some write ends exactly at the window's end.
  size_t total = 0;
  bool boundary = false;
  for (size_t n : run.io.writes) {
    total += n;
    boundary = boundary || total == WindowSize;
  }
  EXPECT_TRUE(boundary);
}

TEST(LzDecoder, FullWindowMatchesNeverOverwriteUnwrittenBytes) {
  // Matches of the longest length (260 after the bonus) bring the free room
  // down to the flush margin again and again, across several window turns.
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 300, 5);
  while (ref.data.size() < 0x60000) {
    w.NewMatch(258, 299);
    ref.Copy(258, 299);
  }
  for (int i = 0; i < 40000; ++i) {
    uint32_t d = 0x40000 + uint32_t(i * 7) % 0x10000;
    w.NewMatch(260, d);
    ref.Copy(260, d);
    if (i % 3 == 0) {
      w.Literal(uint8_t(i));
      ref.data.push_back(uint8_t(i));
    }
  }
  w.EndOfFile();
  Session run;
  std::vector<uint8_t> out = run.Decode(w.Finish());
  ASSERT_EQ(out.size(), ref.data.size());
  EXPECT_TRUE(out == ref.data);
}

TEST(LzDecoder, DistancesOfNearlyAWholeWindowSeeTheOldestBytes) {
  // Once the window has turned, the bytes just after a match are the oldest
  // history, a whole window back. Matches copied in wide steps write past
  // their end there; a following match that reaches back that far must
  // still find the old bytes.
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 3001, 9);
  while (ref.data.size() < WindowSize + 5000) {
    w.NewMatch(258, 3001);
    ref.Copy(258, 3001);
  }
  for (uint32_t k = 1; k < 16; ++k) {
    for (uint32_t near : {1000u, 9u}) {
      w.NewMatch(20 + k, near);
      ref.Copy(20 + k, near);
      w.NewMatch(16, WindowSize - k);
      ref.Copy(16, WindowSize - k);
    }
  }
  w.EndOfFile();
  Session run;
  std::vector<uint8_t> out = run.Decode(w.Finish());
  ASSERT_EQ(out.size(), ref.data.size());
  EXPECT_TRUE(out == ref.data);
}

TEST(LzDecoder, MatchThatFillsTheWindowExactly) {
  // Nothing is flushed before the window first fills: with exactly 260
  // bytes left, a 260-byte match would bring the write position onto the
  // first unwritten byte, and the whole window would look empty.
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 1, 12);
  while (ref.data.size() + 258 <= WindowSize - 260) {
    w.NewMatch(258, 1);
    ref.Copy(258, 1);
  }
  uint32_t rest = uint32_t(WindowSize - 260 - ref.data.size());
  if (rest >= 3) {
    w.NewMatch(rest, 1);
    ref.Copy(rest, 1);
  } else {
    for (uint32_t i = 0; i < rest; ++i) w.Literal(ref.data.back()), ref.data.push_back(ref.data.back());
  }
  ASSERT_EQ(ref.data.size(), WindowSize - 260);
  w.NewMatch(260, 0x40000);
  ref.Copy(260, 0x40000);
  w.Literals("end");
  for (char c : std::string("end")) ref.data.push_back(uint8_t(c));
  w.EndOfFile();
  Session run;
  std::vector<uint8_t> out = run.Decode(w.Finish());
  ASSERT_EQ(out.size(), ref.data.size());
  EXPECT_TRUE(out == ref.data);
}

TEST(LzDecoder, DestSizeClipsOutput) {
  LzWriter w;
  w.Header();
  w.Literals("0123456789abcdef");
  w.EndOfFile();
  Session run;
  EXPECT_EQ(Text(run.Decode(w.Finish(), false, 10)), "0123456789");

  // A flush inside the loop that passes DestSize ends decoding there.
  LzWriter big;
  big.Header();
  big.Literal('z');
  for (int i = 0; i < 40000; ++i) big.NewMatch(258, 1);
  big.Literals("tail");
  big.EndOfFile();
  Session run2;
  std::vector<uint8_t> out = run2.Decode(big.Finish(), false, 1000);
  EXPECT_EQ(out, std::vector<uint8_t>(1000, 'z'));
  EXPECT_EQ(run2.io.writes.size(), 1u);
}

TEST(LzDecoder, RefillReadsWholeSixteenByteUnits) {
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 70000, 6);
  w.EndOfFile();
  MemoryUnpackIo io(w.Finish(), 1000);  // short reads
  Decoder decoder(io);
  decoder.InitWindow();
  decoder.SetDestSize(ref.data.size());
  decoder.Decode(29, false);
  EXPECT_TRUE(io.output == ref.data);
  ASSERT_FALSE(io.readSizes.empty());
  EXPECT_EQ(io.readSizes[0], 32768u);
  for (uint32_t n : io.readSizes) EXPECT_EQ(n % 16, 0u);
}

TEST(LzDecoder, ReadErrorAtStartWritesNothing) {
  LzWriter w;
  w.Header();
  w.Literals("abc");
  w.EndOfFile();
  MemoryUnpackIo io(w.Finish());
  io.failReads = true;
  Decoder decoder(io);
  decoder.InitWindow();
  decoder.SetDestSize(3);
  decoder.Decode(29, false);
  EXPECT_TRUE(io.output.empty());
}

TEST(LzDecoder, NewBlockMidFileKeepsOrResetsLengths) {
  LzWriter w;
  w.Header();
  w.Literals("ab");
  w.NewBlock();
  std::vector<uint8_t> previous;
  for (auto* v : {&w.mainLen, &w.distLen, &w.lowLen, &w.repLen})
    previous.insert(previous.end(), v->begin(), v->end());
  w.mainLen.assign(299, 11);
  w.Header(true, previous.data());  // lengths sent as increments
  w.Literals("cd");
  w.NewBlock();
  w.mainLen.assign(299, 12);
  w.Header(false);
  w.Literals("ef");
  w.EndOfFile();
  Session run;
  EXPECT_EQ(Text(run.Decode(w.Finish())), "abcdef");
}

TEST(LzDecoder, CodeLengthRunsStopAtArrayEnds) {
  LzWriter w;
  // Code-length code: positions 0..15 get 5 bits; 15 then Z = 4 would clear
  // six entries from 16 but stops at 20, so symbols 16..19 have no code.
  w.out.Put(0, 2);
  for (int i = 0; i < 16; ++i) w.out.Put(4, 4);
  w.out.Put(15, 4);
  w.out.Put(4, 4);
  // Code 0..15 with 4 bits each: plain lengths, 9 for main, then others.
  std::vector<uint8_t> all(404, 0);
  for (int i = 0; i < 299; ++i) all[i] = 9;
  for (int i = 299; i < 404; ++i) all[i] = 7;
  for (uint8_t l : all) w.out.Put(l, 4);
  w.mainLen.assign(299, 9);
  w.distLen.assign(60, 7);
  w.lowLen.assign(17, 7);
  w.repLen.assign(28, 7);
  w.SetCodes();
  w.Literals("ok");
  w.EndOfFile();
  Session run;
  EXPECT_EQ(Text(run.Decode(w.Finish())), "ok");

  // A repeat code at position 403 with count 10 fills that position only.
  LzWriter r;
  r.out.Put(0, 2);
  for (int i = 0; i < 20; ++i) r.out.Put(5, 4);
  for (int i = 0; i < 403; ++i) r.out.Put(i < 299 ? 9 : 6, 5);
  r.out.Put(16, 5);
  r.out.Put(7, 3);
  r.mainLen.assign(299, 9);
  r.distLen.assign(60, 6);
  r.lowLen.assign(17, 6);
  r.repLen.assign(28, 6);
  r.SetCodes();
  r.Literals("run");
  r.EndOfFile();
  Session run2;
  EXPECT_EQ(Text(run2.Decode(r.Finish())), "run");

  // A repeat code with nothing before it is damage: nothing is written.
  LzWriter bad;
  bad.out.Put(0, 2);
  for (int i = 0; i < 20; ++i) bad.out.Put(5, 4);
  bad.out.Put(17, 5);
  bad.out.Put(0, 7);
  bad.out.Put(0, 32);
  Session run3;
  EXPECT_TRUE(run3.Decode(bad.Finish()).empty());
}

TEST(LzDecoder, AllZeroTablesStillEndCleanly) {
  LzWriter w;
  w.mainLen.assign(299, 0);
  w.distLen.assign(60, 0);
  w.lowLen.assign(17, 0);
  w.repLen.assign(28, 0);
  w.Header();
  // Every code is symbol 0 and takes 15 bits: 30 bytes give 16 zeros.
  for (int i = 0; i < 30; ++i) w.out.Byte(0x5A);
  std::vector<uint8_t> stream = w.out.bytes;
  Session run;
  std::vector<uint8_t> out = run.Decode(stream, false, 1000);
  EXPECT_FALSE(out.empty());
  for (uint8_t b : out) EXPECT_EQ(b, 0);
}

// A stream cut short decodes every symbol that starts in or just at the
// last valid byte, and no further: with 9-bit literals after a header of 2102
// bits, literal i is decoded when its first bit lies before 8 * (cut + 1).
// Those wholly inside the cut are right; the run ends as failed input.
TEST(LzDecoder, CutStreamDecodesUpToItsLastByte) {
  LzWriter w;
  w.Header();
  std::string text;
  for (int i = 0; i < 300; ++i) text += char('a' + (i * 7) % 26);
  w.Literals(text.c_str());
  w.EndOfFile();
  const std::vector<uint8_t> stream = w.Finish();
  const size_t header = 2102, code = 9;
  Session run;
  for (size_t cut = header / 8 + 1; (header + code * text.size()) / 8 > cut; ++cut) {
    std::vector<uint8_t> part(stream.begin(), stream.begin() + long(cut));
    std::vector<uint8_t> out = run.Decode(part);
    size_t started = (8 * (cut + 1) - header + code - 1) / code;
    size_t whole = (8 * cut - header) / code;
    ASSERT_EQ(out.size(), started) << cut;
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(whole)), text.substr(0, whole)) << cut;
    EXPECT_EQ(run.result, DecodeResult::InputFailed) << cut;
  }
}

// Damaged and truncated streams end decoding without touching memory
// outside the buffers (run under the address sanitizer to see it).
TEST(LzDecoder, MutatedStreamsEndCleanly) {
  LzWriter w;
  Reference ref;
  w.Header();
  RandomPrefix(w, ref, 3000, 7);
  for (int i = 0; i < 200; ++i) {
    w.NewMatch(3 + i % 250, 1 + (i * 977) % 2900);
    w.OldMatch(i % 4, 2 + i % 100);
    w.ShortMatch(1 + i % 200);
    w.RepeatLast();
    if (i % 50 == 0) w.NewBlock(), w.Header();
  }
  w.EndOfFile();
  std::vector<uint8_t> stream = w.Finish();
  std::mt19937 rng(8);
  Session run;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = stream;
    int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
    if (round % 3 == 0) damaged.resize(rng() % damaged.size());
    run.Decode(damaged, round % 5 == 4, 1 + rng() % 200000);
  }
  // Pure noise, including filter and PPM block markers.
  for (int round = 0; round < 100; ++round) {
    std::vector<uint8_t> noise(1 + rng() % 5000);
    for (uint8_t& b : noise) b = uint8_t(rng());
    run.Decode(noise, round % 2 == 1, 1 + rng() % 100000);
  }
  SUCCEED();
}

}  // namespace
