#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_encoder.h"

struct ParseParams {
  int chainLength = 32;     // candidates tried per position
  uint32_t niceLength = 128;  // a match this long ends the search
  int lazy = 1;             // 0 greedy, 1 look one byte ahead, 2 two bytes
  int literalBits = 8;
  uint32_t goodLength = 16;   // look ahead with a quarter of the chain past this
  uint32_t lazyLimit = 64;    // no look-ahead past this      // assumed cost of a literal when matches are weighed
};

// Hash chains over a buffer of window data; positions are buffer indexes.
// The chains span the 4 MB window through a cyclic link array.
class MatchFinder {
 public:
  MatchFinder();
  void Reset();
  // The owner dropped `drop` bytes (a multiple of the window size) from the
  // front of its buffer.
  void Rebase(uint32_t drop);
  // Parses buf[start, end) into tokens; matches reach no further back than
  // minPos and no further forward than end. `limit` is the buffer size.
  void Parse(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos, uint32_t limit,
             const ParseParams& params, LzHistory& history, std::vector<LzToken>& tokens);
  // Adds positions to the chains without parsing (data sent another way).
  void Insert(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t limit);

 private:
  struct Best {
    uint32_t length;
    uint32_t distance;
    int32_t gain;
  };
  void Allocate();
  Best Find(const uint8_t* buf, uint32_t pos, uint32_t end, uint32_t minPos, uint32_t limit,
            const ParseParams& params, const LzHistory& history, int chain);
  void InsertOne(const uint8_t* buf, uint32_t pos, uint32_t limit);

  std::vector<uint32_t> head_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> prev_;
};
