#include "pack/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/filter_transforms.h"
#include "pack/lz_encoder.h"
#include "pack/lz_filter_records.h"
#include "pack/match_finder.h"
#include "pack/ppm_encoder.h"

using namespace lz;

namespace {

ParseParams ParamsForLevel(int level) {
  ParseParams p;
  switch (level) {
    case 1: p.chainLength = 4; p.niceLength = 32; p.lazy = 0; break;
    case 2: p.chainLength = 8; p.niceLength = 64; p.goodLength = 8; p.lazyLimit = 16; break;
    case 3: p.chainLength = 24; p.niceLength = 128; p.goodLength = 16; p.lazyLimit = 64; break;
    case 4: p.chainLength = 96; p.niceLength = 257; p.goodLength = 32; p.lazyLimit = 128; break;
    default: p.chainLength = 48; p.niceLength = 128; p.optimal = true; break;
  }
  return p;
}

// Input is parsed and coded in pieces of this size so that token memory
// stays bounded for large files.
constexpr uint32_t kSegment = 1u << 20;
// Longest x86 block per record; shorter than the filter's limit so that the
// blocks of a large executable stay a few per window.
constexpr uint32_t kX86Block = 0x30000;
// Sample from which the PPM-or-LZ choice is made at the higher levels.
constexpr size_t kPpmSample = 128 * 1024;

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Executables for x86 and x86-64: PE images (EXE, DLL) and ELF files.
bool LooksLikeX86Executable(const uint8_t* data, size_t size) {
  if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
    uint32_t pe = Load32(data + 0x3C);
    if (pe <= size - 6 && std::memcmp(data + pe, "PE\0\0", 4) == 0) {
      uint32_t machine = data[pe + 4] | (uint32_t(data[pe + 5]) << 8);
      return machine == 0x14C || machine == 0x8664;
    }
    return false;
  }
  if (size >= 20 && std::memcmp(data, "\x7F" "ELF", 4) == 0) {
    uint32_t machine = data[18] | (uint32_t(data[19]) << 8);
    return machine == 3 || machine == 62;
  }
  return false;
}

double Entropy(const uint32_t* counts, size_t total) {
  double bits = 0;
  for (int i = 0; i < 256; ++i)
    if (counts[i]) {
      double p = double(counts[i]) / double(total);
      bits -= double(counts[i]) * std::log2(p);
    }
  return bits;
}

// Channel count of a delta filter that pays, or 0: the byte differences at
// some record width must be far more predictable than the bytes themselves.
uint32_t DeltaChannels(const uint8_t* data, size_t size) {
  if (size < 65536) return 0;
  const size_t n = std::min<size_t>(size, 65536);
  const uint8_t* s = data + (size - n) / 2;
  uint32_t raw[256] = {0};
  for (size_t i = 0; i < n; ++i) ++raw[s[i]];
  double rawBits = Entropy(raw, n);
  if (rawBits < 5.0 * n) return 0;  // text and sparse data do well without it
  uint32_t bestChannels = 0;
  double best = rawBits * 0.8;
  for (uint32_t channels : {1u, 2u, 3u, 4u, 6u, 8u}) {
    uint32_t counts[256] = {0};
    for (size_t i = channels; i < n; ++i) ++counts[uint8_t(s[i] - s[i - channels])];
    double bits = Entropy(counts, n - channels);
    if (bits < best) {
      best = bits;
      bestChannels = channels;
    }
  }
  return bestChannels;
}

// Mostly printable bytes: where PPM may beat LZ.
bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size < 256) return false;
  const size_t n = std::min<size_t>(size, 65536);
  size_t printable = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if ((c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 0xA0) ++printable;
  }
  return printable * 100 >= n * 95;
}

// A stretch of the file to be filtered, in the file's own offsets.
struct FilterBlock {
  StandardFilter kind;
  uint32_t start;
  uint32_t length;
  uint32_t regs[2];
  int regCount;
};

// A filter record due at a window position.
struct PendingRecord {
  uint32_t pos;          // window position of the filtered block
  uint32_t length;       // block length in the window
  StandardFilter kind;
  uint32_t regs[2];
  int regCount;
};

}  // namespace

class CompressorState {
 public:
  LzEncoder lz;
  MatchFinder finder;
  FilterRecordBuilder filters;
  PpmEncoder ppm;
  PpmEncoder trialPpm;  // kept so that its model memory is reused
  bool ppmFresh = true;  // the next PPM block must rebuild the model
  // The decoder's window as a flat buffer: earlier files of a solid stream,
  // then the current file as the decoder's window holds it (before filters).
  std::vector<uint8_t> window;
  std::vector<LzToken> tokens;
  std::vector<std::vector<uint8_t>> records;
  std::vector<PendingRecord> pending;
  size_t nextRecord = 0;
  bool started = false;
  bool endedInPpm = false;

  void EncodeLz(uint32_t start, uint32_t end, uint32_t minPos, const ParseParams& params,
                BitWriter& bits);
  bool EncodePpm(uint32_t start, uint32_t end, uint32_t minPos, bool last,
                 const CompressOptions& options, BitWriter& bits);
};

void CompressorState::EncodeLz(uint32_t start, uint32_t end, uint32_t minPos,
                               const ParseParams& params, BitWriter& bits) {
  const uint32_t limit = static_cast<uint32_t>(window.size());
  for (uint32_t seg = start; seg < end;) {
    const uint32_t segEnd = seg + std::min(kSegment, end - seg);
    tokens.clear();
    records.clear();
    LzHistory history = lz.History();
    if (params.optimal) {
      LzPrices prices;
      prices.FromLengths(lz.Lengths());
      finder.ParseOptimal(window.data(), seg, segEnd, minPos, limit, params, prices, history,
                          tokens);
    } else {
      finder.Parse(window.data(), seg, segEnd, minPos, limit, params, history, tokens);
    }
    if (nextRecord < pending.size() && pending[nextRecord].pos < segEnd) {
      // Each record goes just before the token that produces its block's
      // first byte, pointing forward to it.
      std::vector<LzToken> merged;
      merged.reserve(tokens.size() + 16);
      uint32_t p = seg;
      for (const LzToken& t : tokens) {
        const uint32_t len = t.length == 0 ? 1 : t.length;
        while (nextRecord < pending.size() && pending[nextRecord].pos < p + len) {
          const PendingRecord& r = pending[nextRecord++];
          records.push_back(filters.Build(r.kind, r.pos - p, r.length, r.regs, r.regCount));
          merged.push_back({LzToken::kRecord, static_cast<uint32_t>(records.size() - 1)});
        }
        merged.push_back(t);
        p += len;
      }
      tokens.swap(merged);
    }
    lz.WriteTokens(tokens.data(), tokens.size(), records, bits);
    seg = segEnd;
  }
}

bool CompressorState::EncodePpm(uint32_t start, uint32_t end, uint32_t minPos, bool last,
                                const CompressOptions& options, BitWriter& bits) {
  std::vector<uint8_t>& out = bits.Output();
  lz.EndBlockForNewHeader(bits);
  bits.AlignToByte();
  // Everything the block changes, to undo it if the model cannot code it.
  const size_t savedSize = out.size();
  const FilterRecordBuilder savedFilters = filters;
  const size_t savedNext = nextRecord;
  auto undo = [&]() {
    out.resize(savedSize);
    filters = savedFilters;
    nextRecord = savedNext;
    ppmFresh = true;
    return false;
  };
  const bool reset = ppmFresh || !ppm.HasModel();
  if (!ppm.StartBlock(out, reset, options.ppmOrder, options.ppmMemoryMb)) return undo();
  uint32_t p = start;
  while (p < end) {
    while (nextRecord < pending.size() && pending[nextRecord].pos == p) {
      const PendingRecord& r = pending[nextRecord++];
      std::vector<uint8_t> rec = filters.Build(r.kind, 0, r.length, r.regs, r.regCount);
      const size_t head = (rec[0] & 7) == 7 ? 3 : (rec[0] & 7) == 6 ? 2 : 1;
      if (!ppm.EncodeFilterRecord(rec[0], rec.data() + head, rec.size() - head)) return undo();
    }
    uint32_t stop = end;
    if (nextRecord < pending.size() && pending[nextRecord].pos < stop) stop = pending[nextRecord].pos;
    // Long runs of one byte go as matches: cheaper and much faster.
    if (p > minPos) {
      const uint8_t b = window[p - 1];
      uint32_t run = 0;
      const uint32_t most = std::min<uint32_t>(259, stop - p);
      while (run < most && window[p + run] == b) ++run;
      if (run >= 32 && ppm.EncodeMatch(run, 1)) {
        p += run;
        continue;
      }
    }
    ppm.EncodeLiteral(window[p]);
    ++p;
  }
  if (last)
    ppm.EncodeEndOfFile();
  else
    ppm.EncodeSwitchToLz();
  if (!ppm.FinishBlock()) return undo();
  ppmFresh = false;
  endedInPpm = last;
  lz.SetStreamMode(LzEncoder::Mode::kExpectHeader);
  finder.Insert(window.data(), start, end, static_cast<uint32_t>(window.size()));
  return true;
}

Compressor::Compressor(const CompressOptions& options)
    : options_(options), state_(new CompressorState) {
  if (options_.level < 1) options_.level = 1;
  if (options_.level > 5) options_.level = 5;
}

Compressor::~Compressor() = default;

namespace {

std::vector<FilterBlock> PlanFilters(const CompressOptions& options, const uint8_t* data,
                                     size_t size) {
  std::vector<FilterBlock> blocks;
  if (size == 0) return blocks;
  StandardFilter kind;
  uint32_t regs[2] = {0, 0};
  int regCount = 0;
  uint32_t blockSize = MaxDataFilterBlock;
  if (options.forceFilter >= 1 && options.forceFilter <= 7) {
    kind = static_cast<StandardFilter>(options.forceFilter);
    uint32_t param = options.forceFilterParam;
    switch (kind) {
      case StandardFilter::E8:
      case StandardFilter::E8E9:
      case StandardFilter::Ia64:
        blockSize = kX86Block;
        break;
      case StandardFilter::Delta:
      case StandardFilter::Audio:
        regs[0] = param ? param : (kind == StandardFilter::Delta ? 4 : 2);
        regCount = 1;
        break;
      case StandardFilter::Rgb:
        regs[0] = param ? param : 3 * 64;
        regs[1] = 0;
        regCount = 2;
        blockSize = MaxDataFilterBlock / regs[0] * regs[0];
        break;
      case StandardFilter::Escape:
        blockSize = MaxDataFilterBlock / 2;  // every byte may double
        break;
    }
  } else if (options.filters && LooksLikeX86Executable(data, size)) {
    kind = StandardFilter::E8E9;
    blockSize = kX86Block;
  } else if (options.filters && options.level >= 2) {
    uint32_t channels = DeltaChannels(data, size);
    if (channels == 0) return blocks;
    kind = StandardFilter::Delta;
    regs[0] = channels;
    regCount = 1;
  } else {
    return blocks;
  }
  for (size_t start = 0; start < size; start += blockSize) {
    uint32_t length = static_cast<uint32_t>(std::min<size_t>(blockSize, size - start));
    // Tiny tails do not pay for a record (and x86 filters skip them anyway).
    if (length < 64 && options.forceFilter == 0) break;
    blocks.push_back({kind, static_cast<uint32_t>(start), length, {regs[0], regs[1]}, regCount});
  }
  return blocks;
}

}  // namespace

bool Compressor::CompressFile(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  CompressorState& s = *state_;
  // Window positions are 32-bit.
  if (size > 0xE0000000u) return false;
  const bool solid = options_.solid && s.started;
  s.started = true;
  if (!solid) {
    s.lz.ResetNonSolid();
    // Stale chain entries only cost a look, so clearing the tables is worth
    // it only after enough data to pay for it.
    if (s.window.size() > (1u << 20)) s.finder.Reset();
    s.window.clear();
    s.filters.Reset();
    s.ppm.ResetEscape();
    s.ppmFresh = true;
  } else if (s.window.size() > 2 * size_t(kWindowSize)) {
    // Keep at least one window of history; dropping whole windows keeps the
    // finder's cyclic links where they are.
    size_t drop = (s.window.size() - kWindowSize) / kWindowSize * kWindowSize;
    s.window.erase(s.window.begin(), s.window.begin() + drop);
    s.finder.Rebase(static_cast<uint32_t>(drop));
  }
  s.lz.StartFile();
  s.endedInPpm = false;
  // A solid stream may reach a whole window back in later files.
  s.finder.Reserve(options_.solid ? kWindowSize : static_cast<uint32_t>(std::min<size_t>(size, kWindowSize)));

  // The window receives the file as the decoder produces it before its
  // filters run: filtered blocks in their transformed form.
  const uint32_t fileStart = static_cast<uint32_t>(s.window.size());
  s.pending.clear();
  s.nextRecord = 0;
  {
    std::vector<FilterBlock> plan = PlanFilters(options_, data, size);
    size_t done = 0;
    std::vector<uint8_t> block;
    for (const FilterBlock& f : plan) {
      s.window.insert(s.window.end(), data + done, data + f.start);
      FilterTransformParams params;
      params.kind = f.kind;
      params.r0 = f.regs[0];
      params.r1 = f.regs[1];
      params.fileOffset = f.start;
      if (!ForwardFilter(params, data + f.start, f.length, block)) {
        done = f.start;
        continue;  // left as it is
      }
      s.pending.push_back({static_cast<uint32_t>(s.window.size()),
                           static_cast<uint32_t>(block.size()), f.kind,
                           {f.regs[0], f.regs[1]}, f.regCount});
      s.window.insert(s.window.end(), block.begin(), block.end());
      done = f.start + f.length;
    }
    s.window.insert(s.window.end(), data + done, data + size);
  }
  const uint32_t fileEnd = static_cast<uint32_t>(s.window.size());
  const uint32_t minPos = solid ? 0 : fileStart;

  // Which stretches go to PPM.
  bool usePpm = options_.ppm;
  if (!usePpm && options_.level >= 4 && options_.testSwitchEvery == 0 &&
      LooksLikeText(data, size)) {
    // Trial on a sample with throwaway coders.
    size_t n = std::min(size, kPpmSample);
    CompressOptions lzOnly = options_;
    lzOnly.level = 3;
    lzOnly.solid = false;
    lzOnly.filters = false;
    lzOnly.forceFilter = 0;
    std::vector<uint8_t> lzOut, ppmOut;
    Compressor(lzOnly).CompressFile(data, n, lzOut);
    PpmEncoder& trial = s.trialPpm;
    if (trial.StartBlock(ppmOut, true, options_.ppmOrder, options_.ppmMemoryMb)) {
      for (size_t i = 0; i < n; ++i) trial.EncodeLiteral(data[i]);
      trial.EncodeEndOfFile();
      usePpm = trial.FinishBlock() && ppmOut.size() < lzOut.size() * 97 / 100;
    }
  }

  BitWriter bits(out);
  const ParseParams params = ParamsForLevel(options_.level);
  const uint32_t every = options_.testSwitchEvery;
  uint32_t pos = fileStart;
  bool ppmTurn = usePpm;
  while (pos < fileEnd) {
    uint32_t end = fileEnd;
    if (every) end = std::min<uint64_t>(fileEnd, uint64_t(pos) + every);
    if (!ppmTurn || !s.EncodePpm(pos, end, minPos, end == fileEnd, options_, bits))
      s.EncodeLz(pos, end, minPos, params, bits);
    pos = end;
    if (every) ppmTurn = !ppmTurn;
  }
  if (!s.endedInPpm) s.lz.EndFile(bits, options_.solid);
  return true;
}
