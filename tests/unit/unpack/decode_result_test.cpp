// What Decode says about why it stopped: the end mark, damage, input that
// ran out or failed, or output past the file's size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lz_stream_builder.h"
#include "pack/ppm_encoder.h"
#include "unpack/decoder.h"

using lztest::BitSink;
using lztest::LzWriter;

namespace {

using Bytes = std::vector<uint8_t>;

// Five literals and the end mark, so a destSize of 5 fits it exactly.
Bytes LzHello() {
  LzWriter w;
  w.Header();
  w.Literals("hello");
  w.EndOfFile();
  return w.Finish();
}

// 200 PPM literals (about 150 bytes packed) and the end mark, with 8 zero
// bytes behind, as the other PPM tests give the decoder.
Bytes PpmText() {
  Bytes out;
  PpmEncoder e;
  e.StartBlock(out, true, 6, 1);
  uint32_t x = 1;
  for (int i = 0; i < 200; ++i) {
    // A fixed seed makes the stream the same on every run; letters come from bits 16 and up,
    // modulo 26.
    x = x * 1103515245 + 12345;
    e.EncodeLiteral(uint8_t('a' + (x >> 16) % 26));
  }
  e.EncodeEndOfFile();
  e.FinishBlock();
  // These 8 zero bytes are the padding the decoder is given behind the PPM data.
  out.resize(out.size() + 8, 0);
  return out;
}

Bytes Cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

TEST(DecodeResult, SaysWhyDecodingStopped) {
  struct Case {
    const char* what;
    std::function<Bytes()> stream;
    uint64_t destSize;
    DecodeResult expect;
    uint32_t version = 29;
  };
  // The version field defaults to 29; a case ending in 36 or 20 overrides it, and the "more than
  // the size" cases set destSize below the five or 200 bytes that the stream holds.
  const Case cases[] = {
      {"lz end mark", LzHello, 5, DecodeResult::Finished},
      {"lz end mark, version 36", LzHello, 5, DecodeResult::Finished, 36},
      {"unknown version", LzHello, 5, DecodeResult::DamagedData, 20},
      {"lz end mark after more than the size", LzHello, 3, DecodeResult::OutputLimit},
      {"lz cut inside its tables", [] { return Cut(LzHello(), 20); }, 5, DecodeResult::InputFailed},
      {"lz without its end mark",
       [] {
         // No end mark and no Finish: the raw bytes run out, and the size of 1 << 30 leaves the
         // input as the only limit.
         LzWriter w;
         w.Header();
         w.Literals("hello");
         return w.out.bytes;
       },
       1u << 30, DecodeResult::InputFailed},
      {"lz tables that repeat a length before the first",
       [] {
         // Hand-made tables: two zero bits, twenty 4-bit lengths of 5, then the repeat symbol with
         // no earlier length to repeat.
         BitSink b;
         b.Put(0, 2);
         for (int i = 0; i < 20; ++i) b.Put(5, 4);
         b.Put(16, 5);  // every code-length symbol has 5 bits: 16 is "repeat"
         b.Put(0, 32);
         b.Put(0, 32);
         return b.bytes;
       },
       5, DecodeResult::DamagedData},
      {"lz filter record naming an unknown filter",
       [] {
         // The record names a filter number that no earlier record defined.
         BitSink body;
         body.Number(5);
         LzWriter w;
         w.Header();
         w.Literals("ab");
         w.FilterRecord(0x80, body.bytes);
         w.EndOfFile();
         return w.Finish();
       },
       2, DecodeResult::DamagedData},
      {"lz matches past the window while the size is small",
       [] {
         LzWriter w;
         w.Header();
         w.Literal('a');
         // 20000 matches of 258 bytes come to over five million bytes, so the 1000-byte size stops
         // decoding long before the input ends.
         for (int i = 0; i < 20000; ++i) w.NewMatch(258, 1);
         w.EndOfFile();
         return w.Finish();
       },
       1000, DecodeResult::OutputLimit},
      {"ppm end mark", PpmText, 200, DecodeResult::Finished},
      {"ppm end mark after more than the size", PpmText, 10, DecodeResult::OutputLimit},
      {"ppm cut short", [] { return Cut(PpmText(), 60); }, 200, DecodeResult::InputFailed},
      {"ppm block continuing no model", [] { return Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0}; }, 10,
       DecodeResult::DamagedData},
      {"ppm block of order one", [] { return Bytes{0xA0, 0, 0, 0, 0, 0, 0, 0, 0}; }, 10,
       DecodeResult::DamagedData},
  };
  // Ensures the cut to 60 bytes really removes part of the packed PPM data.
  ASSERT_GT(PpmText().size(), 100u);
  for (const Case& c : cases) {
    lztest::DecoderSession s;
    s.Decode(c.stream(), false, c.destSize, c.version);
    EXPECT_EQ(int(s.result), int(c.expect)) << c.what;
    // The output is capped at destSize even when the stream holds more.
    EXPECT_LE(s.io.output.size(), c.destSize) << c.what;
  }
}

TEST(DecodeResult, FailedReadIsInputFailure) {
  lztest::DecoderSession s;
  // Every read fails, so decoding stops at once with nothing written.
  s.io.failReads = true;
  s.Decode(LzHello(), false, 5);
  EXPECT_EQ(int(s.result), int(DecodeResult::InputFailed));
  EXPECT_TRUE(s.io.output.empty());
}

TEST(DecodeResult, EachFileOfASolidRunEndsOnItsOwnMark) {
  LzWriter w;
  w.Header();
  w.Literals("first");
  w.EndOfFile();
  Bytes first = w.Finish();
  LzWriter next;
  // SetCodes stands in place of Header here; the stream is decoded with true at the second Decode,
  // carrying on the state that session s kept from the first file.
  next.SetCodes();
  next.Literals("second");
  next.EndOfFile();
  lztest::DecoderSession s;
  EXPECT_EQ(s.Decode(first, false, 5), lztest::Bytes("first"));
  EXPECT_EQ(int(s.result), int(DecodeResult::Finished));
  EXPECT_EQ(s.Decode(next.Finish(), true, 6), lztest::Bytes("second"));
  EXPECT_EQ(int(s.result), int(DecodeResult::Finished));
}

}  // namespace
