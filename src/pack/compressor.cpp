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
    case 1: p.ChainLength = 4; p.NiceLength = 32; p.Lazy = 0; break;
    case 2: p.ChainLength = 8; p.NiceLength = 64; p.GoodLength = 8; p.LazyLimit = 16; break;
    case 3: p.ChainLength = 24; p.NiceLength = 128; p.GoodLength = 16; p.LazyLimit = 64; break;
    case 4:
      p.Optimal = true;
      p.Tree = true;
      p.ChainLength = 16;
      p.NiceLength = 128;
      break;
    default:
      p.Optimal = true;
      p.Tree = true;
      // Matches are followed to their full length: long repeats are where
      // solid installers win most.
      p.ChainLength = 48;
      p.NiceLength = kMaxMatch;
      p.Passes = 2;
      p.Stretch = 32768;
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
  uint32_t Pos;          // window position of the filtered block
  uint32_t Length;       // block length in the window
  StandardFilter Kind;
  uint32_t Regs[2];
  int RegCount;
};

}  // namespace

class CompressorState {
 public:
  LzEncoder Lz;
  MatchFinder Finder;
  FilterRecordBuilder Filters;
  PpmEncoder Ppm;
  bool PpmFresh = true;  // the next PPM block must rebuild the model
  // The decoder's window as a flat buffer: earlier files (of a solid stream,
  // or just earlier, out of reach), then the current file as the decoder's
  // window holds it (before filters).
  std::vector<uint8_t> Window;
  std::vector<LzToken> Tokens;
  std::vector<LzToken> Retry;
  std::vector<std::vector<uint8_t>> Records;
  std::vector<PendingRecord> Pending;
  size_t NextRecord = 0;
  std::function<void(uint64_t)> Progress;
  uint32_t ProgressStart = 0;  // window position of the current file
  bool Started = false;
  bool EndedInPpm = false;

  // Whether the filtered form of a block packs smaller than the plain one,
  // tried with a fast compressor of its own over the block alone.
  bool FilterPays(const uint8_t* plain, const std::vector<uint8_t>& filtered, uint32_t length);
  std::unique_ptr<Compressor> Probe;
  std::vector<uint8_t> ProbeOut;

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
  if (!Probe) {
    CompressOptions options;
    options.Level = 2;
    options.Filters = false;
    Probe.reset(new Compressor(options));
  }
  ProbeOut.clear();
  Probe->CompressFile(plain, length, ProbeOut);
  const size_t plainBytes = ProbeOut.size();
  ProbeOut.clear();
  Probe->CompressFile(filtered.data(), filtered.size(), ProbeOut);
  return ProbeOut.size() < plainBytes;
}

void CompressorState::ParseSegment(uint32_t seg, uint32_t segEnd, uint32_t minPos,
                                   const ParseParams& params) {
  const uint32_t limit = static_cast<uint32_t>(Window.size());
  Tokens.clear();
  if (!params.Optimal) {
    LzHistory history = Lz.History();
    Finder.Parse(Window.data(), seg, segEnd, minPos, limit, params, history, Tokens);
    return;
  }
  Finder.Gather(Window.data(), seg, segEnd, minPos, limit, params);
  LzPrices prices;
  prices.FromLengths(Lz.Lengths());
  LzHistory history = Lz.History();
  Finder.ParseGathered(Window.data(), params, prices, history, Tokens);
  // Each further pass is priced by the tables the one before would get.
  uint64_t bits = Lz.EstimateBlockBits(Tokens.data(), Tokens.size(), {});
  for (int pass = 1; pass < params.Passes; ++pass) {
    uint8_t lengths[kTableLengths];
    Lz.BlockLengths(Tokens.data(), Tokens.size(), lengths);
    prices.FromLengths(lengths);
    Retry.clear();
    history = Lz.History();
    Finder.ParseGathered(Window.data(), params, prices, history, Retry);
    const uint64_t retryBits = Lz.EstimateBlockBits(Retry.data(), Retry.size(), {});
    if (retryBits >= bits) break;
    Tokens.swap(Retry);
    bits = retryBits;
  }
  // Plain lazy matching over the same matches as a second opinion: fixed
  // prices and one distance history per position can still lead the
  // cheapest path astray.
  Retry.clear();
  history = Lz.History();
  Finder.ParseLazyGathered(Window.data(), params, history, Retry);
  if (Lz.EstimateBlockBits(Retry.data(), Retry.size(), {}) < bits) Tokens.swap(Retry);
}

void CompressorState::EncodeLz(uint32_t start, uint32_t end, uint32_t minPos,
                               const ParseParams& params, BitWriter& bits) {
  for (uint32_t seg = start; seg < end;) {
    const uint32_t segEnd = seg + std::min(kSegment, end - seg);
    ParseSegment(seg, segEnd, minPos, params);
    Records.clear();
    if (NextRecord < Pending.size() && Pending[NextRecord].Pos < segEnd) {
      // Each record goes just before the token that produces its block's
      // first byte, pointing forward to it.
      std::vector<LzToken> merged;
      merged.reserve(Tokens.size() + 16);
      uint32_t p = seg;
      for (const LzToken& t : Tokens) {
        const uint32_t len = t.Length == 0 ? 1 : t.Length;
        while (NextRecord < Pending.size() && Pending[NextRecord].Pos < p + len) {
          const PendingRecord& r = Pending[NextRecord++];
          Records.push_back(Filters.Build(r.Kind, r.Pos - p, r.Length, r.Regs, r.RegCount));
          merged.push_back({LzToken::kRecord, static_cast<uint32_t>(Records.size() - 1)});
        }
        merged.push_back(t);
        p += len;
      }
      Tokens.swap(merged);
    }
    Lz.WriteTokens(Tokens.data(), Tokens.size(), Records, bits);
    seg = segEnd;
    if (Progress) Progress(seg - ProgressStart);
  }
}

bool CompressorState::EncodePpm(uint32_t start, uint32_t end, uint32_t minPos, bool last,
                                const CompressOptions& options, BitWriter& bits, size_t budget,
                                bool inserted) {
  std::vector<uint8_t>& out = bits.Output();
  Lz.EndBlockForNewHeader(bits);
  bits.AlignToByte();
  // Everything the block changes, to undo it if the model cannot code it.
  const size_t savedSize = out.size();
  const FilterRecordBuilder savedFilters = Filters;
  const size_t savedNext = NextRecord;
  auto undo = [&]() {
    out.resize(savedSize);
    Filters = savedFilters;
    NextRecord = savedNext;
    PpmFresh = true;
    return false;
  };
  const bool reset = PpmFresh || !Ppm.HasModel();
  if (!Ppm.StartBlock(out, reset, options.PpmOrder, options.PpmMemoryMb)) return undo();
  uint32_t p = start;
  while (p < end) {
    // Often enough that a trial against a file LZ takes for almost nothing
    // ends early.
    if (budget != 0 && (p & 255) == 0 && out.size() > budget) return undo();
    while (NextRecord < Pending.size() && Pending[NextRecord].Pos == p) {
      const PendingRecord& r = Pending[NextRecord++];
      std::vector<uint8_t> rec = Filters.Build(r.Kind, 0, r.Length, r.Regs, r.RegCount);
      const size_t head = (rec[0] & 7) == 7 ? 3 : (rec[0] & 7) == 6 ? 2 : 1;
      if (!Ppm.EncodeFilterRecord(rec[0], rec.data() + head, rec.size() - head)) return undo();
    }
    uint32_t stop = end;
    if (NextRecord < Pending.size() && Pending[NextRecord].Pos < stop) stop = Pending[NextRecord].Pos;
    // Long runs of one byte go as matches: cheaper and much faster.
    if (p > minPos) {
      const uint8_t b = Window[p - 1];
      uint32_t run = 0;
      const uint32_t most = std::min<uint32_t>(259, stop - p);
      while (run < most && Window[p + run] == b) ++run;
      if (run >= 32 && Ppm.EncodeMatch(run, 1)) {
        p += run;
        continue;
      }
    }
    Ppm.EncodeLiteral(Window[p]);
    ++p;
  }
  if (last)
    Ppm.EncodeEndOfFile();
  else
    Ppm.EncodeSwitchToLz();
  if (!Ppm.FinishBlock() || (budget != 0 && out.size() > budget)) return undo();
  PpmFresh = false;
  EndedInPpm = last;
  Lz.SetStreamMode(LzEncoder::Mode::kExpectHeader);
  if (!inserted) Finder.Insert(Window.data(), start, end, minPos, static_cast<uint32_t>(Window.size()));
  return true;
}

Compressor::Compressor(const CompressOptions& options)
    : options_(options), state_(new CompressorState) {
  if (options_.Level < 1) options_.Level = 1;
  if (options_.Level > 5) options_.Level = 5;
}

Compressor::~Compressor() = default;

void Compressor::SetProgress(std::function<void(uint64_t)> onProgress) { state_->Progress = std::move(onProgress); }

bool Compressor::CompressFile(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  CompressorState& s = *state_;
  // Window positions are 32-bit.
  if (size > 0xE0000000u) return false;
  const bool solid = options_.Solid && s.Started;
  s.Started = true;
  const ParseParams params = ParamsForLevel(options_.Level);
  if (!solid) {
    // A new stream for the decoder. The bytes before stay in the buffer,
    // out of the finder's reach, so that its tables need no clearing: many
    // small files cost no more than one stream of them.
    s.Lz.ResetNonSolid();
    s.Filters.Reset();
    s.Ppm.ResetEscape();
    s.PpmFresh = true;
  }
  if (s.Window.size() > 2 * size_t(kWindowSize)) {
    // Keep at least one window of history; dropping whole windows keeps the
    // finder's cyclic links where they are.
    size_t drop = (s.Window.size() - kWindowSize) / kWindowSize * kWindowSize;
    if (!solid) drop = s.Window.size() / kWindowSize * kWindowSize;
    s.Window.erase(s.Window.begin(), s.Window.begin() + drop);
    s.Finder.Rebase(static_cast<uint32_t>(drop));
  }
  s.Lz.StartFile();
  s.EndedInPpm = false;
  // A solid stream may reach a whole window back in later files.
  s.Finder.Reserve(options_.Solid ? kWindowSize
                                  : static_cast<uint32_t>(std::min<size_t>(size, kWindowSize)),
                   params);

  // The window receives the file as the decoder produces it before its
  // filters run: filtered blocks in their transformed form.
  const uint32_t fileStart = static_cast<uint32_t>(s.Window.size());
  s.ProgressStart = fileStart;
  s.Pending.clear();
  s.NextRecord = 0;
  {
    FilterPlanOptions plan;
    plan.Filters = options_.Filters;
    plan.Delta = options_.Level >= 2;
    plan.ForceFilter = options_.ForceFilter;
    plan.ForceParam = options_.ForceFilterParam;
    size_t done = 0;
    std::vector<uint8_t> block;
    for (const FilterBlock& f : PlanFilters(plan, data, size)) {
      s.Window.insert(s.Window.end(), data + done, data + f.Start);
      done = f.Start;
      FilterTransformParams params;
      params.Kind = f.Kind;
      params.R0 = f.Regs[0];
      params.R1 = f.Regs[1];
      params.FileOffset = f.Start;
      if (!ForwardFilter(params, data + f.Start, f.Length, block)) continue;  // left as it is
      // The higher levels keep a filter only where it is seen to pay.
      if (options_.Level >= 4 && options_.ForceFilter == 0 &&
          !s.FilterPays(data + f.Start, block, f.Length))
        continue;
      s.Pending.push_back({static_cast<uint32_t>(s.Window.size()),
                           static_cast<uint32_t>(block.size()), f.Kind,
                           {f.Regs[0], f.Regs[1]}, f.RegCount});
      s.Window.insert(s.Window.end(), block.begin(), block.end());
      done = f.Start + f.Length;
    }
    s.Window.insert(s.Window.end(), data + done, data + size);
  }
  const uint32_t fileEnd = static_cast<uint32_t>(s.Window.size());
  const uint32_t minPos = solid ? 0 : fileStart;

  BitWriter bits(out);
  const uint32_t every = options_.TestSwitchEvery;
  if (options_.Ppm || every != 0) {
    uint32_t pos = fileStart;
    bool ppmTurn = options_.Ppm;
    while (pos < fileEnd) {
      uint32_t end = fileEnd;
      if (every) end = std::min<uint64_t>(fileEnd, uint64_t(pos) + every);
      if (!ppmTurn || !s.EncodePpm(pos, end, minPos, end == fileEnd, options_, bits, 0, false))
        s.EncodeLz(pos, end, minPos, params, bits);
      pos = end;
      if (every) ppmTurn = !ppmTurn;
    }
    if (!s.EndedInPpm) s.Lz.EndFile(bits, options_.Solid);
    return true;
  }

  // LZ first, as it goes on from the stream so far: matches into earlier
  // files, the tables and distances in force.
  if (options_.Level < 4 || !LooksLikeText(data, size)) {
    s.EncodeLz(fileStart, fileEnd, minPos, params, bits);
    s.Lz.EndFile(bits, options_.Solid);
    return true;
  }
  const size_t outStart = out.size();
  LzEncoder::State lzBefore;
  s.Lz.Save(lzBefore);
  const FilterRecordBuilder filtersBefore = s.Filters;
  s.EncodeLz(fileStart, fileEnd, minPos, params, bits);
  s.Lz.EndFile(bits, options_.Solid);

  // Then PPM over the same bytes, as it would go on from here, and only as
  // long as it stays below what LZ took by the margin. Leaving an LZ stream
  // also costs its tables when LZ takes over again.
  const size_t lzBytes = out.size() - outStart;
  size_t penalty = lzBefore.StreamMode == LzEncoder::Mode::kInLzBlock ? s.Lz.TableBytes() : 0;
  size_t budget = lzBytes - lzBytes * kPpmMinSavingPercent / 100;
  if (budget <= penalty + 16) return true;
  budget -= penalty;
  LzEncoder::State lzAfter;
  s.Lz.Save(lzAfter);
  const FilterRecordBuilder filtersAfter = s.Filters;
  const size_t nextAfter = s.NextRecord;
  s.Lz.Restore(lzBefore);
  s.Filters = filtersBefore;
  s.NextRecord = 0;  // where the file started
  std::vector<uint8_t> trial;
  BitWriter trialBits(trial);
  if (s.EncodePpm(fileStart, fileEnd, minPos, true, options_, trialBits, budget, true)) {
    out.resize(outStart);
    out.insert(out.end(), trial.begin(), trial.end());
    return true;
  }
  // The model has taken in bytes the decoder will not see: it starts afresh
  // in the next PPM block.
  s.PpmFresh = true;
  s.Lz.Restore(lzAfter);
  s.Filters = filtersAfter;
  s.NextRecord = nextAfter;
  return true;
}
