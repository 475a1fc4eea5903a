#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/lz_tables.h"

// One parsed step of the LZ stream: a literal, a match, or a filter record.
struct LzToken {
  static constexpr uint32_t kRecord = 0xFFFFFFFFu;
  uint32_t Length;  // 0 = literal, kRecord = filter record, else match length
  uint32_t Value;   // literal byte, match distance, or record index
};

// The distance history the decoder keeps; parser and coder evolve it by the
// same rule so that the parser can look for matches at the old distances.
struct LzHistory {
  uint32_t OldDist[4] = {0, 0, 0, 0};
  uint32_t LastDist = 0;
  uint32_t LastLength = 0;

  enum Kind { kRepeatLast, kRep0, kRep1, kRep2, kRep3, kShort, kNew, kInvalid };
  Kind Classify(uint32_t length, uint32_t distance) const {
    if (length == LastLength && distance == LastDist && LastLength != 0) return kRepeatLast;
    if (length >= 2 && length <= 257)
      for (int k = 0; k < 4; ++k)
        if (OldDist[k] == distance) return static_cast<Kind>(kRep0 + k);
    if (length == 2 && distance <= 256) return kShort;
    uint32_t coded = length - MatchLengthBonus(distance);
    if (length >= 3 && coded >= 3 && coded <= 258 && distance <= lz::kMaxDistance) return kNew;
    return kInvalid;
  }
  void Apply(Kind kind, uint32_t length, uint32_t distance) {
    if (kind == kRepeatLast) return;
    if (kind >= kRep0 && kind <= kRep3) {
      for (int i = kind - kRep0; i > 0; --i) OldDist[i] = OldDist[i - 1];
    } else {
      OldDist[3] = OldDist[2];
      OldDist[2] = OldDist[1];
      OldDist[1] = OldDist[0];
    }
    OldDist[0] = distance;
    LastDist = distance;
    LastLength = length;
  }
};

// Writes LZ blocks: chooses the tables, sends them against the previous
// lengths, and codes the tokens. Mirrors every piece of decoder state that
// changes how a token must be coded.
class LzEncoder {
 public:
  enum class Mode { kExpectHeader, kInLzBlock, kOther };

  LzEncoder();
  void ResetNonSolid();
  // Called at the start of each file: the decoder reads a header first
  // unless it kept the tables from the previous file.
  void StartFile();

  LzHistory& History() { return history_; }
  // Code lengths of the tables last sent (all 0 before the first block).
  const uint8_t* Lengths() const { return lengths_; }
  Mode StreamMode() const { return mode_; }
  void SetStreamMode(Mode mode) { mode_ = mode; }

  // Codes one block of tokens. Records hold complete filter records (first
  // byte, length bytes, body) referenced by kRecord tokens.
  void WriteBlock(const LzToken* tokens, size_t count,
                  const std::vector<std::vector<uint8_t>>& records, BitWriter& out);
  // Codes a run of tokens, split into blocks where fresh tables pay.
  void WriteTokens(const LzToken* tokens, size_t count,
                   const std::vector<std::vector<uint8_t>>& records, BitWriter& out);
  // Ends the current LZ block so that a new block header (LZ or PPM) follows.
  void EndBlockForNewHeader(BitWriter& out);
  // Ends the file's data. keepTables: the next file of a solid stream goes
  // on with the current tables.
  void EndFile(BitWriter& out, bool keepTables);

  // Estimated bits of a block with its own tables (for block splitting).
  uint64_t EstimateBlockBits(const LzToken* tokens, size_t count,
                             const std::vector<std::vector<uint8_t>>& records) const;
  // The code lengths a block of these tokens (no filter records) would get
  // with tables of its own.
  void BlockLengths(const LzToken* tokens, size_t count, uint8_t* lengths) const;
  // Bytes the tables in force would take to send again from scratch: what
  // leaving the LZ stream for a while costs when it comes back.
  uint32_t TableBytes() const;

  // Everything that decides how the next tokens are coded, to go back to.
  struct State {
    LzHistory History;
    uint32_t PrevLowDist;
    int32_t LowDistRepeat;
    bool TablesRead;
    Mode StreamMode;
    uint8_t Lengths[LzTableLengths];
    uint16_t Codes[LzTableLengths];
  };
  void Save(State& state) const;
  void Restore(const State& state);

 private:
  struct Coded {
    uint16_t Sym;
    uint8_t Sub;       // dist slot or rep-length slot, 0xFF none
    uint8_t Low;       // low-distance symbol, 0xFF none
    uint8_t LenBits;
    uint8_t DistBits;
    uint32_t LenExtra;
    uint32_t DistExtra;  // high part for long distances
    uint32_t Record;     // record index for the filter symbol
  };
  struct Stats {
    uint32_t Freq[LzTableLengths];
  };

  void Prepare(const LzToken* tokens, size_t count, LzHistory& history, uint32_t& prevLow,
               int32_t& lowRepeat, std::vector<Coded>& coded) const;
  void Count(const std::vector<Coded>& coded, const std::vector<std::vector<uint8_t>>& records,
             Stats& stats, uint64_t& rawBits) const;
  void BuildLengths(const Stats& stats, uint8_t* lengths) const;
  uint64_t StatsBits(const Stats& stats) const;
  uint64_t HeaderBits(const uint8_t* lengths, bool keep) const;
  void WriteHeader(const uint8_t* lengths, BitWriter& out);
  void WriteCoded(const std::vector<Coded>& coded,
                  const std::vector<std::vector<uint8_t>>& records, BitWriter& out) const;
  void PutSymbol(int tableOffset, int sym, BitWriter& out) const {
    out.PutBits(codes_[tableOffset + sym], lengths_[tableOffset + sym]);
  }

  LzHistory history_;
  uint32_t prevLowDist_ = 0;
  int32_t lowDistRepeat_ = 0;
  bool tablesRead_ = false;
  Mode mode_ = Mode::kExpectHeader;
  uint8_t lengths_[LzTableLengths];  // current tables = the decoder's PreviousLengths
  uint16_t codes_[LzTableLengths];
  std::vector<Coded> scratch_;
};
