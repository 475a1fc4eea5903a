#include "pack/compressor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/crc32.h"
#include "core/error_state.h"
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

// How far the finder thread may run ahead of the coder: the work on either
// side varies from file to file (a text file's PPM trial is all the coder's,
// an executable's filter probes are the submitter's), so the finder keeps a
// few stretches in hand, as many small files' as the buffers allow.
constexpr uint32_t kAheadPositions = 4 * kSegment;
constexpr size_t kStretchBuffers = 12;

// What the packing threads share and would otherwise build on first use,
// two of them at once: the CRC table and the choice of CRC code. Built
// here, before any thread starts. (The filter programs guard their own.)
void BuildSharedTables() {
  const uint8_t zeros[128] = {};
  BuildCrc32Table();
  Crc32Update(0xFFFFFFFFu, zeros, sizeof zeros);
}

}  // namespace

// A file on its way through the compressor.
struct FileJob {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  bool TooLarge = false;
  // Set when the file is staged.
  bool Continues = false;           // a solid stream goes on into it
  bool Text = false;                // worth a PPM trial
  std::vector<uint8_t> Staged;      // the file as the window will hold it
  // Set when the file is taken into the window.
  uint32_t FileStart = 0, FileEnd = 0, MinPos = 0;
  std::shared_ptr<std::vector<uint8_t>> Buffer;  // the window's buffer then
  const uint8_t* Window = nullptr;               // its bytes
  std::vector<PendingRecord> Pending;
};

// A stretch of a file with its matches, from the finder to the coder.
struct Stretch {
  GatheredMatches Matches;
  bool Last = false;
};

class CompressorState {
 public:
  explicit CompressorState(const CompressOptions& options);
  ~CompressorState();
  const CompressOptions Options;
  const ParseParams Params;
  // The cheapest-parse levels find all matches of a stretch before they
  // parse it, and that needs nothing from the parse: the finder can run
  // ahead on a thread of its own. PPM blocks chosen in advance take their
  // bytes out of the finder's way, which only the parse can know.
  const bool Pipelined;

  // --- The finder's side: the window, the match finder, the filters.
  // The decoder's window as a flat buffer: earlier files (of a solid stream,
  // or just earlier, out of reach), then the current file as the decoder's
  // window holds it (before filters). It only grows within its capacity:
  // where it must move, or drop old history, the rest goes to a new buffer
  // and the coder keeps reading the old one for the files it holds.
  std::shared_ptr<std::vector<uint8_t>> Window{new std::vector<uint8_t>};
  // The two sides run on two threads: what each touches in its inner loops
  // keeps to cache lines of its own.
  alignas(64) MatchFinder Finder;
  bool Started = false;
  // Whether the filtered form of a block packs smaller than the plain one,
  // tried with a fast compressor of its own over the block alone.
  bool FilterPays(const uint8_t* plain, const std::vector<uint8_t>& filtered, uint32_t length);
  std::unique_ptr<Compressor> Probe;
  std::vector<uint8_t> ProbeOut;
  // Chooses the filters of a file and stages it as the window will hold it,
  // on the thread that submits it (the probes that weigh a filter are a
  // good part of the work before the parse, which is what the finder thread
  // is short of).
  void Stage(FileJob& job);
  // Takes the staged file into the window.
  void TakeIn(FileJob& job);
  // Gathers the matches of the job's stretch from `start` on.
  void GatherStretch(const FileJob& job, uint32_t start, Stretch& out);

  // --- The coder's side.
  alignas(64) LzEncoder Lz;
  GatheredParser Parser;
  FilterRecordBuilder Filters;
  PpmEncoder Ppm;
  bool PpmFresh = true;  // the next PPM block must rebuild the model
  const uint8_t* Win = nullptr;  // the window of the file being coded
  uint32_t WinEnd = 0;           // and its end there
  std::vector<LzToken> Tokens;
  std::vector<LzToken> Retry;
  std::vector<std::vector<uint8_t>> Records;
  std::vector<PendingRecord> Pending;
  size_t NextRecord = 0;
  std::function<void(uint64_t)> Progress;
  uint32_t ProgressStart = 0;  // window position of the current file
  bool EndedInPpm = false;
  bool OutOfMemory = false;  // the last file taken failed for PPM memory
  Stretch Local;  // the stretch in work when no thread gathers ahead

  void StartCoding(FileJob& job);
  // The cheapest parse of a gathered stretch into Tokens.
  void ParseStretch(const GatheredMatches& g);
  // Codes Tokens, the parse of [seg, segEnd), with the filter records due.
  void WriteStretch(uint32_t seg, uint32_t segEnd, BitWriter& bits);
  // Finds and parses in turn, on this thread.
  void EncodeLz(uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit, BitWriter& bits);
  // A PPM block over [start, end). With a budget, gives up (false) once the
  // output passes that many bytes. `inserted`: the match finder has seen
  // these bytes already.
  bool EncodePpm(uint32_t start, uint32_t end, uint32_t minPos, bool last,
                 const CompressOptions& options, BitWriter& bits, size_t budget, bool inserted);
  // LZ, then for text a PPM trial against it.
  bool CodePipelined(FileJob& job, std::vector<uint8_t>& out);
  bool CodeInTurn(FileJob& job, std::vector<uint8_t>& out);

  // --- Files and threads.
  std::deque<std::unique_ptr<FileJob>> Jobs;  // submitted, not yet taken
  bool Threaded = false;
  std::thread FinderThread;
  alignas(64) std::mutex Mutex;
  std::condition_variable Changed;
  // Under the mutex:
  bool Stopping = false;
  std::deque<FileJob*> ToFind;     // for the finder thread
  std::deque<Stretch*> Found;      // gathered, for the coder
  std::vector<Stretch*> Idle;
  std::vector<std::unique_ptr<Stretch>> Buffers;
  uint32_t Ahead = 0;  // positions gathered and not yet parsed

  void Enqueue(std::unique_ptr<FileJob> job);
  void StartThread();
  void FinderLoop();
  Stretch* NextStretch(FileJob& job, bool first, uint32_t& inlinePos);
  void Release(Stretch* stretch);
};

CompressorState::CompressorState(const CompressOptions& options)
    : Options(options),
      Params(ParamsForLevel(options.Level)),
      Pipelined(options.Level >= 4 && !options.Ppm && options.TestSwitchEvery == 0) {}

CompressorState::~CompressorState() {
  if (!Threaded) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Stopping = true;
  }
  Changed.notify_all();
  FinderThread.join();
}

void CompressorState::StartThread() {
  BuildSharedTables();
  for (size_t i = 0; i < kStretchBuffers; ++i) {
    Buffers.emplace_back(new Stretch);
    Idle.push_back(Buffers.back().get());
  }
  // Without a thread everything still runs, only on this one.
  try {
    FinderThread = std::thread(&CompressorState::FinderLoop, this);
    Threaded = true;
  } catch (...) {
    Threaded = false;
  }
}

void CompressorState::FinderLoop() {
  std::unique_lock<std::mutex> lock(Mutex);
  for (;;) {
    Changed.wait(lock, [&] { return Stopping || !ToFind.empty(); });
    if (Stopping) return;
    FileJob& job = *ToFind.front();
    ToFind.pop_front();
    lock.unlock();
    TakeIn(job);
    lock.lock();
    uint32_t pos = job.FileStart;
    for (bool last = false; !last;) {
      Changed.wait(lock, [&] { return Stopping || (!Idle.empty() && Ahead < kAheadPositions); });
      if (Stopping) return;
      Stretch* stretch = Idle.back();
      Idle.pop_back();
      lock.unlock();
      // A small file's stretch gives back what a large one left in its
      // buffer: only the stretches in flight hold memory for a full one.
      GatheredMatches& m = stretch->Matches;
      if (job.FileEnd - pos < kSegment / 4 && m.First.capacity() > kSegment / 2) {
        std::vector<uint32_t>().swap(m.First);
        std::vector<MatchCandidate>().swap(m.Found);
      }
      GatherStretch(job, pos, *stretch);
      pos = stretch->Matches.End;
      last = stretch->Last;
      lock.lock();
      Ahead += stretch->Matches.End - stretch->Matches.Start;
      Found.push_back(stretch);
      Changed.notify_all();
    }
  }
}

Stretch* CompressorState::NextStretch(FileJob& job, bool first, uint32_t& inlinePos) {
  if (!Threaded) {
    if (first) {
      TakeIn(job);
      inlinePos = job.FileStart;
    }
    GatherStretch(job, inlinePos, Local);
    inlinePos = Local.Matches.End;
    return &Local;
  }
  std::unique_lock<std::mutex> lock(Mutex);
  Changed.wait(lock, [&] { return !Found.empty(); });
  Stretch* stretch = Found.front();
  Found.pop_front();
  return stretch;
}

void CompressorState::Release(Stretch* stretch) {
  if (!Threaded) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    Ahead -= stretch->Matches.End - stretch->Matches.Start;
    Idle.push_back(stretch);
  }
  Changed.notify_all();
}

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

void CompressorState::Stage(FileJob& job) {
  const uint8_t* data = job.Data;
  const size_t size = job.Size;
  job.Continues = Options.Solid && Started;
  Started = true;
  job.Text = Pipelined && LooksLikeText(data, size);

  // The window receives the file as the decoder produces it before its
  // filters run: filtered blocks in their transformed form.
  std::vector<uint8_t>& staged = job.Staged;
  staged.clear();
  staged.reserve(size);
  job.Pending.clear();
  FilterPlanOptions plan;
  plan.Filters = Options.Filters;
  plan.Delta = Options.Level >= 2;
  plan.ForceFilter = Options.ForceFilter;
  plan.ForceParam = Options.ForceFilterParam;
  size_t done = 0;
  std::vector<uint8_t> block;
  for (const FilterBlock& f : PlanFilters(plan, data, size)) {
    staged.insert(staged.end(), data + done, data + f.Start);
    done = f.Start;
    FilterTransformParams params;
    params.Kind = f.Kind;
    params.R0 = f.Regs[0];
    params.R1 = f.Regs[1];
    params.FileOffset = f.Start;
    if (!ForwardFilter(params, data + f.Start, f.Length, block)) continue;  // left as it is
    // The higher levels keep a filter only where it is seen to pay.
    if (Options.Level >= 4 && Options.ForceFilter == 0 && !FilterPays(data + f.Start, block, f.Length)) continue;
    job.Pending.push_back({static_cast<uint32_t>(staged.size()), static_cast<uint32_t>(block.size()), f.Kind,
                           {f.Regs[0], f.Regs[1]}, f.RegCount});
    staged.insert(staged.end(), block.begin(), block.end());
    done = f.Start + f.Length;
  }
  staged.insert(staged.end(), data + done, data + size);
}

void CompressorState::TakeIn(FileJob& job) {
  const bool solid = job.Continues;
  const size_t size = job.Size;
  std::vector<uint8_t>& staged = job.Staged;
  // Keep at least one window of history; dropping whole windows keeps the
  // finder's cyclic links where they are. A new stream needs none: the
  // bytes before stay in the buffer, out of the finder's reach, so that its
  // tables need no clearing and many small files cost no more than one
  // stream of them.
  std::vector<uint8_t>& window = *Window;
  size_t drop = 0;
  if (window.size() > 2 * size_t(WindowSize))
    drop = solid ? (window.size() - WindowSize) / WindowSize * WindowSize
                 : window.size() / WindowSize * WindowSize;
  const size_t need = window.size() - drop + staged.size();
  if (drop != 0 || need > window.capacity()) {
    std::shared_ptr<std::vector<uint8_t>> moved(new std::vector<uint8_t>);
    moved->reserve(std::max(2 * need, size_t(1) << 16));
    moved->assign(window.begin() + drop, window.end());
    Window = moved;
    if (drop != 0) Finder.Rebase(static_cast<uint32_t>(drop));
  }
  // A solid stream may reach a whole window back in later files.
  Finder.Reserve(Options.Solid ? WindowSize : static_cast<uint32_t>(std::min<size_t>(size, WindowSize)),
                 Params);
  std::vector<uint8_t>& into = *Window;
  job.FileStart = static_cast<uint32_t>(into.size());
  into.insert(into.end(), staged.begin(), staged.end());
  staged.clear();
  staged.shrink_to_fit();
  job.FileEnd = static_cast<uint32_t>(into.size());
  job.MinPos = solid ? 0 : job.FileStart;
  job.Buffer = Window;
  job.Window = into.data();
  for (PendingRecord& r : job.Pending) r.Pos += job.FileStart;
}

void CompressorState::GatherStretch(const FileJob& job, uint32_t start, Stretch& out) {
  const uint32_t end = start + std::min(kSegment, job.FileEnd - start);
  Finder.Gather(job.Window, start, end, job.MinPos, job.FileEnd, Params, out.Matches);
  out.Last = end == job.FileEnd;
}

void CompressorState::StartCoding(FileJob& job) {
  if (!job.Continues) {
    // A new stream for the decoder.
    Lz.ResetNonSolid();
    Filters.Reset();
    Ppm.ResetEscape();
    PpmFresh = true;
  }
  Lz.StartFile();
  EndedInPpm = false;
  Pending.swap(job.Pending);
  NextRecord = 0;
  Win = job.Window;
  WinEnd = job.FileEnd;
  ProgressStart = job.FileStart;
}

void CompressorState::ParseStretch(const GatheredMatches& g) {
  Tokens.clear();
  LzPrices prices;
  prices.FromLengths(Lz.Lengths());
  LzHistory history = Lz.History();
  Parser.ParseGathered(Win, g, Params, prices, history, Tokens);
  // Each further pass is priced by the tables the one before would get.
  uint64_t bits = Lz.EstimateBlockBits(Tokens.data(), Tokens.size(), {});
  for (int pass = 1; pass < Params.Passes; ++pass) {
    uint8_t lengths[LzTableLengths];
    Lz.BlockLengths(Tokens.data(), Tokens.size(), lengths);
    prices.FromLengths(lengths);
    Retry.clear();
    history = Lz.History();
    Parser.ParseGathered(Win, g, Params, prices, history, Retry);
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
  Parser.ParseLazyGathered(Win, g, Params, history, Retry);
  if (Lz.EstimateBlockBits(Retry.data(), Retry.size(), {}) < bits) Tokens.swap(Retry);
}

void CompressorState::WriteStretch(uint32_t seg, uint32_t segEnd, BitWriter& bits) {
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
  if (Progress) Progress(segEnd - ProgressStart);
}

void CompressorState::EncodeLz(uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit,
                               BitWriter& bits) {
  for (uint32_t seg = start; seg < end;) {
    const uint32_t segEnd = seg + std::min(kSegment, end - seg);
    if (Params.Optimal) {
      Finder.Gather(Win, seg, segEnd, minPos, limit, Params, Local.Matches);
      ParseStretch(Local.Matches);
    } else {
      Tokens.clear();
      LzHistory history = Lz.History();
      Finder.Parse(Win, seg, segEnd, minPos, limit, Params, history, Tokens);
    }
    WriteStretch(seg, segEnd, bits);
    seg = segEnd;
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
      const uint8_t b = Win[p - 1];
      uint32_t run = 0;
      const uint32_t most = std::min<uint32_t>(259, stop - p);
      while (run < most && Win[p + run] == b) ++run;
      if (run >= 32 && Ppm.EncodeMatch(run, 1)) {
        p += run;
        continue;
      }
    }
    Ppm.EncodeLiteral(Win[p]);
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
  if (!inserted) Finder.Insert(Win, start, end, minPos, WinEnd);
  return true;
}

bool CompressorState::CodeInTurn(FileJob& job, std::vector<uint8_t>& out) {
  TakeIn(job);
  StartCoding(job);
  BitWriter bits(out);
  const uint32_t every = Options.TestSwitchEvery;
  if (Options.Ppm || every != 0) {
    uint32_t pos = job.FileStart;
    bool ppmTurn = Options.Ppm;
    while (pos < job.FileEnd) {
      uint32_t end = job.FileEnd;
      if (every) end = std::min<uint64_t>(job.FileEnd, uint64_t(pos) + every);
      if (!ppmTurn || !EncodePpm(pos, end, job.MinPos, end == job.FileEnd, Options, bits, 0, false))
        EncodeLz(pos, end, job.MinPos, job.FileEnd, bits);
      pos = end;
      if (every) ppmTurn = !ppmTurn;
    }
    if (!EndedInPpm) Lz.EndFile(bits, Options.Solid);
    return true;
  }
  EncodeLz(job.FileStart, job.FileEnd, job.MinPos, job.FileEnd, bits);
  Lz.EndFile(bits, Options.Solid);
  return true;
}

bool CompressorState::CodePipelined(FileJob& job, std::vector<uint8_t>& out) {
  BitWriter bits(out);
  const size_t outStart = out.size();
  LzEncoder::State lzBefore;
  FilterRecordBuilder filtersBefore;
  // LZ first, as it goes on from the stream so far: matches into earlier
  // files, the tables and distances in force.
  uint32_t inlinePos = 0;
  for (bool first = true, last = false; !last; first = false) {
    Stretch* stretch = NextStretch(job, first, inlinePos);
    if (first) {
      StartCoding(job);
      if (job.Text) {
        Lz.Save(lzBefore);
        filtersBefore = Filters;
      }
    }
    const uint32_t seg = stretch->Matches.Start, segEnd = stretch->Matches.End;
    last = stretch->Last;
    if (seg < segEnd) ParseStretch(stretch->Matches);
    Release(stretch);
    if (seg < segEnd) WriteStretch(seg, segEnd, bits);
  }
  Lz.EndFile(bits, Options.Solid);
  if (!job.Text) return true;

  // Then PPM over the same bytes, as it would go on from here, and only as
  // long as it stays below what LZ took by the margin. Leaving an LZ stream
  // also costs its tables when LZ takes over again.
  const size_t lzBytes = out.size() - outStart;
  size_t penalty = lzBefore.StreamMode == LzEncoder::Mode::kInLzBlock ? Lz.TableBytes() : 0;
  size_t budget = lzBytes - lzBytes * kPpmMinSavingPercent / 100;
  if (budget <= penalty + 16) return true;
  budget -= penalty;
  LzEncoder::State lzAfter;
  Lz.Save(lzAfter);
  const FilterRecordBuilder filtersAfter = Filters;
  const size_t nextAfter = NextRecord;
  Lz.Restore(lzBefore);
  Filters = filtersBefore;
  NextRecord = 0;  // where the file started
  std::vector<uint8_t> trial;
  BitWriter trialBits(trial);
  if (EncodePpm(job.FileStart, job.FileEnd, job.MinPos, true, Options, trialBits, budget, true)) {
    out.resize(outStart);
    out.insert(out.end(), trial.begin(), trial.end());
    return true;
  }
  // The model has taken in bytes the decoder will not see: it starts afresh
  // in the next PPM block.
  PpmFresh = true;
  Lz.Restore(lzAfter);
  Filters = filtersAfter;
  NextRecord = nextAfter;
  return true;
}

// Separate files share nothing: each lane packs whole files with a
// compressor of its own, and the files come out in their order.
class CompressorLanes {
 public:
  CompressorLanes(const CompressOptions& options, int lanes) : options_(options), most_(lanes) {
    options_.Threads = 1;
    BuildSharedTables();
  }
  ~CompressorLanes() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& lane : lanes_) lane.join();
  }

  void Submit(const uint8_t* data, size_t size) {
    std::unique_ptr<Job> job(new Job);
    job->Data = data;
    job->Size = size;
    std::lock_guard<std::mutex> lock(mutex_);
    todo_.push_back(job.get());
    jobs_.push_back(std::move(job));
    // A lane more only when the lanes there are have enough to do: no more
    // lanes than files.
    if (todo_.size() > static_cast<size_t>(idle_) && static_cast<int>(lanes_.size()) < most_) StartLane();
    changed_.notify_all();
  }

  bool Take(std::vector<uint8_t>& out, const std::function<void(uint64_t)>& progress) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (jobs_.empty()) return false;
    Job& job = *jobs_.front();
    if (lanes_.empty() && !job.Done) {
      // No thread could be had: the work is done here.
      todo_.pop_front();
      lock.unlock();
      Compressor alone(options_);
      alone.SetProgress(progress);
      job.Ok = alone.CompressFile(job.Data, job.Size, job.Out);
      lock.lock();
      job.Done = true;
    }
    // The progress line follows the file in turn.
    while (!changed_.wait_for(lock, std::chrono::milliseconds(200), [&] { return job.Done; }))
      if (progress) progress(job.Coded.load());
    const bool ok = job.Ok;
    const bool outOfMemory = job.OutOfMemory;
    out.insert(out.end(), job.Out.begin(), job.Out.end());
    jobs_.pop_front();
    lock.unlock();
    if (outOfMemory) ReportMemoryError();
    return ok;
  }

  size_t Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
  }

 private:
  struct Job {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
    std::vector<uint8_t> Out;
    std::atomic<uint64_t> Coded{0};
    bool Ok = false;
    bool OutOfMemory = false;
    bool Done = false;
  };

  void StartLane() {
    try {
      lanes_.emplace_back(&CompressorLanes::Run, this);
      idle_++;
    } catch (...) {
      // The lanes there are do the work (with none, Take does).
      most_ = static_cast<int>(lanes_.size());
    }
  }

  void Run() {
    Compressor compressor(options_);
    compressor.onLane_ = true;
    Job* current = nullptr;
    compressor.SetProgress([&current](uint64_t coded) { current->Coded.store(coded); });
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
      if (stopping_) return;
      current = todo_.front();
      todo_.pop_front();
      idle_--;
      lock.unlock();
      current->Ok = compressor.CompressFile(current->Data, current->Size, current->Out);
      current->OutOfMemory = !current->Ok && compressor.OutOfMemory();
      lock.lock();
      current->Done = true;
      idle_++;
      changed_.notify_all();
    }
  }

  CompressOptions options_;
  int most_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int idle_ = 0;
  std::deque<std::unique_ptr<Job>> jobs_;  // submitted, not yet taken
  std::deque<Job*> todo_;                  // not yet started
  std::vector<std::thread> lanes_;
};

Compressor::Compressor(const CompressOptions& options) : options_(options) {
  if (options_.Level < 1) options_.Level = 1;
  if (options_.Level > 5) options_.Level = 5;
  state_.reset(new CompressorState(options_));
}

Compressor::~Compressor() = default;

void Compressor::SetProgress(std::function<void(uint64_t)> onProgress) { state_->Progress = std::move(onProgress); }

size_t Compressor::Waiting() const { return lanes_ ? lanes_->Waiting() : state_->Jobs.size(); }

void CompressorState::Enqueue(std::unique_ptr<FileJob> job) {
  // Window positions are 32-bit.
  job->TooLarge = job->Size > 0xE0000000u;
  if (!job->TooLarge) Stage(*job);
  if (Pipelined && Options.Solid && Options.Threads >= 2 && !Threaded && Buffers.empty()) StartThread();
  FileJob* raw = job.get();
  Jobs.push_back(std::move(job));
  if (!Threaded || raw->TooLarge) return;
  {
    std::lock_guard<std::mutex> lock(Mutex);
    ToFind.push_back(raw);
  }
  Changed.notify_all();
}

void Compressor::Submit(const uint8_t* data, size_t size) {
  if (!options_.Solid && options_.Threads >= 2 && !lanes_) lanes_.reset(new CompressorLanes(options_, options_.Threads));
  if (lanes_) return lanes_->Submit(data, size);
  std::unique_ptr<FileJob> job(new FileJob);
  job->Data = data;
  job->Size = size;
  state_->Enqueue(std::move(job));
}

bool Compressor::TakePacked(std::vector<uint8_t>& out) {
  if (lanes_) return lanes_->Take(out, state_->Progress);
  CompressorState& s = *state_;
  if (s.Jobs.empty()) return false;
  // Still owned until coded: the finder thread may be reading it.
  FileJob& job = *s.Jobs.front();
  bool ok = false;
  if (!job.TooLarge) ok = s.Pipelined ? s.CodePipelined(job, out) : s.CodeInTurn(job, out);
  s.Jobs.pop_front();
  s.OutOfMemory = !ok && s.Ppm.OutOfMemory();
  if (s.OutOfMemory && !onLane_) ReportMemoryError();
  return ok;
}

bool Compressor::OutOfMemory() const { return state_->OutOfMemory; }

bool Compressor::CompressFile(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  Submit(data, size);
  return TakePacked(out);
}
