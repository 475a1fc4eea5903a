#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_encoder.h"

struct ParseParams {
  int chainLength = 32;       // candidates tried per position
  uint32_t niceLength = 128;  // a match this long ends the search
  int lazy = 1;               // 0 greedy, 1 look one byte ahead
  int literalBits = 8;        // assumed cost of a literal when matches are weighed
  uint32_t goodLength = 16;   // look ahead with a quarter of the chain past this
  uint32_t lazyLimit = 64;    // no look-ahead past this
  bool optimal = false;       // cheapest path per stretch instead of lazy matching
};

// Bit prices of the symbols for the optimal parse, from the tables in force.
struct LzPrices {
  uint8_t main[lz::kMainSymbols];
  uint8_t dist[lz::kDistSymbols];
  uint8_t repLen[lz::kRepLenSymbols];
  uint8_t low;  // average price of the low distance bits
  void FromLengths(const uint8_t* lengths);
};

// Hash chains over a buffer of window data; positions are buffer indexes.
// The chains span the 4 MB window through a cyclic link array.
class MatchFinder {
 public:
  MatchFinder();
  // Forgets the chains. Not needed for correctness (every candidate is
  // checked against the data and the reach), only for their quality.
  void Reset();
  // Sizes the tables for `bytes` of history plus input (at most one window);
  // tables that must grow start empty.
  void Reserve(uint32_t bytes);
  // The owner dropped `drop` bytes (a multiple of the window size) from the
  // front of its buffer.
  void Rebase(uint32_t drop);
  // Parses buf[start, end) into tokens; matches reach no further back than
  // minPos and no further forward than end. `limit` is the buffer size.
  void Parse(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit,
             const ParseParams& params, LzHistory& history, std::vector<LzToken>& tokens);
  // Like Parse, but chooses the tokens of each stretch by the cheapest path
  // under `prices`.
  void ParseOptimal(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos,
                    uint32_t limit, const ParseParams& params, const LzPrices& prices,
                    LzHistory& history, std::vector<LzToken>& tokens);
  // Adds positions to the chains without parsing (data sent another way).
  void Insert(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t limit);

 private:
  struct Best {
    uint32_t length;
    uint32_t distance;
    int32_t gain;
  };
  Best Find(const uint8_t* buf, uint32_t pos, uint32_t end, uint32_t minPos, uint32_t limit,
            const ParseParams& params, const LzHistory& history, int chain);
  void InsertOne(const uint8_t* buf, uint32_t pos, uint32_t limit);
  void LinkPosition(const uint8_t* cur, uint32_t pos, uint32_t& cand, uint32_t& cand2, uint32_t& cand3);
  struct Candidate {
    uint32_t length;
    uint32_t distance;
  };
  // Inserts pos and lists matches of rising length (the nearest for each).
  void FindAll(const uint8_t* buf, uint32_t pos, uint32_t maxLen, uint32_t reach, uint32_t limit,
               const ParseParams& params, std::vector<Candidate>& found);
  struct Node {
    uint32_t cost;
    uint32_t from;
    uint32_t length;  // 0: literal
    uint32_t distance;
    LzHistory history;
  };
  std::vector<Node> nodes_;
  std::vector<Candidate> found_;

  std::vector<uint32_t> head_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> prev_;
  int hashBits_ = 0;
  uint32_t prevMask_ = 0;
};
