#include "pack/compressor.h"

#include <algorithm>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/filter_planner.h"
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
    case 4:
      p.optimal = true;
      p.tree = true;
      p.chainLength = 16;
      p.niceLength = 128;
      break;
    default:
      p.optimal = true;
      p.tree = true;
      // Matches are followed to their full length: long repeats are where
      // solid installers win most.
      p.chainLength = 48;
      p.niceLength = kMaxMatch;
      p.passes = 2;
      p.stretch = 32768;
      break;
  }
  return p;
}

// Input is parsed and coded in pieces of this size so that the memory for
// tokens and gathered matches stays bounded for large files.
constexpr uint32_t kSegment = 1u << 18;

// A PPM block must save this share of what LZ takes for the same bytes (in
// per cent): PPM decodes several times slower, and a few per cent of size
// are not worth that to the people who run the installer.
constexpr uint32_t kPpmMinSavingPercent = 10;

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
  bool ppmFresh = true;  // the next PPM block must rebuild the model
  // The decoder's window as a flat buffer: earlier files (of a solid stream,
  // or just earlier, out of reach), then the current file as the decoder's
  // window holds it (before filters).
  std::vector<uint8_t> window;
  std::vector<LzToken> tokens;
  std::vector<LzToken> retry;
  std::vector<std::vector<uint8_t>> records;
  std::vector<PendingRecord> pending;
  size_t nextRecord = 0;
  bool started = false;
  bool endedInPpm = false;

  // Whether the filtered form of a block packs smaller than the plain one,
  // tried with a fast compressor of its own over the block alone.
  bool FilterPays(const uint8_t* plain, const std::vector<uint8_t>& filtered, uint32_t length);
  std::unique_ptr<Compressor> probe;
  std::vector<uint8_t> probeOut;

  void ParseSegment(uint32_t seg, uint32_t segEnd, uint32_t minPos, const ParseParams& params);
  void EncodeLz(uint32_t start, uint32_t end, uint32_t minPos, const ParseParams& params,
                BitWriter& bits);
  // A PPM block over [start, end). With a budget, gives up (false) once the
  // output passes that many bytes. `inserted`: the match finder has seen
  // these bytes already.
  bool EncodePpm(uint32_t start, uint32_t end, uint32_t minPos, bool last,
                 const CompressOptions& options, BitWriter& bits, size_t budget, bool inserted);
};

bool CompressorState::FilterPays(const uint8_t* plain, const std::vector<uint8_t>& filtered,
                                 uint32_t length) {
  if (!probe) {
    CompressOptions options;
    options.level = 2;
    options.filters = false;
    probe.reset(new Compressor(options));
  }
  probeOut.clear();
  probe->CompressFile(plain, length, probeOut);
  const size_t plainBytes = probeOut.size();
  probeOut.clear();
  probe->CompressFile(filtered.data(), filtered.size(), probeOut);
  return probeOut.size() < plainBytes;
}

void CompressorState::ParseSegment(uint32_t seg, uint32_t segEnd, uint32_t minPos,
                                   const ParseParams& params) {
  const uint32_t limit = static_cast<uint32_t>(window.size());
  tokens.clear();
  if (!params.optimal) {
    LzHistory history = lz.History();
    finder.Parse(window.data(), seg, segEnd, minPos, limit, params, history, tokens);
    return;
  }
  finder.Gather(window.data(), seg, segEnd, minPos, limit, params);
  LzPrices prices;
  prices.FromLengths(lz.Lengths());
  LzHistory history = lz.History();
  finder.ParseGathered(window.data(), params, prices, history, tokens);
  // Each further pass is priced by the tables the one before would get.
  uint64_t bits = lz.EstimateBlockBits(tokens.data(), tokens.size(), {});
  for (int pass = 1; pass < params.passes; ++pass) {
    uint8_t lengths[kTableLengths];
    lz.BlockLengths(tokens.data(), tokens.size(), lengths);
    prices.FromLengths(lengths);
    retry.clear();
    history = lz.History();
    finder.ParseGathered(window.data(), params, prices, history, retry);
    const uint64_t retryBits = lz.EstimateBlockBits(retry.data(), retry.size(), {});
    if (retryBits >= bits) break;
    tokens.swap(retry);
    bits = retryBits;
  }
  // Plain lazy matching over the same matches as a second opinion: fixed
  // prices and one distance history per position can still lead the
  // cheapest path astray.
  retry.clear();
  history = lz.History();
  finder.ParseLazyGathered(window.data(), params, history, retry);
  if (lz.EstimateBlockBits(retry.data(), retry.size(), {}) < bits) tokens.swap(retry);
}

void CompressorState::EncodeLz(uint32_t start, uint32_t end, uint32_t minPos,
                               const ParseParams& params, BitWriter& bits) {
  for (uint32_t seg = start; seg < end;) {
    const uint32_t segEnd = seg + std::min(kSegment, end - seg);
    ParseSegment(seg, segEnd, minPos, params);
    records.clear();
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
                                const CompressOptions& options, BitWriter& bits, size_t budget,
                                bool inserted) {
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
    // Often enough that a trial against a file LZ takes for almost nothing
    // ends early.
    if (budget != 0 && (p & 255) == 0 && out.size() > budget) return undo();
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
  if (!ppm.FinishBlock() || (budget != 0 && out.size() > budget)) return undo();
  ppmFresh = false;
  endedInPpm = last;
  lz.SetStreamMode(LzEncoder::Mode::kExpectHeader);
  if (!inserted) finder.Insert(window.data(), start, end, minPos, static_cast<uint32_t>(window.size()));
  return true;
}

Compressor::Compressor(const CompressOptions& options)
    : options_(options), state_(new CompressorState) {
  if (options_.level < 1) options_.level = 1;
  if (options_.level > 5) options_.level = 5;
}

Compressor::~Compressor() = default;

bool Compressor::CompressFile(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  CompressorState& s = *state_;
  // Window positions are 32-bit.
  if (size > 0xE0000000u) return false;
  const bool solid = options_.solid && s.started;
  s.started = true;
  const ParseParams params = ParamsForLevel(options_.level);
  if (!solid) {
    // A new stream for the decoder. The bytes before stay in the buffer,
    // out of the finder's reach, so that its tables need no clearing: many
    // small files cost no more than one stream of them.
    s.lz.ResetNonSolid();
    s.filters.Reset();
    s.ppm.ResetEscape();
    s.ppmFresh = true;
  }
  if (s.window.size() > 2 * size_t(kWindowSize)) {
    // Keep at least one window of history; dropping whole windows keeps the
    // finder's cyclic links where they are.
    size_t drop = (s.window.size() - kWindowSize) / kWindowSize * kWindowSize;
    if (!solid) drop = s.window.size() / kWindowSize * kWindowSize;
    s.window.erase(s.window.begin(), s.window.begin() + drop);
    s.finder.Rebase(static_cast<uint32_t>(drop));
  }
  s.lz.StartFile();
  s.endedInPpm = false;
  // A solid stream may reach a whole window back in later files.
  s.finder.Reserve(options_.solid ? kWindowSize
                                  : static_cast<uint32_t>(std::min<size_t>(size, kWindowSize)),
                   params);

  // The window receives the file as the decoder produces it before its
  // filters run: filtered blocks in their transformed form.
  const uint32_t fileStart = static_cast<uint32_t>(s.window.size());
  s.pending.clear();
  s.nextRecord = 0;
  {
    FilterPlanOptions plan;
    plan.filters = options_.filters;
    plan.delta = options_.level >= 2;
    plan.forceFilter = options_.forceFilter;
    plan.forceParam = options_.forceFilterParam;
    size_t done = 0;
    std::vector<uint8_t> block;
    for (const FilterBlock& f : PlanFilters(plan, data, size)) {
      s.window.insert(s.window.end(), data + done, data + f.start);
      done = f.start;
      FilterTransformParams params;
      params.kind = f.kind;
      params.r0 = f.regs[0];
      params.r1 = f.regs[1];
      params.fileOffset = f.start;
      if (!ForwardFilter(params, data + f.start, f.length, block)) continue;  // left as it is
      // The higher levels keep a filter only where it is seen to pay.
      if (options_.level >= 4 && options_.forceFilter == 0 &&
          !s.FilterPays(data + f.start, block, f.length))
        continue;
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

  BitWriter bits(out);
  const uint32_t every = options_.testSwitchEvery;
  if (options_.ppm || every != 0) {
    uint32_t pos = fileStart;
    bool ppmTurn = options_.ppm;
    while (pos < fileEnd) {
      uint32_t end = fileEnd;
      if (every) end = std::min<uint64_t>(fileEnd, uint64_t(pos) + every);
      if (!ppmTurn || !s.EncodePpm(pos, end, minPos, end == fileEnd, options_, bits, 0, false))
        s.EncodeLz(pos, end, minPos, params, bits);
      pos = end;
      if (every) ppmTurn = !ppmTurn;
    }
    if (!s.endedInPpm) s.lz.EndFile(bits, options_.solid);
    return true;
  }

  // LZ first, as it goes on from the stream so far: matches into earlier
  // files, the tables and distances in force.
  if (options_.level < 4 || !LooksLikeText(data, size)) {
    s.EncodeLz(fileStart, fileEnd, minPos, params, bits);
    s.lz.EndFile(bits, options_.solid);
    return true;
  }
  const size_t outStart = out.size();
  LzEncoder::State lzBefore;
  s.lz.Save(lzBefore);
  const FilterRecordBuilder filtersBefore = s.filters;
  s.EncodeLz(fileStart, fileEnd, minPos, params, bits);
  s.lz.EndFile(bits, options_.solid);

  // Then PPM over the same bytes, as it would go on from here, and only as
  // long as it stays below what LZ took by the margin. Leaving an LZ stream
  // also costs its tables when LZ takes over again.
  const size_t lzBytes = out.size() - outStart;
  size_t penalty = lzBefore.mode == LzEncoder::Mode::kInLzBlock ? s.lz.TableBytes() : 0;
  size_t budget = lzBytes - lzBytes * kPpmMinSavingPercent / 100;
  if (budget <= penalty + 16) return true;
  budget -= penalty;
  LzEncoder::State lzAfter;
  s.lz.Save(lzAfter);
  const FilterRecordBuilder filtersAfter = s.filters;
  const size_t nextAfter = s.nextRecord;
  s.lz.Restore(lzBefore);
  s.filters = filtersBefore;
  s.nextRecord = 0;  // where the file started
  std::vector<uint8_t> trial;
  BitWriter trialBits(trial);
  if (s.EncodePpm(fileStart, fileEnd, minPos, true, options_, trialBits, budget, true)) {
    out.resize(outStart);
    out.insert(out.end(), trial.begin(), trial.end());
    return true;
  }
  // The model has taken in bytes the decoder will not see: it starts afresh
  // in the next PPM block.
  s.ppmFresh = true;
  s.lz.Restore(lzAfter);
  s.filters = filtersAfter;
  s.nextRecord = nextAfter;
  return true;
}
