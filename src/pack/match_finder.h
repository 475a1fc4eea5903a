#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_encoder.h"

struct ParseParams {
  int ChainLength = 32;       // candidates tried per position (tree: nodes visited)
  uint32_t NiceLength = 128;  // a match this long ends the search
  int Lazy = 1;               // 0 greedy, 1 look one byte ahead
  int LiteralBits = 8;        // assumed cost of a literal when matches are weighed
  uint32_t GoodLength = 16;   // look ahead with a quarter of the chain past this
  uint32_t LazyLimit = 64;    // no look-ahead past this
  bool Optimal = false;       // cheapest path per stretch instead of lazy matching
  bool Tree = false;          // binary trees instead of hash chains (optimal parse only)
  int Passes = 1;             // optimal parse: passes, each priced by the one before
  uint32_t Stretch = 4096;    // optimal parse: bytes per cheapest-path search
};

// Bit prices of the symbols for the optimal parse, from the tables in force.
struct LzPrices {
  uint8_t Main[LzMainSymbols];
  uint8_t Dist[LzDistSymbols];
  uint8_t Low[LzLowDistSymbols];
  uint8_t RepLen[LzRepLenSymbols];
  void FromLengths(const uint8_t* lengths);
};

// A match found for a position: its length and distance.
struct MatchCandidate {
  uint32_t Length;
  uint32_t Distance;
};

// What MatchFinder::Gather found for a stretch of the buffer: position
// Start + i has the candidates Found[First[i]] .. Found[First[i + 1] - 1],
// of rising length. It is all a parse needs of the finder, so the finder can
// go on to the next stretch while another thread parses this one.
struct GatheredMatches {
  uint32_t Start = 0;
  uint32_t End = 0;
  uint32_t MinPos = 0;    // matches reach no further back
  uint32_t ReachCap = 0;  // nor further than this distance (the finder's tables)
  std::vector<uint32_t> First;
  std::vector<MatchCandidate> Found;
};

// Finds matches over a buffer of window data; positions are buffer indexes.
// Hash chains or binary trees span the 4 MB window through cyclic link
// arrays.
class MatchFinder {
 public:
  MatchFinder();
  // Sizes the tables for `bytes` of history plus input (at most one window)
  // and takes the search kind and depth from `params`; tables that must grow
  // start empty.
  void Reserve(uint32_t bytes, const ParseParams& params);
  // The owner dropped `drop` bytes (a multiple of the window size) from the
  // front of its buffer.
  void Rebase(uint32_t drop);
  // Parses buf[start, end) into tokens; matches reach no further back than
  // minPos and no further forward than end. `limit` is the buffer size.
  void Parse(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit,
             const ParseParams& params, LzHistory& history, std::vector<LzToken>& tokens);
  // Collects the matches of every position of buf[start, end) for a
  // GatheredParser (which may then run several times over them).
  void Gather(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit,
              const ParseParams& params, GatheredMatches& out);
  // Adds positions to the chains without parsing (data sent another way).
  void Insert(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit);

 private:
  struct Best {
    uint32_t Length;
    uint32_t Distance;
    int32_t Gain;
  };
  using Candidate = MatchCandidate;
  Best Find(const uint8_t* buf, uint32_t pos, uint32_t end, uint32_t minPos, uint32_t limit,
            const ParseParams& params, const LzHistory& history, int chain);
  void InsertOne(const uint8_t* buf, uint32_t pos, uint32_t limit);
  void LinkPosition(const uint8_t* cur, uint32_t pos, uint32_t& cand, uint32_t& cand2, uint32_t& cand3);
  // Inserts pos and appends its matches of rising length (the nearest found
  // for each) to `found`.
  void FindAll(const uint8_t* buf, uint32_t pos, uint32_t maxLen, uint32_t reach, uint32_t limit,
               const ParseParams& params, std::vector<Candidate>& found);
  // Puts pos into its binary tree, appending the matches longer than
  // `bestLen` met on the way when `found` is given. Lengths are searched up
  // to `lenLimit`.
  void TreeInsert(const uint8_t* buf, uint32_t pos, uint32_t lenLimit, uint32_t reach, int depth,
                  uint32_t bestLen, std::vector<Candidate>* found);
  std::vector<uint32_t> head_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> prev_;  // chains: one link per position; trees: two
  int hashBits_ = 0;
  uint32_t prevMask_ = 0;
  bool tree_ = false;
  uint32_t treeNice_ = 128;
  int treeDepth_ = 32;
  uint32_t minPos_ = 0;
};

// Parses what MatchFinder::Gather found; keeps its working memory from one
// stretch to the next.
class GatheredParser {
 public:
  // The cheapest path through the gathered stretch under `prices`, stretch by
  // stretch; `history` is the distance history at its start and is advanced.
  void ParseGathered(const uint8_t* buf, const GatheredMatches& g, const ParseParams& params,
                     const LzPrices& prices, LzHistory& history, std::vector<LzToken>& tokens);
  // Lazy matching over the gathered stretch: a second opinion on the
  // cheapest path, whose fixed prices can mislead it.
  void ParseLazyGathered(const uint8_t* buf, const GatheredMatches& g, const ParseParams& params,
                         LzHistory& history, std::vector<LzToken>& tokens) const;

 private:
  struct Best {
    uint32_t Length;
    uint32_t Distance;
    int32_t Gain;
  };
  Best BestGathered(const uint8_t* buf, const GatheredMatches& g, uint32_t pos, const ParseParams& params,
                    const LzHistory& history) const;
  // The last step of the cheapest path to a position: a literal, a match,
  // or a match, a literal and the same distance once more (`Again` > 0),
  // which is how a path enters a distance that only pays off later.
  struct Step {
    uint32_t Length;  // 1: literal
    uint32_t Distance;
    uint32_t Again;
    uint32_t Span() const { return Again ? Length + 1 + Again : Length; }
  };
  std::vector<uint32_t> cost_;
  std::vector<Step> step_;
  std::vector<LzHistory> histories_;

  std::vector<LzToken> path_;
};
