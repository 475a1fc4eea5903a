/*
 * Turns parsed LZ tokens into coded blocks with Huffman tables, keeping a copy of every piece of
 * decoder state that changes how a token must be coded. Prepare maps tokens to Coded entries while
 * advancing a distance history and the low-distance repeat state. Count tallies one frequency
 * array split into four sub-tables, BuildLengths makes code lengths from it, WriteHeader sends
 * those lengths and builds canonical codes, and WriteCoded emits the symbols. WriteHeader must run
 * before WriteCoded, because PutSymbol reads codes_. WriteBlock chooses between the tables in
 * force and a new header, and WriteTokens groups chunks of tokens into blocks.
 */
#include "pack/lz_encoder.h"

#include <cstring>

#include "pack/huffman_builder.h"

using namespace lz;

namespace {

// Start of each sub-table inside the shared frequency, length and code arrays: main symbols,
// distance slots, low-distance symbols, then rep-length slots.
constexpr int kMainOffset = 0;
constexpr int kDistOffset = LzMainSymbols;
constexpr int kLowOffset = LzMainSymbols + LzDistSymbols;
constexpr int kRepOffset = LzMainSymbols + LzDistSymbols + LzLowDistSymbols;
// Count and WriteCoded handle a low symbol only when Low <= LzLowDistRepeat, and these markers
// mean that no low symbol is sent.
constexpr uint8_t kNone = 0xFF;
constexpr uint8_t kImpliedLow = 0xFE;  // low bits supplied by a running repeat

// One symbol of the code-length alphabet, followed by Bits extra bits that hold Value.
struct LengthSym {
  uint8_t Sym;
  uint8_t Bits;
  uint8_t Value;
};

// Turns 404 lengths into code-length symbols, sent against `prev`.
void LengthSymbols(const uint8_t* lengths, const uint8_t* prev, std::vector<LengthSym>& syms) {
  // Zero runs of 3 to 10 become symbol 18 and runs of 11 to 138 become 19. For example, 12 zeros
  // give {19, 7, 1}, and 150 zeros give 138 and then a second symbol for the remaining 12.
  syms.clear();
  int p = 0;
  while (p < LzTableLengths) {
    int run = 1;
    while (p + run < LzTableLengths && lengths[p + run] == lengths[p]) ++run;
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
    // Copies of the length just sent use 16 or 17 with the same ranges as the zero runs. Fewer
    // than 3 leftover copies are sent one by one below, so a run of five 7s gives one difference
    // and then {16, 3, 1}.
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
  // Each length takes 4 bits, and 15 is an escape. After 15, a 0 means a literal 15 and n means n
  // + 2 zeros, so 5 zeros cost 8 bits as 15, 3. Runs stop at 17 so that take - 2 fits in 4 bits.
  // With out null, only the bits are counted, so estimates and writes follow the same path.
  uint64_t bits = 0;
  for (int p = 0; p < LzCodeLenSymbols;) {
    int v = codeLen[p];
    if (v == 0) {
      int run = 1;
      while (p + run < LzCodeLenSymbols && codeLen[p + run] == 0) ++run;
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
  uint32_t freq[LzCodeLenSymbols] = {0};
  for (const LengthSym& s : syms) ++freq[s.Sym];
  uint8_t codeLen[LzCodeLenSymbols];
  uint16_t codes[LzCodeLenSymbols];
  // A Huffman code over the symbols of this one header. Its own lengths are sent first, and the
  // codes are built only when writing.
  BuildCodeLengths(freq, LzCodeLenSymbols, LzMaxCodeBits, codeLen);
  uint64_t bits = CodeLenCodeBits(codeLen, out);
  if (out) BuildCanonicalCodes(codeLen, LzCodeLenSymbols, codes);
  for (const LengthSym& s : syms) {
    // Each symbol costs its code length plus its extra bits.
    bits += codeLen[s.Sym] + s.Bits;
    if (out) {
      out->PutBits(codes[s.Sym], codeLen[s.Sym]);
      out->PutBits(s.Value, s.Bits);
    }
  }
  return bits;
}

}  // namespace

LzEncoder::LzEncoder() { ResetNonSolid(); }

// Forgets the history, the low-distance state and the tables, so the next header is sent against
// all-zero lengths.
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

// The history and low state are taken by reference, so callers can run this on copies for
// estimates or on the live state for writing.
void LzEncoder::Prepare(const LzToken* tokens, size_t count, LzHistory& history,
                        uint32_t& prevLow, int32_t& lowRepeat, std::vector<Coded>& coded) const {
  coded.clear();
  coded.reserve(count);
  std::vector<uint32_t> longIndex;
  for (size_t i = 0; i < count; ++i) {
    const LzToken& t = tokens[i];
    Coded c = {0, kNone, kNone, 0, 0, 0, 0, 0};
    if (t.Length == LzToken::kRecord) {
      c.Sym = LzFilterRecord;
      c.Record = t.Value;
    } else if (t.Length == 0) {
      c.Sym = static_cast<uint16_t>(t.Value);
    } else {
      const uint32_t len = t.Length, dist = t.Value;
      // The history is classified before Apply, so each token is judged against the distances that
      // came before it.
      LzHistory::Kind kind = history.Classify(len, dist);
      switch (kind) {
        case LzHistory::kRepeatLast:
          c.Sym = LzRepeatLast;
          break;
        case LzHistory::kRep0:
        case LzHistory::kRep1:
        case LzHistory::kRep2:
        case LzHistory::kRep3: {
          // The length counts from LzOldDistMinLength, and its slot goes through the rep-length
          // table (Sub).
          uint32_t v = len - LzOldDistMinLength;
          int r = LengthSlot(v);
          c.Sym = static_cast<uint16_t>(LzOldDistFirst + (kind - LzHistory::kRep0));
          c.Sub = static_cast<uint8_t>(r);
          c.LenBits = LengthBits[r];
          c.LenExtra = v - LengthBase[r];
          break;
        }
        case LzHistory::kShort: {
          int k = 0;
          while (k < 7 && dist - 1 >= ShortDistBase[k + 1]) ++k;
          c.Sym = static_cast<uint16_t>(LzShortFirst + k);
          c.DistBits = ShortDistBits[k];
          c.DistExtra = dist - 1 - ShortDistBase[k];
          break;
        }
        default: {  // kNew; the parser never hands over anything else
          uint32_t v = len - MatchLengthBonus(dist) - LzMatchMinLength;
          int r = LengthSlot(v);
          c.Sym = static_cast<uint16_t>(LzMatchFirst + r);
          c.LenBits = LengthBits[r];
          c.LenExtra = v - LengthBase[r];
          int slot = DistSlot(dist - 1);
          uint32_t x = dist - 1 - DistBase[slot];
          c.Sub = static_cast<uint8_t>(slot);
          // Lower slots send all their extra bits raw. From LzLowDistFirstSlot on, the lowest
          // LzLowDistBits bits go through the low-distance table, and only the high part is sent
          // raw. longIndex keeps these entries for the repeat pass.
          if (slot < LzLowDistFirstSlot) {
            c.DistBits = DistBits[slot];
            c.DistExtra = x;
          } else {
            c.DistBits = static_cast<uint8_t>(DistBits[slot] - LzLowDistBits);
            c.DistExtra = x >> LzLowDistBits;
            c.Low = static_cast<uint8_t>(x & ((1u << LzLowDistBits) - 1));
            longIndex.push_back(static_cast<uint32_t>(coded.size()));
          }
          kind = LzHistory::kNew;
          break;
        }
      }
      // The history is applied after coding, so the next token is classified against the updated
      // distances.
      history.Apply(kind, len, dist);
    }
    coded.push_back(c);
  }
  // The repeat code commits the next fifteen long distances to the same low
  // bits, so it is used only where this block shows they all have them.
  const size_t n = longIndex.size();
  // lowRepeat carries over from earlier calls. While it counts down, entries get kImpliedLow and
  // send no low symbol.
  for (size_t j = 0; j < n; ++j) {
    Coded& c = coded[longIndex[j]];
    uint32_t v = c.Low;
    if (lowRepeat > 0) {
      --lowRepeat;
      c.Low = kImpliedLow;
      continue;
    }
    // j + count < n makes sure that all the entries the repeat covers lie in this block. The entry
    // at j and the next LzLowDistRepeatCount entries must all equal prevLow.
    if (v == prevLow && j + LzLowDistRepeatCount < n) {
      bool all = true;
      for (size_t k = 1; k <= LzLowDistRepeatCount && all; ++k) all = coded[longIndex[j + k]].Low == prevLow;
      if (all) {
        c.Low = LzLowDistRepeat;
        lowRepeat = LzLowDistRepeatCount;
        continue;
      }
    }
    // prevLow changes only for a value that is sent explicitly.
    prevLow = v;
  }
}

// rawBits counts everything sent outside the Huffman codes: length and distance extra bits, and 8
// bits per record byte.
void LzEncoder::Count(const std::vector<Coded>& coded,
                      const std::vector<std::vector<uint8_t>>& records, Stats& stats,
                      uint64_t& rawBits) const {
  std::memset(stats.Freq, 0, sizeof(stats.Freq));
  rawBits = 0;
  for (const Coded& c : coded) {
    ++stats.Freq[kMainOffset + c.Sym];
    rawBits += c.LenBits + c.DistBits;
    if (c.Sym >= LzMatchFirst)
      ++stats.Freq[kDistOffset + c.Sub];
    else if (c.Sym >= LzOldDistFirst && c.Sym < LzShortFirst)
      ++stats.Freq[kRepOffset + c.Sub];
    else if (c.Sym == LzFilterRecord)
      rawBits += 8 * uint64_t(records[c.Record].size());
    if (c.Low <= LzLowDistRepeat) ++stats.Freq[kLowOffset + c.Low];
  }
  // Each block ends with one end-of-block symbol, so that symbol always gets a code.
  ++stats.Freq[kMainOffset + LzEndOfBlock];
}

void LzEncoder::BuildLengths(const Stats& stats, uint8_t* lengths) const {
  BuildCodeLengths(stats.Freq + kMainOffset, LzMainSymbols, LzMaxCodeBits, lengths + kMainOffset);
  BuildCodeLengths(stats.Freq + kDistOffset, LzDistSymbols, LzMaxCodeBits, lengths + kDistOffset);
  BuildCodeLengths(stats.Freq + kLowOffset, LzLowDistSymbols, LzMaxCodeBits, lengths + kLowOffset);
  BuildCodeLengths(stats.Freq + kRepOffset, LzRepLenSymbols, LzMaxCodeBits, lengths + kRepOffset);
}

// The 2 bits are the block-type flag and the keep flag that WriteHeader writes.
uint64_t LzEncoder::HeaderBits(const uint8_t* lengths, bool keep) const {
  static const uint8_t zeros[LzTableLengths] = {0};
  std::vector<LengthSym> syms;
  LengthSymbols(lengths, keep ? lengths_ : zeros, syms);
  return 2 + LengthSymbolsBits(syms, nullptr);
}

void LzEncoder::WriteHeader(const uint8_t* lengths, BitWriter& out) {
  static const uint8_t zeros[LzTableLengths] = {0};
  // The lengths are sent as differences from the tables in force, or from zeros if that is
  // shorter.
  bool keep = HeaderBits(lengths, true) < HeaderBits(lengths, false);
  out.AlignToByte();
  out.PutBits(0, 1);  // LZ block
  out.PutBits(keep ? 1 : 0, 1);
  std::vector<LengthSym> syms;
  LengthSymbols(lengths, keep ? lengths_ : zeros, syms);
  LengthSymbolsBits(syms, &out);
  // The sent lengths become the reference for the next header. The low state restarts at 0 to
  // match the zeros that WriteBlock starts Prepare from.
  std::memcpy(lengths_, lengths, LzTableLengths);
  BuildCanonicalCodes(lengths_ + kMainOffset, LzMainSymbols, codes_ + kMainOffset);
  BuildCanonicalCodes(lengths_ + kDistOffset, LzDistSymbols, codes_ + kDistOffset);
  BuildCanonicalCodes(lengths_ + kLowOffset, LzLowDistSymbols, codes_ + kLowOffset);
  BuildCanonicalCodes(lengths_ + kRepOffset, LzRepLenSymbols, codes_ + kRepOffset);
  tablesRead_ = true;
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  mode_ = Mode::kInLzBlock;
}

// For each token the order is: main symbol, then for an old distance its rep-length slot and extra
// bits, for a short distance its extra bits, and for a new match the length extra bits, distance
// slot, high distance bits and low symbol. Literals and repeat-last send nothing more.
void LzEncoder::WriteCoded(const std::vector<Coded>& coded,
                           const std::vector<std::vector<uint8_t>>& records,
                           BitWriter& out) const {
  for (const Coded& c : coded) {
    PutSymbol(kMainOffset, c.Sym, out);
    if (c.Sym < 256 || c.Sym == LzRepeatLast) continue;
    if (c.Sym == LzFilterRecord) {
      for (uint8_t b : records[c.Record]) out.PutBits(b, 8);
    } else if (c.Sym < LzShortFirst) {
      PutSymbol(kRepOffset, c.Sub, out);
      out.PutBits(c.LenExtra, c.LenBits);
    } else if (c.Sym < LzMatchFirst) {
      out.PutBits(c.DistExtra, c.DistBits);
    } else {
      out.PutBits(c.LenExtra, c.LenBits);
      PutSymbol(kDistOffset, c.Sub, out);
      out.PutBits(c.DistExtra, c.DistBits);
      if (c.Low <= LzLowDistRepeat) PutSymbol(kLowOffset, c.Low, out);
    }
  }
}

// Prices a block under tables of its own, using a copy of the history and a low state that starts
// from zero. The encoder's state is not changed.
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
  uint8_t lengths[LzTableLengths];
  BuildLengths(stats, lengths);
  return raw + CodedBits(stats.Freq, lengths, LzTableLengths) + HeaderBits(lengths, false);
}

// Count gets an empty record list, so the tokens must not contain any kRecord tokens.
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
  // The size of a header sent from scratch, rounded down to whole bytes. It is 0 when no tables
  // are held.
  return tablesRead_ ? static_cast<uint32_t>(HeaderBits(lengths_, false) / 8) : 0;
}

// scratch_ is left out because Prepare clears it before each use.
void LzEncoder::Save(State& state) const {
  state.History = history_;
  state.PrevLowDist = prevLowDist_;
  state.LowDistRepeat = lowDistRepeat_;
  state.TablesRead = tablesRead_;
  state.StreamMode = mode_;
  std::memcpy(state.Lengths, lengths_, sizeof(lengths_));
  std::memcpy(state.Codes, codes_, sizeof(codes_));
}

void LzEncoder::Restore(const State& state) {
  history_ = state.History;
  prevLowDist_ = state.PrevLowDist;
  lowDistRepeat_ = state.LowDistRepeat;
  tablesRead_ = state.TablesRead;
  mode_ = state.StreamMode;
  std::memcpy(lengths_, state.Lengths, sizeof(lengths_));
  std::memcpy(codes_, state.Codes, sizeof(codes_));
}

void LzEncoder::WriteBlock(const LzToken* tokens, size_t count,
                           const std::vector<std::vector<uint8_t>>& records, BitWriter& out) {
  Stats stats;
  uint64_t raw;
  uint8_t lengths[LzTableLengths];
  if (mode_ == Mode::kInLzBlock) {
    // Going on with the tables already in force saves a header when every
    // symbol still has a code and the old statistics still fit well enough.
    LzHistory keepHistory = history_;
    uint32_t keepLow = prevLowDist_;
    int32_t keepRepeat = lowDistRepeat_;
    // The trial runs on copies, so turning it down leaves the state untouched.
    Prepare(tokens, count, keepHistory, keepLow, keepRepeat, scratch_);
    Count(scratch_, records, stats, raw);
    bool usable = true;
    // A symbol this block uses but the current tables gave length 0 cannot be sent, so new tables
    // are needed.
    for (int i = 0; i < LzTableLengths && usable; ++i)
      usable = stats.Freq[i] == 0 || lengths_[i] != 0;
    if (usable) {
      uint64_t keepBits = raw + CodedBits(stats.Freq, lengths_, LzTableLengths);
      // Starting anew also costs the end-of-block code under the current tables plus a few more
      // bits. Ties keep the current tables.
      uint64_t newBits = EstimateBlockBits(tokens, count, records) + lengths_[LzEndOfBlock] + 1 + 4;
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
  // This time Prepare advances the live history_ and the low state directly.
  Prepare(tokens, count, history_, prevLowDist_, lowDistRepeat_, scratch_);
  Count(scratch_, records, stats, raw);
  BuildLengths(stats, lengths);
  WriteHeader(lengths, out);
  WriteCoded(scratch_, records, out);
}

// After end-of-block, a 1 bit says that a new header follows. tablesRead_ is cleared, so StartFile
// would expect a header.
void LzEncoder::EndBlockForNewHeader(BitWriter& out) {
  if (mode_ != Mode::kInLzBlock) return;
  PutSymbol(kMainOffset, LzEndOfBlock, out);
  out.PutBits(1, 1);
  tablesRead_ = false;
  mode_ = Mode::kExpectHeader;
}

void LzEncoder::EndFile(BitWriter& out, bool keepTables) {
  // Without tables there is no end-of-block code yet, so an empty block is written first. Its
  // Count gives end-of-block a code.
  if (mode_ == Mode::kExpectHeader) WriteBlock(nullptr, 0, {}, out);
  if (mode_ == Mode::kInLzBlock) {
    PutSymbol(kMainOffset, LzEndOfBlock, out);
    // A 0 bit means no new header follows. The next bit is 0 to keep the tables and 1 to drop
    // them.
    out.PutBits(0, 1);
    out.PutBits(keepTables ? 0 : 1, 1);
    tablesRead_ = keepTables;
  }
  out.AlignToByte();
}

// Raw bits are left out, because they are the same whichever way chunks are grouped.
uint64_t LzEncoder::StatsBits(const Stats& stats) const {
  uint8_t lengths[LzTableLengths];
  BuildLengths(stats, lengths);
  return CodedBits(stats.Freq, lengths, LzTableLengths) + HeaderBits(lengths, false);
}

void LzEncoder::WriteTokens(const LzToken* tokens, size_t count,
                            const std::vector<std::vector<uint8_t>>& records, BitWriter& out) {
  // An empty run writes nothing, not even a header.
  if (count == 0) return;
  // Statistics per chunk of tokens; neighbouring chunks share a block while
  // one table for both costs less than two tables and a second header.
  const size_t kChunk = 4096;
  LzHistory history = history_;
  uint32_t prevLow = 0;
  int32_t lowRepeat = 0;
  // This Prepare works on a copy and serves only for the chunk statistics. Each WriteBlock call
  // below prepares again from the live state.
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
    for (int i = 0; i < LzTableLengths; ++i) merged.Freq[i] = block.Freq[i] + chunk.Freq[i];
    // Each Count adds one end-of-block, so the merged sum would count two of them.
    --merged.Freq[LzEndOfBlock];
    uint64_t mergedBits = StatsBits(merged);
    uint64_t chunkBits = StatsBits(chunk);
    // This is a greedy choice: a chunk joins the open block when one table for both is no dearer.
    // Otherwise the block ends where the chunk starts.
    if (mergedBits <= blockBits + chunkBits) {
      block = merged;
      blockBits = mergedBits;
    } else {
      bounds.push_back(start);
      block = chunk;
      blockBits = chunkBits;
    }
  }
  // The bounds are ascending block ends, and the last one is count, so the final block is always
  // written.
  bounds.push_back(count);
  size_t begin = 0;
  for (size_t end : bounds) {
    WriteBlock(tokens + begin, end - begin, records, out);
    begin = end;
  }
}
