#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "lz_stream_builder.h"
#include "pack/filter_programs.h"
#include "pack/filter_transforms.h"
#include "pack/vm_assembler.h"
#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"
#include "unpack/filter_stage.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

using lztest::BitSink;
using lztest::LzWriter;

namespace {

// ---- The native standard filters on the filter memory ----

struct Machine {
  std::vector<uint8_t> mem = std::vector<uint8_t>(FilterMemoryAllocSize, 0);
  uint32_t regs[8] = {};
  void Block(const std::vector<uint8_t>& data) {
    std::memcpy(mem.data(), data.data(), data.size());
    regs[4] = uint32_t(data.size());
    FilterStore32(mem.data() + FilterGlobalAddress + GlobalBlockLength, regs[4]);
    FilterStore32(mem.data() + FilterGlobalAddress + GlobalOutputPos, 0);
  }
  std::vector<uint8_t> Output() const {
    uint32_t pos = FilterLoad32(mem.data() + FilterGlobalAddress + GlobalOutputPos);
    uint32_t size = FilterLoad32(mem.data() + FilterGlobalAddress + GlobalBlockLength);
    return std::vector<uint8_t>(mem.begin() + pos, mem.begin() + pos + size);
  }
  std::vector<uint8_t> Run(uint32_t kind, const std::vector<uint8_t>& data) {
    Block(data);
    RunStandardFilter(kind, mem.data(), regs);
    return Output();
  }
};

TEST(FilterMachineStandard, FixedExamples) {
  Machine m;
  EXPECT_EQ(m.Run(StandardE8, {0xE8, 0, 0, 0, 0, 0x90}),
            (std::vector<uint8_t>{0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90}));
  // Four bytes or fewer: nothing to do.
  EXPECT_EQ(m.Run(StandardE8, {0xE8, 0, 0, 0}), (std::vector<uint8_t>{0xE8, 0, 0, 0}));
  std::vector<uint8_t> bundle(21, 0x10);
  EXPECT_EQ(m.Run(StandardIa64, bundle), bundle);
  EXPECT_EQ(m.Run(StandardEscape, {0x61, 0x02, 0x41, 0x02, 0x02}),
            (std::vector<uint8_t>{0x61, 0x21, 0x02}));
  // Delta over two channels: the source holds channel 0's negated
  // differences, then channel 1's; the output interleaves them.
  m.regs[0] = 2;
  EXPECT_EQ(m.Run(StandardDelta, {0xFF, 0xFF, 0xFE, 0xFE}), (std::vector<uint8_t>{1, 2, 2, 4}));
}

// The archiver's transforms share their predictors with these filters, so a
// round trip cannot catch a slip in one: these outputs pin them.
TEST(FilterMachineStandard, PredictorsPinned) {
  Machine audio;
  std::vector<uint8_t> residuals;
  for (int i = 0; i < 40; i++) residuals.push_back(uint8_t((i * 37) ^ (i >> 2)));
  audio.regs[0] = 1;  // 40 samples: the weights adapt after the 1st and the 33rd
  EXPECT_EQ(audio.Run(StandardAudio, residuals),
            (std::vector<uint8_t>{0x00, 0xDB, 0x91, 0x22, 0x8D, 0xD5, 0xF6, 0xF4, 0xCA, 0x7B, 0x0B, 0x76, 0xB7, 0xD5,
                                  0xD0, 0xA8, 0x54, 0xE3, 0x45, 0x8A, 0xA9, 0x9D, 0x72, 0x1C, 0x9E, 0x03, 0x3F, 0x5E,
                                  0x53, 0x1D, 0xCC, 0x50, 0xA8, 0xF5, 0x11, 0x03, 0xC0, 0x69, 0xEF, 0x40}));

  Machine rgb;
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 18; i++) pixels.push_back(uint8_t(i * 29 + 3));
  rgb.regs[0] = 9;  // rows of three pixels
  EXPECT_EQ(rgb.Run(StandardRgb, pixels), (std::vector<uint8_t>{0x4C, 0x4F, 0xF0, 0x5E, 0x81, 0xA6, 0x36, 0x96, 0x22,
                                                                0xD4, 0x8E, 0xFD, 0x40, 0x71, 0x2A, 0x3B, 0x2F, 0xCB}));

  // Template 16 with a branch in slot 2: its target moves back by the
  // bundle's number in the file (0x456).
  Machine ia64;
  std::vector<uint8_t> bundle(22, 0);
  bundle[0] = 0x10;
  bundle[11] = 0x34;
  bundle[12] = 0x12;
  bundle[15] = 0x50;
  ia64.regs[6] = 0x4560;
  std::vector<uint8_t> moved = bundle;
  moved[12] = 0xB2;
  moved[13] = 0xBA;
  moved[14] = 0xFF;
  EXPECT_EQ(ia64.Run(StandardIa64, bundle), moved);

  // A stored 0x10 at offset 0x101 becomes 0x10 - 0x101; a negative operand
  // whose sum with its offset is positive gains 2^24.
  Machine x86;
  x86.regs[6] = 0x100;
  EXPECT_EQ(x86.Run(StandardE8E9, {0xE8, 0x10, 0, 0, 0, 0xE9, 0xF0, 0xFF, 0xFF, 0xFF, 0x90, 0x90}),
            (std::vector<uint8_t>{0xE8, 0x0F, 0xFF, 0xFF, 0xFF, 0xE9, 0xF0, 0xFF, 0xFF, 0x00, 0x90, 0x90}));
}

std::vector<uint8_t> SampleData(uint32_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(size);
  for (uint32_t i = 0; i < size; ++i) {
    // Smooth runs with calls, jumps and the escape byte sprinkled in.
    uint32_t r = rng() % 16;
    d[i] = r == 0 ? 0xE8 : r == 1 ? 0xE9 : r == 2 ? 2 : uint8_t(i / 7 + (rng() % 3));
  }
  return d;
}

TEST(FilterMachineStandard, InverseOfTheArchiverTransforms) {
  struct Case {
    StandardFilter kind;
    uint32_t r0, r1, offset, size;
  } cases[] = {
      {StandardFilter::E8, 0, 0, 0, 5000},    {StandardFilter::E8, 0, 0, 123456, 7001},
      {StandardFilter::E8E9, 0, 0, 77, 9000}, {StandardFilter::Ia64, 0, 0, 0x3000, 4096},
      {StandardFilter::Delta, 3, 0, 0, 3001}, {StandardFilter::Delta, 1, 0, 0, 100},
      {StandardFilter::Rgb, 3 * 40, 0, 0, 3 * 40 * 20}, {StandardFilter::Rgb, 3 * 17, 2, 0, 3 * 17 * 9},
      {StandardFilter::Audio, 2, 0, 0, 6000}, {StandardFilter::Audio, 1, 0, 0, 333},
      {StandardFilter::Escape, 0, 0, 0, 4000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> original = SampleData(c.size, c.size + uint32_t(c.kind));
    FilterTransformParams params;
    params.Kind = c.kind;
    params.R0 = c.r0;
    params.R1 = c.r1;
    params.FileOffset = c.offset;
    std::vector<uint8_t> block;
    ASSERT_TRUE(ForwardFilter(params, original.data(), c.size, block)) << int(c.kind);
    Machine m;
    m.regs[0] = c.r0;
    m.regs[1] = c.r1;
    m.regs[6] = c.offset;
    EXPECT_TRUE(m.Run(uint32_t(c.kind), block) == original) << int(c.kind) << " size " << c.size;
  }
}

TEST(FilterMachineStandard, HostileRegistersStayInsideMemory) {
  Machine m;
  std::vector<uint8_t> block = SampleData(5000, 9);
  for (uint32_t r0 : {0u, 1u, 2u, 0x7FFFFFF0u, 0x80000010u, 0xFFFFFFFFu}) {
    m.regs[0] = r0;
    m.regs[1] = r0;
    for (uint32_t kind = 1; kind <= 7; ++kind) m.Run(kind, block);
  }
  // Lengths at the limits leave the block alone.
  m.regs[0] = 1;
  m.Block(block);
  m.regs[4] = 0x3C000;
  RunStandardFilter(StandardE8, m.mem.data(), m.regs);
  EXPECT_EQ(0, std::memcmp(m.mem.data(), block.data(), block.size()));
}

// ---- Filter records in the bit stream ----

struct RecordSpec {
  bool number = false;  // bit 7
  bool reset = false;   // sends number 0
  uint32_t filterNumber = 0;
  uint32_t start = 0;
  bool plus258 = false;
  bool length = false;  // bit 5
  uint32_t blockLength = 0;
  std::vector<std::pair<int, uint32_t>> regs;  // bit 4
  std::vector<uint8_t> code;                   // new filters
  bool codeSize = true;
  uint32_t forcedCodeSize = 0;
  std::vector<uint8_t> global;  // bit 3
};

std::pair<uint32_t, std::vector<uint8_t>> BuildRecord(const RecordSpec& r) {
  uint32_t first = 0;
  BitSink body;
  if (r.number) {
    first |= 0x80;
    body.Number(r.reset ? 0 : r.filterNumber + 1);
  }
  if (r.plus258) first |= 0x40;
  body.Number(r.start);
  if (r.length) {
    first |= 0x20;
    body.Number(r.blockLength);
  }
  if (!r.regs.empty()) {
    first |= 0x10;
    uint32_t mask = 0;
    for (auto& reg : r.regs) mask |= 1u << reg.first;
    body.Put(mask, 7);
    for (int i = 0; i < 7; ++i)
      for (auto& reg : r.regs)
        if (reg.first == i) body.Number(reg.second);
  }
  if (!r.code.empty() || r.forcedCodeSize) {
    body.Number(r.forcedCodeSize ? r.forcedCodeSize : uint32_t(r.code.size()));
    for (uint8_t b : r.code) body.Byte(b);
  }
  if (!r.global.empty()) {
    first |= 0x08;
    body.Number(uint32_t(r.global.size()));
    for (uint8_t b : r.global) body.Byte(b);
  }
  return {first, body.bytes};
}

void Record(LzWriter& w, const RecordSpec& r) {
  auto [first, body] = BuildRecord(r);
  w.FilterRecord(first, body);
}

const std::vector<uint8_t>& Program(StandardFilter kind) { return StandardFilterProgram(kind); }

std::vector<uint8_t> Delta(const std::vector<uint8_t>& data, uint32_t channels) {
  std::vector<uint8_t> out(data.size());
  ForwardDelta(data.data(), uint32_t(data.size()), channels, out.data());
  return out;
}

using Session = lztest::DecoderSession;

void Literals(LzWriter& w, std::vector<uint8_t>& ref, const std::vector<uint8_t>& data,
              const std::vector<uint8_t>* expected = nullptr) {
  for (uint8_t b : data) w.Literal(b);
  const std::vector<uint8_t>& e = expected ? *expected : data;
  ref.insert(ref.end(), e.begin(), e.end());
}

TEST(FilterMachineRecords, DeltaBlockAndReuseOfLastLength) {
  std::vector<uint8_t> a = SampleData(600, 1), b = SampleData(600, 2);
  LzWriter w;
  std::vector<uint8_t> ref;
  w.Header();
  Literals(w, ref, {'x', 'y'});
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.blockLength = 600;
  r.regs = {{0, 2}};
  r.code = Program(StandardFilter::Delta);
  Record(w, r);
  Literals(w, ref, Delta(a, 2), &a);
  // Same filter, no length: reuses 600.
  RecordSpec again;
  again.regs = {{0, 2}};
  Record(w, again);
  Literals(w, ref, Delta(b, 2), &b);
  Literals(w, ref, {'e', 'n', 'd'});
  w.EndOfFile();
  Session s;
  EXPECT_TRUE(s.Decode(w.Finish()) == ref);
}

TEST(FilterMachineRecords, ChainedFiltersOnOneBlock) {
  std::vector<uint8_t> a = SampleData(1000, 3);
  LzWriter w;
  std::vector<uint8_t> ref;
  w.Header();
  RecordSpec first;
  first.number = true;
  first.length = true;
  first.blockLength = 1000;
  first.regs = {{0, 1}};
  first.code = Program(StandardFilter::Delta);
  Record(w, first);
  RecordSpec second;  // new filter 1 on the same block: E8 after delta
  second.number = true;
  second.filterNumber = 1;
  second.length = true;
  second.blockLength = 1000;
  second.code = Program(StandardFilter::E8);
  Record(w, second);
  // The archiver applies them in reverse: E8 forward first, then delta.
  std::vector<uint8_t> x86 = a;
  ForwardX86(x86.data(), 1000, 0, false);
  Literals(w, ref, Delta(x86, 1), &a);
  w.EndOfFile();
  Session s;
  EXPECT_TRUE(s.Decode(w.Finish()) == ref);
}

TEST(FilterMachineRecords, BlockWrappingTheWindowEnd) {
  LzWriter w;
  std::vector<uint8_t> ref;
  w.Header();
  Literals(w, ref, {'a'});
  while (ref.size() < WindowSize - 300) {
    w.NewMatch(258, 1);
    ref.insert(ref.end(), 258, 'a');
  }
  std::vector<uint8_t> a = SampleData(700, 4);
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.blockLength = 700;
  r.regs = {{0, 3}};
  r.code = Program(StandardFilter::Delta);
  Record(w, r);
  Literals(w, ref, Delta(a, 3), &a);
  Literals(w, ref, {'z'});
  w.EndOfFile();
  Session s;
  std::vector<uint8_t> out = s.Decode(w.Finish());
  ASSERT_EQ(out.size(), ref.size());
  EXPECT_TRUE(out == ref);
}

TEST(FilterMachineRecords, DeferredFilterWaitsForTheNextWindowTurn) {
  // At position 1000 nothing is flushed; a block starting 50 bytes into the
  // next window turn lies behind the unwritten data and is deferred once.
  LzWriter w;
  std::vector<uint8_t> ref;
  w.Header();
  Literals(w, ref, SampleData(1000, 5));
  std::vector<uint8_t> a = SampleData(400, 6);
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.blockLength = 400;
  r.start = WindowSize - 1000 + 50;
  r.regs = {{0, 1}};
  r.code = Program(StandardFilter::Delta);
  Record(w, r);
  while (ref.size() < WindowSize + 50 - 258) {
    w.NewMatch(258, 1000);
    for (int i = 0; i < 258; ++i) ref.push_back(ref[ref.size() - 1000]);
  }
  while (ref.size() < WindowSize + 50) {
    w.Literal('k');
    ref.push_back('k');
  }
  Literals(w, ref, Delta(a, 1), &a);
  Literals(w, ref, {'!'});
  w.EndOfFile();
  Session s;
  std::vector<uint8_t> out = s.Decode(w.Finish());
  ASSERT_EQ(out.size(), ref.size());
  EXPECT_TRUE(out == ref);
}

TEST(FilterMachineRecords, PendingFilterCarriesIntoNextSolidFile) {
  std::vector<uint8_t> a = SampleData(300, 7);
  LzWriter w;
  w.Header();
  w.Literals("first");
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.start = 10;  // five bytes into the next file
  r.blockLength = 300;
  r.regs = {{0, 2}};
  r.code = Program(StandardFilter::Delta);
  Record(w, r);
  w.Literals("12345");
  w.EndOfFile();
  Session s;
  EXPECT_EQ(s.Decode(w.Finish()), lztest::Bytes("first12345"));

  LzWriter next;
  next.SetCodes();
  next.Literals("abcde");
  std::vector<uint8_t> ref = lztest::Bytes("abcde");
  Literals(next, ref, Delta(a, 2), &a);
  next.EndOfFile();
  EXPECT_TRUE(s.Decode(next.Finish(), true) == ref);
}

TEST(FilterMachineRecords, FailingRecordsEndDecoding) {
  const std::vector<uint8_t>& delta = Program(StandardFilter::Delta);
  struct Case {
    const char* what;
    uint32_t first;
    uint32_t number, codeSize;
    bool withCode;
    uint32_t globalSize;
  } cases[] = {
      {"number beyond the definitions", 0x80, 4, 0, false, 0},
      {"code size 0", 0x80, 1, 0, false, 0},
      {"code size 65536", 0x80, 1, 0x10000, false, 0},
      {"global data of 65536 bytes", 0x88, 1, uint32_t(delta.size()), true, 0x10000},
  };
  for (const Case& c : cases) {
    BitSink body;
    body.Number(c.number);
    body.Number(0);  // block start
    if (c.number == 1) body.Number(c.codeSize);
    if (c.withCode)
      for (uint8_t b : delta) body.Byte(b);
    if (c.first & 0x08) body.Number(c.globalSize);
    LzWriter w;
    w.Header();
    w.Literals("before");
    w.FilterRecord(c.first, body.bytes);
    w.Literals("after");
    w.EndOfFile();
    Session s;
    EXPECT_EQ(s.Decode(w.Finish()), lztest::Bytes("before")) << c.what;
  }
}

TEST(FilterMachineRecords, ProgramsRunByTheInterpreter) {
  // Adds 1 to the block's first byte, then loops until the budget runs out:
  // the first use is cut short (the add stays), and the definition becomes a
  // lone return for every later use.
  VmAssembler as;
  as.OpB(VmOp::Add, VmAbs(0), VmImm(1));
  int loop = as.NewLabel();
  as.Bind(loop);
  as.Op(VmOp::Jump, as.Ref(loop));
  std::vector<uint8_t> text;
  ASSERT_TRUE(as.Assemble(text));

  LzWriter w;
  w.Header();
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.blockLength = 4;
  r.code = text;
  Record(w, r);
  w.Literals("abcd");
  RecordSpec again;
  Record(w, again);
  w.Literals("wxyz");
  w.EndOfFile();
  Session s;
  EXPECT_EQ(s.Decode(w.Finish()), lztest::Bytes("bbcdwxyz"));
}

TEST(FilterMachineRecords, FilterNumberZeroResetsDefinitions) {
  std::vector<uint8_t> a = SampleData(200, 8), b = SampleData(200, 9);
  LzWriter w;
  std::vector<uint8_t> ref;
  w.Header();
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.blockLength = 200;
  r.regs = {{0, 1}};
  r.code = Program(StandardFilter::Delta);
  Record(w, r);
  Literals(w, ref, Delta(a, 1));
  // Number 0 again: everything is discarded, the pending delta filter too
  // (its block is passed on as it stands), and filter 0 is defined anew,
  // here as the escape filter.
  std::vector<uint8_t> escaped;
  ForwardEscape(b.data(), 200, escaped);
  RecordSpec reset;
  reset.number = true;
  reset.reset = true;
  reset.length = true;
  reset.blockLength = uint32_t(escaped.size());
  reset.code = Program(StandardFilter::Escape);
  Record(w, reset);
  Literals(w, ref, escaped, &b);
  w.EndOfFile();
  Session s;
  EXPECT_TRUE(s.Decode(w.Finish()) == ref);
}

// ---- The filter stage on its own: a window, records and flushes ----

// Plays the decoder: puts bytes into a window, hands over records where it
// stands, and flushes as the decoder does (the stage's part, then the plain
// rest unless a block is still incomplete).
struct StageRun {
  std::vector<uint8_t> window = std::vector<uint8_t>(WindowSize, 0);
  MemoryUnpackIo io;
  WindowOutput out{io};
  FilterStage stage;
  uint32_t writePos = 0, flushedPos = 0;

  StageRun() { out.Size = 1u << 30; }
  void Put(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) window[writePos++ & WindowMask] = b;
    writePos &= WindowMask;
  }
  bool Add(const RecordSpec& r) {
    auto [first, body] = BuildRecord(r);
    return stage.AddRecord(first, body.data(), uint32_t(body.size()), writePos, flushedPos);
  }
  bool Flush() {
    uint32_t border = flushedPos;
    bool complete = stage.Flush(window.data(), border, writePos, out);
    if (complete) {
      out.WriteArea(window.data(), border, writePos);
      border = writePos;
    }
    flushedPos = border;
    return complete;
  }
};

RecordSpec NewFilter(StandardFilter kind, uint32_t length, std::vector<std::pair<int, uint32_t>> regs = {}) {
  RecordSpec r;
  r.number = true;
  r.length = true;
  r.blockLength = length;
  r.regs = std::move(regs);
  r.code = Program(kind);
  return r;
}

TEST(FilterStage, IncompleteBlockHoldsBackEverythingFromItsStart) {
  std::vector<uint8_t> a = SampleData(600, 11);
  StageRun run;
  run.Put(std::vector<uint8_t>(100, 'p'));
  ASSERT_TRUE(run.Add(NewFilter(StandardFilter::Delta, 600, {{0, 2}})));
  std::vector<uint8_t> packed = Delta(a, 2);
  run.Put(std::vector<uint8_t>(packed.begin(), packed.begin() + 300));
  EXPECT_FALSE(run.Flush());
  EXPECT_EQ(run.flushedPos, 100u);
  EXPECT_EQ(run.io.output, std::vector<uint8_t>(100, 'p'));

  run.Put(std::vector<uint8_t>(packed.begin() + 300, packed.end()));
  run.Put({'q', 'r'});
  EXPECT_TRUE(run.Flush());
  std::vector<uint8_t> expect(100, 'p');
  expect.insert(expect.end(), a.begin(), a.end());
  expect.push_back('q');
  expect.push_back('r');
  EXPECT_TRUE(run.io.output == expect);
  EXPECT_EQ(run.out.Written, expect.size());
  EXPECT_EQ(run.flushedPos, run.writePos);
}

TEST(FilterStage, FiltersSeeTheBytesWrittenBeforeTheirBlock) {
  // The x86 filter converts addresses by the block's offset in the file,
  // which it takes from the count of bytes already written.
  std::vector<uint8_t> code;
  while (code.size() < 2000) {
    uint32_t target = uint32_t(code.size()) * 37 + 0x2000;  // absolute, below 16 MB
    code.insert(code.end(), {0xE8, uint8_t(target), uint8_t(target >> 8), uint8_t(target >> 16), 0, 0x90});
  }
  code.resize(2000);
  for (uint32_t written : {0u, 1000u, 70000u}) {
    StageRun run;
    run.out.Written = written;
    std::vector<uint8_t> forward = code;
    ForwardX86(forward.data(), 2000, written + 5, false);
    run.Put({1, 2, 3, 4, 5});
    ASSERT_TRUE(run.Add(NewFilter(StandardFilter::E8, 2000)));
    run.Put(forward);
    EXPECT_TRUE(run.Flush());
    ASSERT_EQ(run.io.output.size(), 2005u);
    EXPECT_TRUE(std::vector<uint8_t>(run.io.output.begin() + 5, run.io.output.end()) == code) << written;
  }
}

TEST(FilterStage, ResetForgetsDefinitions) {
  RecordSpec reuse;  // filter 0 again, no program text
  for (bool reset : {false, true}) {
    StageRun run;
    ASSERT_TRUE(run.Add(NewFilter(StandardFilter::Delta, 10, {{0, 1}})));
    if (reset) run.stage.Reset();
    EXPECT_EQ(run.Add(reuse), !reset) << reset;
  }
}

TEST(FilterStage, PendingQueueIsBounded) {
  StageRun run;
  RecordSpec first = NewFilter(StandardFilter::Delta, 1, {{0, 1}});
  first.start = 1000;  // never reached: each record stays pending
  ASSERT_TRUE(run.Add(first));
  RecordSpec again;
  again.start = 1000;
  for (int i = 1; i < 8192; ++i) ASSERT_TRUE(run.Add(again)) << i;
  EXPECT_FALSE(run.Add(again));
}

}  // namespace
