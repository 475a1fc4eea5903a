/*
 * Tests the PPM side: the heap allocator's layout and free lists, block-header parsing, and round
 * trips from PpmEncoder through PpmModel. MemoryInput feeds a stream to the model through
 * PpmInput's refill callback, and DecodeAll plays the decoder on top of DecodeByte, turning escape
 * sequences into matches, filter records, new blocks or end of file. VariedData gives seeded input
 * whose statistics keep shifting, so models grow and small heaps restart. The last test reads
 * packed entries out of sample archives and checks the CRC-32 of what the model produces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "pack/ppm_encoder.h"
#include "unpack/ppm_allocator.h"
#include "unpack/ppm_model.h"

namespace {

// PpmInput over an in-memory stream, refilled the way the decoder refills its
// bit-reader buffer.
class MemoryInput {
 public:
  // The PpmInput fields point back into this object, so it must not move while the model reads;
  // the buffer is filled once before any decode.
  explicit MemoryInput(const std::vector<uint8_t>& data) : data_(data) {
    input.buffer = buffer_;
    input.bytePos = &bytePos_;
    input.owner = this;
    input.refill = &MemoryInput::Refill;
    Refill(this);
  }
  // Keeps the unread bytes, slides them to the front once more than 16384 have been consumed, then
  // tops the 32768-byte buffer up by a multiple of 16 bytes. Example: with bytePos 20000 and
  // readTop 32768, 12768 bytes move down and up to 20000 new ones follow. It returns false only
  // when the reader is already past the loaded bytes.
  static bool Refill(void* owner) {
    auto* self = static_cast<MemoryInput*>(owner);
    int32_t kept = self->readTop_ - self->bytePos_;
    if (kept < 0) return false;
    if (self->bytePos_ > 16384) {
      if (kept > 0) std::memmove(self->buffer_, self->buffer_ + self->bytePos_, size_t(kept));
      self->bytePos_ = 0;
      self->readTop_ = kept;
    }
    size_t want = size_t(32768 - self->readTop_) & ~size_t(15);
    size_t left = self->data_.size() - self->fed_;
    size_t n = want < left ? want : left;
    std::memcpy(self->buffer_ + self->readTop_, self->data_.data() + self->fed_, n);
    self->fed_ += n;
    self->readTop_ += int32_t(n);
    return true;
  }
  // Bytes of the stream consumed so far.
  size_t Consumed() const { return fed_ - size_t(readTop_ - bytePos_); }
  // True once the model has read past every byte loaded, which ends DecodeAll's loop.
  bool Overrun() const { return bytePos_ > readTop_; }

  PpmInput input;

 private:
  const std::vector<uint8_t>& data_;
  uint8_t buffer_[32768] = {};
  int32_t bytePos_ = 0;
  int32_t readTop_ = 0;
  size_t fed_ = 0;
};

// What DecodeAll saw: the output bytes, each filter record with its flags byte first, the number
// of accepted block headers, the observed model restarts and whether the end-of-file command came.
struct Decoded {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> filters;
  int blocks = 0;
  int restarts = 0;
  bool endOfFile = false;
};

// The decoder's PPM step, reduced to what the model has to deliver: literals,
// escapes, matches and filter records, and a new block after a switch.
Decoded DecodeAll(PpmModel& model, const std::vector<uint8_t>& stream, size_t limit) {
  Decoded out;
  MemoryInput in(stream);
  // The escape starts at 2, and each block header may replace it.
  uint32_t escape = 2;
  if (!model.StartPpmBlock(in.input, escape)) return out;
  out.blocks = 1;
  uint32_t lastText = model.Model().Heap.TextPos;
  // The limit stops damaged streams that would go on producing output; the overrun check stops
  // reads past the stream's end.
  while (out.bytes.size() < limit && !in.Overrun()) {
    int c = model.DecodeByte(in.input);
    uint32_t text = model.Model().Heap.TextPos;
    // A restart shows as the text position falling by more than one between symbols, e.g. from
    // 50000 back to 100; a drop of exactly one is not counted.
    if (text + 1 < lastText) out.restarts++;
    lastText = text;
    if (c < 0) break;
    if (uint32_t(c) != escape) {
      out.bytes.push_back(uint8_t(c));
      continue;
    }
    // After an escape, the next symbol picks the command: 0 new block, 2 end of file, 3 filter
    // record, 4 long match, 5 repeat of the last byte, and any other value stands for the escape
    // byte itself as a literal.
    int n = model.DecodeByte(in.input);
    if (n < 0 || n == 2) {
      out.endOfFile = n == 2;
      break;
    }
    if (n == 0) {
      // The next block header; only PPM blocks occur in these streams.
      if (!model.StartPpmBlock(in.input, escape)) break;
      out.blocks++;
    } else if (n == 4 || n == 5) {
      uint32_t length, distance;
      if (n == 4) {
        int b[4];
        for (int& v : b) v = model.DecodeByte(in.input);
        if (b[0] < 0 || b[1] < 0 || b[2] < 0 || b[3] < 0) break;
        // Example: bytes 0x00, 0x0F, 0x9E, 0xFF give distance 3998 + 2 = 4000 and length 255 + 32
        // = 287, the longest this form holds.
        length = uint32_t(b[3]) + 32;
        distance = uint32_t(b[0] * 65536 + b[1] * 256 + b[2]) + 2;
      } else {
        int l = model.DecodeByte(in.input);
        if (l < 0) break;
        // The sent byte is the length minus 4, so EncodeMatch(10, 1) sends 6.
        length = uint32_t(l) + 4;
        distance = 1;
      }
      // A distance reaching before the start of the output ends decoding instead of indexing
      // outside the vector.
      if (distance > out.bytes.size()) break;
      for (uint32_t i = 0; i < length; i++) out.bytes.push_back(out.bytes[out.bytes.size() - distance]);
    } else if (n == 3) {
      int f = model.DecodeByte(in.input);
      if (f < 0) break;
      // The low three bits give the body size: 0 to 5 mean 1 to 6 bytes, 6 means a following byte
      // plus 7, and 7 a 16-bit big-endian size. Example: a 100-byte body has low bits 6 and sends
      // 93.
      uint32_t count = uint32_t(f & 7) + 1;
      if (count == 7) count = uint32_t(model.DecodeByte(in.input)) + 7;
      else if (count == 8) {
        int hi = model.DecodeByte(in.input);
        int lo = model.DecodeByte(in.input);
        count = uint32_t(hi * 256 + lo);
      }
      std::vector<uint8_t> record(1, uint8_t(f));
      // Body reads are not checked, so a failed read stores 0xFF.
      for (uint32_t i = 0; i < count; i++) record.push_back(uint8_t(model.DecodeByte(in.input)));
      out.filters.push_back(record);
    } else {
      out.bytes.push_back(uint8_t(c));
    }
  }
  return out;
}

// Text-like data with changing statistics: words, numbers, some binary runs.
std::vector<uint8_t> VariedData(size_t size, uint32_t seed) {
  std::vector<uint8_t> out;
  out.reserve(size);
  // A 32-bit xorshift generator seeded from `seed`; the same seed always yields the same data.
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* const words[] = {"the ", "model ", "context ", "escape ", "range ",
                                      "symbol ", "of ", "and ", "heap ", "unit ",
                                      "frequency ", "order ", "\n", ", ", ". "};
  while (out.size() < size) {
    uint32_t r = next();
    // One in eight picks each of binary noise, a number and a made-up word; the other five in
    // eight take a listed word chosen by higher bits of the same value.
    switch (r % 8) {
      case 0: {  // binary noise
        for (int i = int(next() % 64); i > 0; i--) out.push_back(uint8_t(next()));
        break;
      }
      case 1: {  // a number
        std::string n = std::to_string(next() % 100000) + " ";
        out.insert(out.end(), n.begin(), n.end());
        break;
      }
      case 2: {  // a made-up word: grows the model
        for (int i = 3 + int(next() % 8); i > 0; i--) out.push_back(uint8_t('a' + next() % 26));
        out.push_back(' ');
        break;
      }
      default: {
        const char* w = words[(r >> 8) % (sizeof(words) / sizeof(words[0]))];
        out.insert(out.end(), w, w + std::strlen(w));
      }
    }
  }
  // The last piece may overshoot, so the output is cut to exactly `size`.
  out.resize(size);
  return out;
}

}  // namespace

TEST(PpmAllocatorTest, OneMegabyteLayoutAndTables) {
  PpmAllocator heap;
  // StartHeap(1) gives a heap of 1 << 20 bytes. After InitHeap, text and units share the border
  // 131128, and the gap runs from there to 1048576, i.e. 1048576 - 131128 = 917448 bytes.
  ASSERT_TRUE(heap.StartHeap(1));
  heap.InitHeap();
  EXPECT_EQ(heap.HeapTop, 1048572u);
  EXPECT_EQ(heap.UnitsBase, 131128u);
  EXPECT_EQ(heap.TextLimit, 131128u);
  EXPECT_EQ(heap.GapHigh - heap.GapLow, 917448u);
  EXPECT_EQ(heap.GapHigh, 1048576u);
  const struct { uint32_t units; int index; } cases[] = {
      {1, 0}, {4, 3}, {5, 4}, {6, 4}, {7, 5}, {13, 8}, {128, 37}};
  // Requests round up to size classes: 5 and 6 units share index 4, and index 37 is the 128-unit
  // class.
  for (const auto& c : cases) EXPECT_EQ(heap.IndexOfUnits[c.units - 1], c.index) << c.units;
  EXPECT_EQ(heap.UnitsOfIndex[11], 24);
  EXPECT_EQ(heap.UnitsOfIndex[12], 28);
  EXPECT_EQ(heap.UnitsOfIndex[37], 128);
  // TakeUnits(5) takes 6 units from the gap.
  uint32_t low = heap.GapLow;
  // A unit is 12 bytes: the 5-unit request takes a 6-unit block, so GapLow moves by 72.
  EXPECT_EQ(heap.TakeUnits(5), low);
  EXPECT_EQ(heap.GapLow, low + 72);
  uint32_t ctx = heap.TakeContextUnit();
  // Context units come from the top of the gap, one 12-byte unit below 1048576.
  EXPECT_EQ(ctx, 1048576u - 12);
}

TEST(PpmAllocatorTest, SpareBytesAboveUnitsAreaNeverAFreeBlock) {
  const struct { uint32_t mb, spare; } cases[] = {{1, 8}, {2, 4}, {3, 12}};
  for (const auto& c : cases) {
    PpmAllocator heap;
    ASSERT_TRUE(heap.StartHeap(c.mb));
    // Every byte from HeapSize up to HeapTop + 12 must read zero. Example for 1 MB: 1048572 + 12 -
    // 1048576 = 8 spare bytes.
    EXPECT_EQ(heap.HeapTop + 12 - heap.HeapSize, c.spare) << c.mb;
    for (uint32_t i = 0; i < c.spare; i++) EXPECT_EQ(heap.Base[heap.HeapSize + i], 0) << c.mb;
  }
}

TEST(PpmAllocatorTest, SplitRestPushesRemainders) {
  PpmAllocator heap;
  ASSERT_TRUE(heap.StartHeap(1));
  heap.InitHeap();
  uint32_t p = heap.TakeUnits(128);
  // The 104-unit remainder is exactly the size of class 31, so it lands on that list and every
  // other list stays empty.
  heap.SplitRest(p, 37, 11);  // keep 24 of 128
  EXPECT_EQ(heap.FreeLists[31], p + 24 * 12);
  EXPECT_EQ(heap.UnitsOfIndex[31], 104);
  for (int i = 0; i < 38; i++) {
    if (i == 31) continue;
    EXPECT_EQ(heap.FreeLists[i], 0u) << i;
  }

  heap.InitHeap();
  p = heap.TakeUnits(28);
  // The 7-unit remainder is pushed as a 6-unit block to list 4 and a 1-unit block to list 0.
  heap.SplitRest(p, 12, 10);  // keep 21 of 28
  EXPECT_EQ(heap.FreeLists[4], p + 21 * 12);       // 6 units
  EXPECT_EQ(heap.FreeLists[0], p + 27 * 12);       // 1 unit
}

TEST(PpmAllocatorTest, MergesAdjacentFreeBlocks) {
  PpmAllocator heap;
  ASSERT_TRUE(heap.StartHeap(1));
  heap.InitHeap();
  // Two adjacent blocks of 100 units each, given back as 100 units (list 24
  // holds 100) and merged into 200 = 128 + 72.
  uint32_t a = heap.TakeUnits(100);
  uint32_t b = heap.TakeUnits(100);
  ASSERT_EQ(heap.UnitsOfIndex[heap.IndexOfUnits[99]], 100);
  ASSERT_EQ(b, a + 1200);
  heap.TakeUnits(1);  // keeps the gap from touching b
  heap.ReleaseBlock(a, 100);
  heap.ReleaseBlock(b, 100);
  heap.MergeFreeBlocks();
  // The merged block starts at a, and the 72-unit rest begins 128 × 12 = 1536 bytes later.
  EXPECT_EQ(heap.FreeLists[37], a);
  EXPECT_EQ(heap.FreeLists[23], a + 128 * 12);
  EXPECT_EQ(heap.UnitsOfIndex[23], 72);
  // List 24, where both halves were released, must be empty after the merge.
  EXPECT_EQ(heap.FreeLists[heap.IndexOfUnits[99]], 0u);
}

TEST(PpmAllocatorTest, GrowAndShrinkFollowTheIndexSteps) {
  PpmAllocator heap;
  ASSERT_TRUE(heap.StartHeap(1));
  heap.InitHeap();
  uint32_t p = heap.TakeUnits(1);
  uint32_t q = heap.GrowBlock(p, 1);  // 1 -> 2 units: moves
  EXPECT_EQ(q, p + 12);
  // The block left behind by the move goes to list 0; growing q next releases q to list 1.
  EXPECT_EQ(heap.FreeLists[0], p);
  uint32_t q3 = heap.GrowBlock(q, 2);  // 2 -> 3 units moves again
  EXPECT_EQ(q3, q + 24);
  EXPECT_EQ(heap.FreeLists[1], q);
  uint32_t r = heap.TakeUnits(5);      // 6 units
  // r already got 6 units for its 5-unit request, so growing to 6 needs no move.
  EXPECT_EQ(heap.GrowBlock(r, 5), r);  // 5 -> 6 units: room in place
  // Shrinking to 2 units takes the free 2-unit block and frees the 6.
  EXPECT_EQ(heap.ShrinkBlock(r, 6, 2), q);
  EXPECT_EQ(heap.FreeLists[4], r);
  // With no free 2-unit block left, the array stays and its tail is split off.
  uint32_t t = heap.TakeUnits(6);
  // TakeUnits(6) reuses r from list 4 before touching the gap.
  EXPECT_EQ(t, r);
  EXPECT_EQ(heap.ShrinkBlock(t, 6, 2), t);
  EXPECT_EQ(heap.FreeLists[3], t + 24);  // the 4 units behind
}

TEST(PpmModelTest, BlockParameters) {
  uint8_t zeros[4] = {0, 0, 0, 0};
  auto stream = [&](std::initializer_list<uint8_t> head) {
    std::vector<uint8_t> s(head);
    s.insert(s.end(), zeros, zeros + 4);
    return s;
  };
  {
    PpmModel model;
    // A header whose flags byte is only 0x80 is refused.
    std::vector<uint8_t> s = stream({0x80});
    MemoryInput in(s);
    uint32_t escape = 2;
    EXPECT_FALSE(model.StartPpmBlock(in.input, escape));
  }
  {
    PpmModel model;
    std::vector<uint8_t> s = stream({0xA1, 0x00});
    MemoryInput in(s);
    uint32_t escape = 2;
    ASSERT_TRUE(model.StartPpmBlock(in.input, escape));
    // Order 1 is refused even after a good block, and the failed header leaves the model without a
    // heap, so DecodeByte then returns -1.
    std::vector<uint8_t> s2 = stream({0xA0, 0x00});  // order 1
    MemoryInput in2(s2);
    EXPECT_FALSE(model.StartPpmBlock(in2.input, escape));
    EXPECT_EQ(model.Model().Heap.HeapSize, 0u);
    EXPECT_EQ(model.DecodeByte(in2.input), -1);
  }
  // Each of these headers has a second byte of 0, which gives a 1 MB heap and keeps escape 2. All
  // six bytes, the two header bytes and the four zeros, must be consumed.
  const struct { uint8_t flags; int order; } orders[] = {
      {0xA1, 2}, {0xAF, 16}, {0xB0, 19}, {0xBF, 64}};
  for (const auto& c : orders) {
    PpmModel model;
    std::vector<uint8_t> s = stream({c.flags, 0x00});
    MemoryInput in(s);
    uint32_t escape = 2;
    ASSERT_TRUE(model.StartPpmBlock(in.input, escape)) << int(c.flags);
    EXPECT_EQ(model.Model().ModelOrder, c.order);
    EXPECT_EQ(model.Model().Heap.HeapSize, 1u << 20);
    EXPECT_EQ(escape, 2u);
    EXPECT_EQ(in.Consumed(), 6u);
  }
  {
    PpmModel model;
    std::vector<uint8_t> s = stream({0xE5, 0x02, 0x7F});  // escape 0x7F, 3 MB
    MemoryInput in(s);
    uint32_t escape = 2;
    ASSERT_TRUE(model.StartPpmBlock(in.input, escape));
    EXPECT_EQ(escape, 0x7Fu);
    EXPECT_EQ(model.Model().Heap.HeapSize, 3u << 20);
    EXPECT_EQ(model.Model().ModelOrder, 6);
    // The root holds all 256 symbols with frequency 1 and escape 1.
    const PpmContextModel& m = model.Model();
    EXPECT_EQ(m.StateCount(m.CurrentContext), 256u);
    EXPECT_EQ(m.FreqSum(m.CurrentContext), 257u);
  }
}

TEST(PpmModelTest, RoundTripsAtSeveralOrdersAndSizes) {
  const struct { int order; int mb; size_t size; } cases[] = {
      {2, 1, 300000}, {6, 4, 600000}, {16, 2, 400000}, {64, 8, 400000}};
  for (const auto& c : cases) {
    std::vector<uint8_t> data = VariedData(c.size, uint32_t(c.order));
    std::vector<uint8_t> stream;
    PpmEncoder encoder;
    // StartBlock takes the stream, whether to start a new model, the order and the heap size in
    // MB. The limit is one past the data size, so the loop reaches the end-of-file command instead
    // of stopping at the byte limit.
    ASSERT_TRUE(encoder.StartBlock(stream, true, c.order, c.mb));
    for (uint8_t b : data) encoder.EncodeLiteral(b);
    encoder.EncodeEndOfFile();
    ASSERT_TRUE(encoder.FinishBlock());
    EXPECT_LT(stream.size(), data.size());
    PpmModel model;
    Decoded d = DecodeAll(model, stream, data.size() + 1);
    EXPECT_TRUE(d.endOfFile) << c.order;
    EXPECT_TRUE(d.bytes == data) << "order " << c.order;
  }
}

TEST(PpmModelTest, SmallHeapRestartsManyTimes) {
  // 2 MiB of varied input through a 1 MB heap must force at least five restarts.
  std::vector<uint8_t> data = VariedData(2 << 20, 7);
  std::vector<uint8_t> stream;
  PpmEncoder encoder;
  ASSERT_TRUE(encoder.StartBlock(stream, true, 16, 1));
  for (uint8_t b : data) encoder.EncodeLiteral(b);
  encoder.EncodeEndOfFile();
  ASSERT_TRUE(encoder.FinishBlock());
  PpmModel model;
  Decoded d = DecodeAll(model, stream, data.size() + 1);
  EXPECT_TRUE(d.endOfFile);
  EXPECT_TRUE(d.bytes == data);
  EXPECT_GE(d.restarts, 5) << d.restarts;
}

// Runs of many symbols end at their limit, after the stop symbol (which they
// do not store) or once the input passed the border, and the next run goes on
// where the last one ended: every way of cutting the stream into runs yields
// the symbols that single-byte decoding yields.
TEST(PpmModelTest, RunsEndAtTheirLimitsAndContinueExactly) {
  std::vector<uint8_t> data = VariedData(400000, 11);
  std::vector<uint8_t> stream;
  PpmEncoder encoder;
  ASSERT_TRUE(encoder.StartBlock(stream, true, 8, 1));  // a small heap: restarts too
  for (uint8_t b : data) encoder.EncodeLiteral(b);
  encoder.EncodeEndOfFile();
  ASSERT_TRUE(encoder.FinishBlock());

  // A run of symbols is complete when its last two are the escape and 2, the end-of-file command.
  auto ended = [](const std::vector<uint8_t>& s, uint32_t escape) {
    return s.size() >= 2 && s[s.size() - 2] == escape && s.back() == 2;
  };
  std::vector<uint8_t> reference;
  {
    PpmModel model;
    MemoryInput in(stream);
    uint32_t escape = 2;
    ASSERT_TRUE(model.StartPpmBlock(in.input, escape));
    // Single-byte decoding yields every symbol raw, escapes and command codes included, up to the
    // end-of-file pair; twice the data size is only a guard.
    while (!ended(reference, escape) && reference.size() < 2 * data.size()) {
      int c = model.DecodeByte(in.input);
      ASSERT_GE(c, 0);
      reference.push_back(uint8_t(c));
    }
  }
  ASSERT_GT(reference.size(), data.size());

  const struct { uint32_t max; int32_t border; } cuts[] = {
      {1, INT32_MAX}, {7, INT32_MAX}, {1 << 20, INT32_MAX}, {1 << 20, 100}, {4096, 20000}};
  for (const auto& cut : cuts) {
    PpmModel model;
    MemoryInput in(stream);
    uint32_t escape = 2;
    ASSERT_TRUE(model.StartPpmBlock(in.input, escape));
    std::vector<uint8_t> symbols, run(cut.max);
    int stops = 0;
    while (!ended(symbols, escape) && symbols.size() < reference.size()) {
      PpmRunEnd end = PpmRunEnd::Damaged;
      uint32_t n = model.DecodeRun(in.input, run.data(), cut.max, escape, cut.border, end);
      ASSERT_LE(n, cut.max);
      symbols.insert(symbols.end(), run.begin(), run.begin() + n);
      ASSERT_NE(end, PpmRunEnd::Damaged) << cut.max;
      // A Stop run consumed the escape without storing it, so it is appended here to match the
      // reference. Any other end needs the limit reached or the read position past the border.
      if (end == PpmRunEnd::Stop) {
        symbols.push_back(uint8_t(escape));
        stops++;
      } else {
        ASSERT_TRUE(n == cut.max || *in.input.bytePos > cut.border) << cut.max;
      }
    }
    EXPECT_GT(stops, 0);
    EXPECT_TRUE(symbols == reference) << "max " << cut.max << " border " << cut.border;
  }
}

TEST(PpmModelTest, CommandsAndContinuedBlocks) {
  std::vector<uint8_t> data = VariedData(20000, 3);
  std::vector<uint8_t> expected;
  std::vector<uint8_t> stream;
  PpmEncoder encoder;
  ASSERT_TRUE(encoder.StartBlock(stream, true, 6, 1));
  // Literals including the escape character 2 itself.
  for (size_t i = 0; i < 5000; i++) {
    encoder.EncodeLiteral(data[i]);
    expected.push_back(data[i]);
  }
  for (int i = 0; i < 3; i++) {
    encoder.EncodeLiteral(2);
    expected.push_back(2);
  }
  ASSERT_TRUE(encoder.EncodeMatch(10, 1));   // escape, 5
  ASSERT_TRUE(encoder.EncodeMatch(287, 4000));  // escape, 4
  ASSERT_TRUE(encoder.EncodeMatch(32, 2));
  // Length 31 at distance 100 fits neither form, nor does 260 at distance 1. Rejected matches add
  // nothing to the expected output.
  EXPECT_FALSE(encoder.EncodeMatch(31, 100));
  EXPECT_FALSE(encoder.EncodeMatch(260, 1));
  // Copying byte by byte reproduces overlapping matches such as length 10 at distance 1.
  for (uint32_t len : {10u, 287u, 32u}) {
    uint32_t dist = len == 10 ? 1 : len == 287 ? 4000 : 2;
    for (uint32_t i = 0; i < len; i++) expected.push_back(expected[expected.size() - dist]);
  }
  std::vector<uint8_t> body(300);
  for (size_t i = 0; i < body.size(); i++) body[i] = uint8_t(i * 7);
  // Body sizes 3, 100 and 300 use each of the three size forms. The encoder sets the low three
  // bits of the flags byte to 2, 6 and 7, as the checks below expect.
  ASSERT_TRUE(encoder.EncodeFilterRecord(0x80, body.data(), 3));
  ASSERT_TRUE(encoder.EncodeFilterRecord(0x40, body.data(), 100));
  ASSERT_TRUE(encoder.EncodeFilterRecord(0x20, body.data(), 300));
  // The switch writes escape and 0, which DecodeAll reads as a new block header. The next
  // StartBlock keeps the model and sets 'e' as the escape.
  encoder.EncodeSwitchToLz();
  ASSERT_TRUE(encoder.FinishBlock());
  // The next block continues the model with a new escape character.
  ASSERT_TRUE(encoder.StartBlock(stream, false, 0, 0, 'e'));
  for (size_t i = 5000; i < data.size(); i++) {
    encoder.EncodeLiteral(data[i]);
    expected.push_back(data[i]);
  }
  encoder.EncodeEndOfFile();
  ASSERT_TRUE(encoder.FinishBlock());

  PpmModel model;
  Decoded d = DecodeAll(model, stream, expected.size() + 1);
  EXPECT_TRUE(d.endOfFile);
  EXPECT_EQ(d.blocks, 2);
  EXPECT_TRUE(d.bytes == expected);
  ASSERT_EQ(d.filters.size(), 3u);
  EXPECT_EQ(d.filters[0].size(), 4u);
  EXPECT_EQ(d.filters[0][0], 0x80 | 2);
  EXPECT_EQ(d.filters[1].size(), 101u);
  EXPECT_EQ(d.filters[1][0], 0x40 | 6);
  EXPECT_EQ(d.filters[2].size(), 301u);
  EXPECT_EQ(d.filters[2][0], 0x20 | 7);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), d.filters[2].begin() + 1));
}

TEST(PpmModelTest, EncoderNeedsAModelToContinue) {
  std::vector<uint8_t> stream;
  PpmEncoder encoder;
  // Each call is refused and nothing is written: continuing without a model, orders 1 and 17, and
  // a 0 MB heap.
  EXPECT_FALSE(encoder.StartBlock(stream, false, 0, 0));
  EXPECT_FALSE(encoder.StartBlock(stream, true, 1, 1));
  EXPECT_FALSE(encoder.StartBlock(stream, true, 17, 1));
  EXPECT_FALSE(encoder.StartBlock(stream, true, 6, 0));
  EXPECT_TRUE(stream.empty());
}

TEST(PpmModelTest, DamagedStreamsNeverCrash) {
  std::vector<uint8_t> data = VariedData(60000, 11);
  for (int order : {4, 16, 64}) {
    std::vector<uint8_t> stream;
    PpmEncoder encoder;
    ASSERT_TRUE(encoder.StartBlock(stream, true, order, 1));
    for (uint8_t b : data) encoder.EncodeLiteral(b);
    encoder.EncodeEndOfFile();
    ASSERT_TRUE(encoder.FinishBlock());
    uint32_t x = 12345u + uint32_t(order);
    for (int trial = 0; trial < 40; trial++) {
      std::vector<uint8_t> bad = stream;
      for (int k = 0; k < 1 + trial % 4; k++) {
        x = x * 1103515245u + 12345u;
        // Flips start at byte 2, so the first two header bytes stay intact and the block still
        // starts; every fifth trial also halves the stream.
        size_t pos = 2 + (x >> 8) % (bad.size() - 2);
        bad[pos] ^= uint8_t(1u << ((x >> 4) & 7));
      }
      if (trial % 5 == 4) bad.resize(bad.size() / 2);
      PpmModel model;
      Decoded d = DecodeAll(model, bad, data.size() * 2);
      // One command can push the output past the limit; the longest match, 287 bytes, fits in the
      // 300 bytes of slack.
      EXPECT_LE(d.bytes.size(), data.size() * 2 + 300);
    }
  }
}

namespace {

struct PackedEntry {
  std::string name;
  uint32_t unpackedSize;
  uint32_t crc;
  std::vector<uint8_t> data;
};

// Packed data of the entries of an archive written by another program; just
// enough of the block format to reach it.
std::vector<PackedEntry> ReadEntries(const std::string& path) {
  // Reads the whole file, finds the 7-byte marker, then walks headers with the kind at offset 2,
  // 16-bit flags at 3 and the header length at 5. Entry headers carry the packed and unpacked
  // sizes, the CRC, the name length, and the name 8 bytes later when flag 0x100 is set. Other
  // headers with flag 0x8000 carry a packed size to skip. Kind 0x7B or a length below 7 ends the
  // walk; a missing file or marker gives an empty list.
  std::vector<PackedEntry> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::vector<uint8_t> d;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) d.insert(d.end(), chunk, chunk + n);
  std::fclose(f);
  // Fields are little-endian.
  auto u16 = [&](size_t i) { return uint32_t(d[i] | d[i + 1] << 8); };
  auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
  static const uint8_t marker[7] = {'Q', 'e', 'l', '!', 0x1A, 0x07, 0x00};
  size_t i = std::search(d.begin(), d.end(), marker, marker + 7) - d.begin();
  if (i >= d.size()) return out;
  for (i += 7; i + 7 <= d.size();) {
    uint32_t kind = d[i + 2], flags = u16(i + 3), length = u16(i + 5);
    if (kind == 0x7B || length < 7) break;
    uint32_t packed = 0;
    if (kind == 0x74 || kind == 0x7A) {
      packed = u32(i + 7);
      PackedEntry e;
      e.unpackedSize = u32(i + 11);
      e.crc = u32(i + 16);
      size_t nameAt = i + ((flags & 0x100) ? 40 : 32);
      e.name.assign(reinterpret_cast<const char*>(&d[nameAt]), u16(i + 26));
      // Data is kept only when the byte at offset 25 is not 0x30 and the packed bytes fit in the
      // file; entries left without data are dropped.
      if (d[i + 25] != 0x30 && i + length + packed <= d.size())
        e.data.assign(d.begin() + long(i + length), d.begin() + long(i + length + packed));
      if (!e.data.empty()) out.push_back(e);
    } else if (flags & 0x8000) {
      packed = u32(i + 7);
    }
    i += length + packed;
  }
  return out;
}

}  // namespace

// Streams from an independent writer: the model must reproduce them byte for
// byte, including restarts of small heaps and orders up to 64.
TEST(PpmModelTest, DecodesStreamsOfAnotherWriter) {
  const std::string dir = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/conformance/";
  int checked = 0;
  for (const char* archive : {"ppm_orders.exe", "ppm_basic.exe", "mixed_lz_ppm.exe"}) {
    for (const PackedEntry& e : ReadEntries(dir + archive)) {
      // Only entries whose first byte has 0x80 set are decoded.
      if (!(e.data[0] & 0x80)) continue;  // begins with an LZ block
      PpmModel model;
      Decoded d = DecodeAll(model, e.data, e.unpackedSize);
      // DecodeAll handles only PPM blocks, so an entry that stops short without end-of-file is
      // skipped.
      if (d.bytes.size() < e.unpackedSize && !d.endOfFile) continue;  // went on as LZ
      ASSERT_EQ(d.bytes.size(), e.unpackedSize) << archive << " " << e.name;
      // Standard CRC-32: start from all ones and invert the result.
      uint32_t crc = ~Crc32Update(0xFFFFFFFFu, d.bytes.data(), d.bytes.size());
      EXPECT_EQ(crc, e.crc) << archive << " " << e.name;
      checked++;
    }
  }
  // Missing fixtures skip the test instead of failing it; once any entry was checked, at least
  // four are required.
  if (checked == 0) GTEST_SKIP() << "no samples";
  EXPECT_GE(checked, 4);
}
