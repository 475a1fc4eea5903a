#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lz_stream_builder.h"
#include "pack/filter_programs.h"
#include "pack/filter_transforms.h"
#include "pack/ppm_encoder.h"
#include "unpack/decoder.h"

using lztest::BitSink;
using lztest::LzWriter;
using lztest::Reference;

namespace {

// The range decoder reads ahead of the symbols it decodes.
struct Session : lztest::DecoderSession {
  Session() { padding = 8; }
};

void Literals(PpmEncoder& e, Reference& ref, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = uint8_t("abcab\x02xyz"[rng() % 9]);
    e.EncodeLiteral(b);
    ref.data.push_back(b);
  }
}

TEST(LzPpmStep, LiteralsEscapeAndMatches) {
  std::vector<uint8_t> out;
  PpmEncoder e;
  ASSERT_TRUE(e.StartBlock(out, true, 6, 1));
  Reference ref;
  Literals(e, ref, 500, 1);  // includes the escape character 2 itself
  ASSERT_TRUE(e.EncodeMatch(4, 1));
  ref.Copy(4, 1);
  ASSERT_TRUE(e.EncodeMatch(259, 1));
  ref.Copy(259, 1);
  ASSERT_TRUE(e.EncodeMatch(32, 77));
  ref.Copy(32, 77);
  ASSERT_TRUE(e.EncodeMatch(287, 400));
  ref.Copy(287, 400);
  Literals(e, ref, 50, 2);
  e.EncodeEndOfFile();
  ASSERT_TRUE(e.FinishBlock());
  Session s;
  EXPECT_TRUE(s.Decode(out) == ref.data);
}

TEST(LzPpmStep, SwitchesBetweenPpmAndLzBlocks) {
  std::vector<uint8_t> out;
  PpmEncoder e;
  ASSERT_TRUE(e.StartBlock(out, true, 4, 1, 7));  // escape character 7
  Reference ref;
  Literals(e, ref, 100, 3);
  e.EncodeLiteral(7);
  ref.data.push_back(7);
  e.EncodeSwitchToLz();
  ASSERT_TRUE(e.FinishBlock());

  LzWriter w;
  w.Header();
  w.Literals("lz part");
  for (char c : std::string("lz part")) ref.data.push_back(uint8_t(c));
  w.NewMatch(10, 50);
  ref.Copy(10, 50);
  w.NewBlock();
  w.out.Align();
  out.insert(out.end(), w.out.bytes.begin(), w.out.bytes.end());

  // The model continues; the range coder restarts.
  ASSERT_TRUE(e.StartBlock(out, false, 0, 0));
  Literals(e, ref, 100, 4);
  e.EncodeEndOfFile();
  ASSERT_TRUE(e.FinishBlock());
  Session s;
  EXPECT_TRUE(s.Decode(out) == ref.data);

  // The next solid file starts with a block header and keeps the model and
  // the escape character.
  std::vector<uint8_t> next;
  ASSERT_TRUE(e.StartBlock(next, false, 0, 0));
  Reference ref2;
  Literals(e, ref2, 100, 5);
  e.EncodeLiteral(7);
  ref2.data.push_back(7);
  e.EncodeEndOfFile();
  ASSERT_TRUE(e.FinishBlock());
  EXPECT_TRUE(s.Decode(next, true) == ref2.data);
}

TEST(LzPpmStep, FilterRecordInPpmForm) {
  std::vector<uint8_t> a(800);
  for (size_t i = 0; i < a.size(); ++i) a[i] = uint8_t(i * 3 + (i % 5));
  std::vector<uint8_t> delta(a.size());
  ForwardDelta(a.data(), uint32_t(a.size()), 1, delta.data());

  BitSink body;
  body.Number(1);  // filter 0, new
  body.Number(0);  // starts here
  body.Number(uint32_t(a.size()));
  body.Put(1, 7);  // R0 follows
  body.Number(1);
  const std::vector<uint8_t>& code = StandardFilterProgram(StandardFilter::Delta);
  body.Number(uint32_t(code.size()));
  for (uint8_t b : code) body.Byte(b);

  std::vector<uint8_t> out;
  PpmEncoder e;
  ASSERT_TRUE(e.StartBlock(out, true, 6, 1));
  Reference ref;
  Literals(e, ref, 20, 6);
  ASSERT_TRUE(e.EncodeFilterRecord(0x80 | 0x20 | 0x10, body.bytes.data(), body.bytes.size()));
  for (uint8_t b : delta) e.EncodeLiteral(b);
  ref.data.insert(ref.data.end(), a.begin(), a.end());
  e.EncodeEndOfFile();
  ASSERT_TRUE(e.FinishBlock());
  Session s;
  EXPECT_TRUE(s.Decode(out) == ref.data);
}

TEST(LzPpmStep, LongMatchesNeverOverrunUnwrittenBytes) {
  // 287-byte matches exceed the main loop's flush margin; several window
  // turns of them must still come out intact.
  std::vector<uint8_t> out;
  PpmEncoder e;
  ASSERT_TRUE(e.StartBlock(out, true, 2, 1));
  Reference ref;
  Literals(e, ref, 3000, 7);
  for (int i = 0; i < 40000; ++i) {
    uint32_t d = 1000 + uint32_t(i * 13) % 1500;
    ASSERT_TRUE(e.EncodeMatch(287, d));
    ref.Copy(287, d);
    if (i % 5 == 0) {
      e.EncodeLiteral(uint8_t(i));
      ref.data.push_back(uint8_t(i) == 2 ? 2 : uint8_t(i));
    }
  }
  e.EncodeEndOfFile();
  ASSERT_TRUE(e.FinishBlock());
  Session s;
  std::vector<uint8_t> decoded = s.Decode(out);
  ASSERT_EQ(decoded.size(), ref.data.size());
  EXPECT_TRUE(decoded == ref.data);
}

TEST(LzPpmStep, LongMatchWithLessRoomThanItsLength) {
  // 280 bytes free is above the main loop's flush margin, but a 287-byte
  // match would run over the first unwritten bytes: it flushes first.
  std::vector<uint8_t> out;
  PpmEncoder e;
  ASSERT_TRUE(e.StartBlock(out, true, 2, 1));
  Reference ref;
  e.EncodeLiteral('a');
  ref.data.push_back('a');
  while (ref.data.size() + 259 <= WindowSize - 280) {
    ASSERT_TRUE(e.EncodeMatch(259, 1));
    ref.Copy(259, 1);
  }
  uint32_t rest = uint32_t(WindowSize - 280 - ref.data.size());
  ASSERT_GE(rest, 4u);
  ASSERT_TRUE(e.EncodeMatch(rest, 1));
  ref.Copy(rest, 1);
  ASSERT_TRUE(e.EncodeMatch(287, 2));
  ref.Copy(287, 2);
  for (char c : std::string("end")) {
    e.EncodeLiteral(uint8_t(c));
    ref.data.push_back(uint8_t(c));
  }
  e.EncodeEndOfFile();
  ASSERT_TRUE(e.FinishBlock());
  Session s;
  std::vector<uint8_t> decoded = s.Decode(out);
  ASSERT_EQ(decoded.size(), ref.data.size());
  EXPECT_TRUE(decoded == ref.data);
}

TEST(LzPpmStep, BlockWithoutModelOrWithOrderOneWritesNothing) {
  Session s;
  // Flags 0x80: continue a model that does not exist.
  EXPECT_TRUE(s.Decode({0x80, 0, 0, 0, 0, 0, 0}).empty());
  // Flags 0xA0 with memory byte 0: order 1 ends decoding.
  EXPECT_TRUE(s.Decode({0xA0, 0x00, 0, 0, 0, 0, 0}).empty());
}

}  // namespace
