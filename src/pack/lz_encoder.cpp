#include "pack/lz_encoder.h"

#include <cstring>

#include "pack/huffman_builder.h"

using namespace lz;

namespace {

constexpr int kMainOffset = 0;
constexpr int kDistOffset = kMainSymbols;
constexpr int kLowOffset = kMainSymbols + kDistSymbols;
constexpr int kRepOffset = kMainSymbols + kDistSymbols + kLowDistSymbols;
constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kImpliedLow = 0xFE;  // low bits supplied by a running repeat

struct LengthSym {
  uint8_t sym;
  uint8_t bits;
  uint8_t value;
};

// Turns 404 lengths into code-length symbols, sent against `prev`.
void LengthSymbols(const uint8_t* lengths, const uint8_t* prev, std::vector<LengthSym>& syms) {
  syms.clear();
  int p = 0;
  while (p < kTableLengths) {
    int run = 1;
    while (p + run < kTableLengths && lengths[p + run] == lengths[p]) ++run;
    if (lengths[p] == 0 && run >= 3) {
      int take = run > 138 ? 138 : run;
      if (take <= 10)
        syms.push_back({18, 3, static_cast<uint8_t>(take - 3)});
      else
        syms.push_back({19, 7, static_cast<uint8_t>(take - 11)});
      p += take;
      continue;
    }
    // The first of a run goes as a difference; the rest may repeat it.
    syms.push_back({static_cast<uint8_t>((lengths[p] - prev[p]) & 15), 0, 0});
    ++p;
    --run;
    while (run >= 3) {
      int take = run > 138 ? 138 : run;
      if (take <= 10)
        syms.push_back({16, 3, static_cast<uint8_t>(take - 3)});
      else
        syms.push_back({17, 7, static_cast<uint8_t>(take - 11)});
      p += take;
      run -= take;
    }
    while (run > 0) {
      syms.push_back({static_cast<uint8_t>((lengths[p] - prev[p]) & 15), 0, 0});
      ++p;
      --run;
    }
  }
}

// Bits of the 20 four-bit code-length lengths, with the zero-run escape.
uint64_t CodeLenCodeBits(const uint8_t* codeLen, BitWriter* out) {
  uint64_t bits = 0;
  for (int p = 0; p < kCodeLenSymbols;) {
    int v = codeLen[p];
    if (v == 0) {
      int run = 1;
      while (p + run < kCodeLenSymbols && codeLen[p + run] == 0) ++run;
      if (run >= 3) {
        int take = run > 17 ? 17 : run;
        if (out) {
          out->PutBits(15, 4);
          out->PutBits(take - 2, 4);
        }
        bits += 8;
        p += take;
        continue;
      }
    }
    if (v == 15) {
      if (out) {
        out->PutBits(15, 4);
        out->PutBits(0, 4);
      }
      bits += 8;
    } else {
      if (out) out->PutBits(v, 4);
      bits += 4;
    }
    ++p;
  }
  return bits;
}

uint64_t LengthSymbolsBits(const std::vector<LengthSym>& syms, BitWriter* out) {
  uint32_t freq[kCodeLenSymbols] = {0};
  for (const LengthSym& s : syms) ++freq[s.sym];
  uint8_t codeLen[kCodeLenSymbols];
  uint16_t codes[kCodeLenSymbols];
  BuildCodeLengths(freq, kCodeLenSymbols, kMaxCodeBits, codeLen);
  uint64_t bits = CodeLenCodeBits(codeLen, out);
  if (out) BuildCanonicalCodes(codeLen, kCodeLenSymbols, codes);
  for (const LengthSym& s : syms) {
    bits += codeLen[s.sym] + s.bits;
    if (out) {
      out->PutBits(codes[s.sym], codeLen[s.sym]);
      out->PutBits(s.value, s.bits);
    }
  }
  return bits;
}

}  // namespace

LzEncoder::LzEncoder() { ResetNonSolid(); }

void LzEncoder::ResetNonSolid() {
  history_ = LzHistory();
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  tablesRead_ = false;
  mode_ = Mode::kExpectHeader;
  std::memset(lengths_, 0, sizeof(lengths_));
  std::memset(codes_, 0, sizeof(codes_));
}

void LzEncoder::StartFile() { mode_ = tablesRead_ ? Mode::kInLzBlock : Mode::kExpectHeader; }

void LzEncoder::Prepare(const LzToken* tokens, size_t count, LzHistory& history,
                        uint32_t& prevLow, int32_t& lowRepeat, std::vector<Coded>& coded) const {
  coded.clear();
  coded.reserve(count);
  std::vector<uint32_t> longIndex;
  for (size_t i = 0; i < count; ++i) {
    const LzToken& t = tokens[i];
    Coded c = {0, kNone, kNone, 0, 0, 0, 0, 0};
    if (t.length == LzToken::kRecord) {
      c.sym = kSymFilter;
      c.record = t.value;
    } else if (t.length == 0) {
      c.sym = static_cast<uint16_t>(t.value);
    } else {
      const uint32_t len = t.length, dist = t.value;
      LzHistory::Kind kind = history.Classify(len, dist);
      switch (kind) {
        case LzHistory::kRepeatLast:
          c.sym = kSymRepeatLast;
          break;
        case LzHistory::kRep0:
        case LzHistory::kRep1:
        case LzHistory::kRep2:
        case LzHistory::kRep3: {
          uint32_t v = len - 2;
          int r = LengthSlot(v);
          c.sym = static_cast<uint16_t>(kSymRepFirst + (kind - LzHistory::kRep0));
          c.sub = static_cast<uint8_t>(r);
          c.lenBits = kLengthBits[r];
          c.lenExtra = v - kLengthBase[r];
          break;
        }
        case LzHistory::kShort: {
          int k = 0;
          while (k < 7 && dist - 1 >= kShortDistBase[k + 1]) ++k;
          c.sym = static_cast<uint16_t>(kSymShortFirst + k);
          c.distBits = kShortDistBits[k];
          c.distExtra = dist - 1 - kShortDistBase[k];
          break;
        }
        default: {  // kNew; the parser never hands over anything else
          uint32_t v = len - LengthBonus(dist) - 3;
          int r = LengthSlot(v);
          c.sym = static_cast<uint16_t>(kSymMatchFirst + r);
          c.lenBits = kLengthBits[r];
          c.lenExtra = v - kLengthBase[r];
          int slot = DistSlot(dist - 1);
          uint32_t x = dist - 1 - kDistBase[slot];
          c.sub = static_cast<uint8_t>(slot);
          if (slot <= 9) {
            c.distBits = kDistBits[slot];
            c.distExtra = x;
          } else {
            c.distBits = static_cast<uint8_t>(kDistBits[slot] - 4);
            c.distExtra = x >> 4;
            c.low = static_cast<uint8_t>(x & 15);
            longIndex.push_back(static_cast<uint32_t>(coded.size()));
          }
          kind = LzHistory::kNew;
          break;
        }
      }
      history.Apply(kind, len, dist);
    }
    coded.push_back(c);
  }
  // The repeat code commits the next fifteen long distances to the same low
  // bits, so it is used only where this block shows they all have them.
  const size_t n = longIndex.size();
  for (size_t j = 0; j < n; ++j) {
    Coded& c = coded[longIndex[j]];
    uint32_t v = c.low;
    if (lowRepeat > 0) {
      --lowRepeat;
      c.low = kImpliedLow;
      continue;
    }
    if (v == prevLow && j + 15 < n) {
      bool all = true;
      for (size_t k = 1; k <= 15 && all; ++k) all = coded[longIndex[j + k]].low == prevLow;
      if (all) {
        c.low = 16;
        lowRepeat = 15;
        continue;
      }
    }
    prevLow = v;
  }
}

void LzEncoder::Count(const std::vector<Coded>& coded,
                      const std::vector<std::vector<uint8_t>>& records, Stats& stats,
                      uint64_t& rawBits) const {
  std::memset(stats.freq, 0, sizeof(stats.freq));
  rawBits = 0;
  for (const Coded& c : coded) {
    ++stats.freq[kMainOffset + c.sym];
    rawBits += c.lenBits + c.distBits;
    if (c.sym >= kSymMatchFirst)
      ++stats.freq[kDistOffset + c.sub];
    else if (c.sym >= kSymRepFirst && c.sym < kSymShortFirst)
      ++stats.freq[kRepOffset + c.sub];
    else if (c.sym == kSymFilter)
      rawBits += 8 * uint64_t(records[c.record].size());
    if (c.low <= 16) ++stats.freq[kLowOffset + c.low];
  }
  ++stats.freq[kMainOffset + kSymEndOfBlock];
}

void LzEncoder::BuildLengths(const Stats& stats, uint8_t* lengths) const {
  BuildCodeLengths(stats.freq + kMainOffset, kMainSymbols, kMaxCodeBits, lengths + kMainOffset);
  BuildCodeLengths(stats.freq + kDistOffset, kDistSymbols, kMaxCodeBits, lengths + kDistOffset);
  BuildCodeLengths(stats.freq + kLowOffset, kLowDistSymbols, kMaxCodeBits, lengths + kLowOffset);
  BuildCodeLengths(stats.freq + kRepOffset, kRepLenSymbols, kMaxCodeBits, lengths + kRepOffset);
}

uint64_t LzEncoder::HeaderBits(const uint8_t* lengths, bool keep) const {
  static const uint8_t zeros[kTableLengths] = {0};
  std::vector<LengthSym> syms;
  LengthSymbols(lengths, keep ? lengths_ : zeros, syms);
  return 2 + LengthSymbolsBits(syms, nullptr);
}

void LzEncoder::WriteHeader(const uint8_t* lengths, BitWriter& out) {
  static const uint8_t zeros[kTableLengths] = {0};
  bool keep = HeaderBits(lengths, true) < HeaderBits(lengths, false);
  out.AlignToByte();
  out.PutBits(0, 1);  // LZ block
  out.PutBits(keep ? 1 : 0, 1);
  std::vector<LengthSym> syms;
  LengthSymbols(lengths, keep ? lengths_ : zeros, syms);
  LengthSymbolsBits(syms, &out);
  std::memcpy(lengths_, lengths, kTableLengths);
  BuildCanonicalCodes(lengths_ + kMainOffset, kMainSymbols, codes_ + kMainOffset);
  BuildCanonicalCodes(lengths_ + kDistOffset, kDistSymbols, codes_ + kDistOffset);
  BuildCanonicalCodes(lengths_ + kLowOffset, kLowDistSymbols, codes_ + kLowOffset);
  BuildCanonicalCodes(lengths_ + kRepOffset, kRepLenSymbols, codes_ + kRepOffset);
  tablesRead_ = true;
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  mode_ = Mode::kInLzBlock;
}

void LzEncoder::WriteCoded(const std::vector<Coded>& coded,
                           const std::vector<std::vector<uint8_t>>& records,
                           BitWriter& out) const {
  for (const Coded& c : coded) {
    PutSymbol(kMainOffset, c.sym, out);
    if (c.sym < 256 || c.sym == kSymRepeatLast) continue;
    if (c.sym == kSymFilter) {
      for (uint8_t b : records[c.record]) out.PutBits(b, 8);
    } else if (c.sym < kSymShortFirst) {
      PutSymbol(kRepOffset, c.sub, out);
      out.PutBits(c.lenExtra, c.lenBits);
    } else if (c.sym < kSymMatchFirst) {
      out.PutBits(c.distExtra, c.distBits);
    } else {
      out.PutBits(c.lenExtra, c.lenBits);
      PutSymbol(kDistOffset, c.sub, out);
      out.PutBits(c.distExtra, c.distBits);
      if (c.low <= 16) PutSymbol(kLowOffset, c.low, out);
    }
  }
}

uint64_t LzEncoder::EstimateBlockBits(const LzToken* tokens, size_t count,
                                      const std::vector<std::vector<uint8_t>>& records) const {
  LzHistory history = history_;
  uint32_t prevLow = 0;
  int32_t lowRepeat = 0;
  std::vector<Coded> coded;
  Prepare(tokens, count, history, prevLow, lowRepeat, coded);
  Stats stats;
  uint64_t raw;
  Count(coded, records, stats, raw);
  uint8_t lengths[kTableLengths];
  BuildLengths(stats, lengths);
  return raw + CodedBits(stats.freq, lengths, kTableLengths) + HeaderBits(lengths, false);
}

void LzEncoder::BlockLengths(const LzToken* tokens, size_t count, uint8_t* lengths) const {
  LzHistory history = history_;
  uint32_t prevLow = 0;
  int32_t lowRepeat = 0;
  std::vector<Coded> coded;
  Prepare(tokens, count, history, prevLow, lowRepeat, coded);
  Stats stats;
  uint64_t raw;
  Count(coded, {}, stats, raw);
  BuildLengths(stats, lengths);
}

uint32_t LzEncoder::TableBytes() const {
  return tablesRead_ ? static_cast<uint32_t>(HeaderBits(lengths_, false) / 8) : 0;
}

void LzEncoder::Save(State& state) const {
  state.history = history_;
  state.prevLowDist = prevLowDist_;
  state.lowDistRepeat = lowDistRepeat_;
  state.tablesRead = tablesRead_;
  state.mode = mode_;
  std::memcpy(state.lengths, lengths_, sizeof(lengths_));
  std::memcpy(state.codes, codes_, sizeof(codes_));
}

void LzEncoder::Restore(const State& state) {
  history_ = state.history;
  prevLowDist_ = state.prevLowDist;
  lowDistRepeat_ = state.lowDistRepeat;
  tablesRead_ = state.tablesRead;
  mode_ = state.mode;
  std::memcpy(lengths_, state.lengths, sizeof(lengths_));
  std::memcpy(codes_, state.codes, sizeof(codes_));
}

void LzEncoder::WriteBlock(const LzToken* tokens, size_t count,
                           const std::vector<std::vector<uint8_t>>& records, BitWriter& out) {
  Stats stats;
  uint64_t raw;
  uint8_t lengths[kTableLengths];
  if (mode_ == Mode::kInLzBlock) {
    // Going on with the tables already in force saves a header when every
    // symbol still has a code and the old statistics still fit well enough.
    LzHistory keepHistory = history_;
    uint32_t keepLow = prevLowDist_;
    int32_t keepRepeat = lowDistRepeat_;
    Prepare(tokens, count, keepHistory, keepLow, keepRepeat, scratch_);
    Count(scratch_, records, stats, raw);
    bool usable = true;
    for (int i = 0; i < kTableLengths && usable; ++i)
      usable = stats.freq[i] == 0 || lengths_[i] != 0;
    if (usable) {
      uint64_t keepBits = raw + CodedBits(stats.freq, lengths_, kTableLengths);
      uint64_t newBits = EstimateBlockBits(tokens, count, records) + lengths_[kSymEndOfBlock] + 1 + 4;
      if (keepBits <= newBits) {
        WriteCoded(scratch_, records, out);
        history_ = keepHistory;
        prevLowDist_ = keepLow;
        lowDistRepeat_ = keepRepeat;
        return;
      }
    }
    EndBlockForNewHeader(out);
  }
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  Prepare(tokens, count, history_, prevLowDist_, lowDistRepeat_, scratch_);
  Count(scratch_, records, stats, raw);
  BuildLengths(stats, lengths);
  WriteHeader(lengths, out);
  WriteCoded(scratch_, records, out);
}

void LzEncoder::EndBlockForNewHeader(BitWriter& out) {
  if (mode_ != Mode::kInLzBlock) return;
  PutSymbol(kMainOffset, kSymEndOfBlock, out);
  out.PutBits(1, 1);
  tablesRead_ = false;
  mode_ = Mode::kExpectHeader;
}

void LzEncoder::EndFile(BitWriter& out, bool keepTables) {
  if (mode_ == Mode::kExpectHeader) WriteBlock(nullptr, 0, {}, out);
  if (mode_ == Mode::kInLzBlock) {
    PutSymbol(kMainOffset, kSymEndOfBlock, out);
    out.PutBits(0, 1);
    out.PutBits(keepTables ? 0 : 1, 1);
    tablesRead_ = keepTables;
  }
  out.AlignToByte();
}

uint64_t LzEncoder::StatsBits(const Stats& stats) const {
  uint8_t lengths[kTableLengths];
  BuildLengths(stats, lengths);
  return CodedBits(stats.freq, lengths, kTableLengths) + HeaderBits(lengths, false);
}

void LzEncoder::WriteTokens(const LzToken* tokens, size_t count,
                            const std::vector<std::vector<uint8_t>>& records, BitWriter& out) {
  if (count == 0) return;
  // Statistics per chunk of tokens; neighbouring chunks share a block while
  // one table for both costs less than two tables and a second header.
  const size_t kChunk = 4096;
  LzHistory history = history_;
  uint32_t prevLow = 0;
  int32_t lowRepeat = 0;
  Prepare(tokens, count, history, prevLow, lowRepeat, scratch_);
  std::vector<size_t> bounds;
  Stats block, chunk, merged;
  uint64_t raw;
  uint64_t blockBits = 0;
  std::vector<Coded> part;
  for (size_t start = 0; start < count; start += kChunk) {
    size_t end = start + kChunk < count ? start + kChunk : count;
    part.assign(scratch_.begin() + start, scratch_.begin() + end);
    Count(part, records, chunk, raw);
    if (start == 0) {
      block = chunk;
      blockBits = StatsBits(block);
      continue;
    }
    for (int i = 0; i < kTableLengths; ++i) merged.freq[i] = block.freq[i] + chunk.freq[i];
    --merged.freq[kSymEndOfBlock];
    uint64_t mergedBits = StatsBits(merged);
    uint64_t chunkBits = StatsBits(chunk);
    if (mergedBits <= blockBits + chunkBits) {
      block = merged;
      blockBits = mergedBits;
    } else {
      bounds.push_back(start);
      block = chunk;
      blockBits = chunkBits;
    }
  }
  bounds.push_back(count);
  size_t begin = 0;
  for (size_t end : bounds) {
    WriteBlock(tokens + begin, end - begin, records, out);
    begin = end;
  }
}
