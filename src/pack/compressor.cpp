#include "pack/compressor.h"

#include <algorithm>
#include <cstring>

#include "pack/bit_writer.h"
#include "pack/lz_encoder.h"
#include "pack/match_finder.h"

using namespace lz;

namespace {

ParseParams ParamsForLevel(int level) {
  ParseParams p;
  switch (level) {
    case 1: p.chainLength = 4; p.niceLength = 32; p.lazy = 0; break;
    case 2: p.chainLength = 8; p.niceLength = 64; p.goodLength = 8; p.lazyLimit = 16; break;
    case 3: p.chainLength = 24; p.niceLength = 128; p.goodLength = 16; p.lazyLimit = 64; break;
    case 4: p.chainLength = 96; p.niceLength = 257; p.goodLength = 32; p.lazyLimit = 128; break;
    default: p.chainLength = 400; p.niceLength = 257; p.goodLength = 64; p.lazyLimit = 257; break;
  }
  return p;
}

// Input is parsed and coded in pieces of this size so that token memory
// stays bounded for large files.
constexpr uint32_t kSegment = 1u << 20;

}  // namespace

class CompressorState {
 public:
  LzEncoder lz;
  MatchFinder finder;
  // The decoder's window as a flat buffer: earlier files of a solid stream,
  // then the current file (as the decoder's window holds it, before filters).
  std::vector<uint8_t> window;
  std::vector<LzToken> tokens;
  std::vector<std::vector<uint8_t>> records;
  bool started = false;
};

Compressor::Compressor(const CompressOptions& options)
    : options_(options), state_(new CompressorState) {
  if (options_.level < 1) options_.level = 1;
  if (options_.level > 5) options_.level = 5;
}

Compressor::~Compressor() = default;

bool Compressor::CompressFile(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  CompressorState& s = *state_;
  const bool solid = options_.solid && s.started;
  s.started = true;
  if (!solid) {
    s.lz.ResetNonSolid();
    s.finder.Reset();
    s.window.clear();
  } else if (s.window.size() > 2 * size_t(kWindowSize)) {
    // Keep at least one window of history; dropping whole windows keeps the
    // finder's cyclic links where they are.
    size_t drop = (s.window.size() - kWindowSize) / kWindowSize * kWindowSize;
    s.window.erase(s.window.begin(), s.window.begin() + drop);
    s.finder.Rebase(static_cast<uint32_t>(drop));
  }
  s.lz.StartFile();
  const uint32_t fileStart = static_cast<uint32_t>(s.window.size());
  s.window.insert(s.window.end(), data, data + size);
  const uint32_t fileEnd = static_cast<uint32_t>(s.window.size());
  const uint32_t minPos = solid ? 0 : fileStart;

  BitWriter bits(out);
  const ParseParams params = ParamsForLevel(options_.level);
  for (uint32_t seg = fileStart; seg < fileEnd; seg += std::min(kSegment, fileEnd - seg)) {
    uint32_t segEnd = seg + std::min(kSegment, fileEnd - seg);
    s.tokens.clear();
    s.records.clear();
    LzHistory history = s.lz.History();
    s.finder.Parse(s.window.data(), seg, segEnd, minPos, fileEnd, params, history, s.tokens);
    s.lz.WriteTokens(s.tokens.data(), s.tokens.size(), s.records, bits);
  }
  s.lz.EndFile(bits, options_.solid);
  return true;
}
