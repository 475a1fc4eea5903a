#include "pack/huffman_builder.h"

#include <algorithm>
#include <vector>

namespace {

struct Item {
  uint64_t Weight;
  int Leaf;  // symbol position in the sorted leaves, or -1 for a package
};

}  // namespace

// Package-merge: optimal lengths under the limit, and always a complete code.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxBits, uint8_t* lengths) {
  std::vector<int> used;
  for (int i = 0; i < count; ++i) {
    lengths[i] = 0;
    if (freqs[i] != 0) used.push_back(i);
  }
  if (used.empty()) return;
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return;
  }
  std::stable_sort(used.begin(), used.end(),
                   [&](int a, int b) { return freqs[a] < freqs[b]; });
  const int n = static_cast<int>(used.size());
  while ((1 << maxBits) < n) ++maxBits;  // cannot happen for the format's alphabets

  // levels[0] is the deepest list (leaves only); each later list merges the
  // leaves with the pairs of the list before it.
  std::vector<std::vector<Item>> levels(maxBits);
  levels[0].reserve(n);
  for (int i = 0; i < n; ++i) levels[0].push_back({freqs[used[i]], i});
  for (int k = 1; k < maxBits; ++k) {
    const std::vector<Item>& prev = levels[k - 1];
    std::vector<Item>& cur = levels[k];
    cur.reserve(n + prev.size() / 2);
    size_t li = 0, pi = 0;
    const size_t pairs = prev.size() / 2;
    while (li < static_cast<size_t>(n) || pi < pairs) {
      uint64_t pw = pi < pairs ? prev[2 * pi].Weight + prev[2 * pi + 1].Weight : ~uint64_t(0);
      if (li < static_cast<size_t>(n) && levels[0][li].Weight <= pw) {
        cur.push_back(levels[0][li++]);
      } else {
        cur.push_back({pw, -1});
        ++pi;
      }
    }
  }
  // The first 2n-2 items of the top list are the chosen ones; every package
  // chosen at one level selects a prefix of the list below it.
  std::vector<int> depth(n, 0);
  size_t take = static_cast<size_t>(2 * n - 2);
  for (int k = maxBits - 1; k >= 0 && take > 0; --k) {
    size_t packages = 0;
    for (size_t i = 0; i < take && i < levels[k].size(); ++i) {
      if (levels[k][i].Leaf >= 0)
        ++depth[levels[k][i].Leaf];
      else
        ++packages;
    }
    take = packages * 2;
  }
  for (int i = 0; i < n; ++i) lengths[used[i]] = static_cast<uint8_t>(depth[i]);
}

void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lengthCount[16] = {0};
  for (int i = 0; i < count; ++i) ++lengthCount[lengths[i] & 15];
  lengthCount[0] = 0;
  uint32_t next[16] = {0};
  uint32_t code = 0;
  for (int bits = 1; bits <= 15; ++bits) {
    code = (code + lengthCount[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < count; ++i) {
    int len = lengths[i] & 15;
    codes[i] = len ? static_cast<uint16_t>(next[len]++) : 0;
  }
}

uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int count) {
  uint64_t bits = 0;
  for (int i = 0; i < count; ++i) bits += uint64_t(freqs[i]) * lengths[i];
  return bits;
}
