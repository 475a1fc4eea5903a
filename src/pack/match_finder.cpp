#include "pack/match_finder.h"

#include <algorithm>
#include <cstring>

using namespace lz;

namespace {

constexpr int kMaxHashBits = 20;
// Matches kept per position for the optimal parse.
constexpr size_t kMaxCandidates = 16;

inline uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
constexpr int kHash3Bits = 16;
inline uint32_t Hash3Short(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  return (v * 506832829u) >> (32 - kHash3Bits);
}
inline uint32_t Hash4(const uint8_t* p, int bits) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
               (uint32_t(p[3]) << 24);
  return (v * 2654435761u) >> (32 - bits);
}

inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t maxLen) {
  uint32_t len = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  while (len + 8 <= maxLen) {
    uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    uint64_t diff = x ^ y;
    if (diff) return len + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    len += 8;
  }
#endif
  while (len < maxLen && a[len] == b[len]) ++len;
  return len;
}

inline int BitCount(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }

// Rough prices in bits, good enough to weigh one candidate against another.
inline int32_t NewMatchCost(uint32_t length, uint32_t distance) {
  uint32_t v = length - MatchLengthBonus(distance) - 3;
  int slot = DistSlot(distance - 1);
  return 9 + LengthBits[LengthSlot(v)] + 5 + DistBits[slot];
}
inline int32_t RepCost(uint32_t length, int index) {
  return 8 + index + 3 + LengthBits[LengthSlot(length - 2)];
}

}  // namespace

MatchFinder::MatchFinder() {}

void MatchFinder::Reserve(uint32_t bytes, const ParseParams& params) {
  treeNice_ = std::max<uint32_t>(params.NiceLength, 4);
  treeDepth_ = params.ChainLength;
  const bool tree = params.Tree;
  // Small inputs get small tables: a run of small files must not pay for
  // setting up tables sized for the whole window.
  uint32_t size = 1024;
  while (size < bytes && size < WindowSize) size <<= 1;
  int bits = 10;
  while (bits < kMaxHashBits && (1u << bits) < size) ++bits;
  // The hash width follows this input alone, whatever the tables hold: a
  // file packs the same after any other, which lets separate files be
  // packed side by side. Larger tables serve; what they hold from before
  // lies out of reach.
  hashBits_ = bits;
  if (!prev_.empty() && size <= prevMask_ + 1 && tree == tree_ && head_.size() >= (size_t(1) << bits)) return;
  tree_ = tree;
  prevMask_ = size - 1;
  head_.assign(size_t(1) << bits, 0);
  head2_.assign(65536, 0);
  head3_.assign(1u << kHash3Bits, 0);
  prev_.assign(tree ? 2 * size_t(size) : size, 0);
}

void MatchFinder::Rebase(uint32_t drop) {
  auto shift = [drop](std::vector<uint32_t>& v) {
    for (uint32_t& e : v) e = e > drop ? e - drop : 0;
  };
  shift(head_);
  shift(head2_);
  shift(head3_);
  shift(prev_);
}

inline // Enters `pos` into the chains and the short-hash heads and returns the
// previous head of each (position + 1, 0 for none).
void MatchFinder::LinkPosition(const uint8_t* cur, uint32_t pos, uint32_t& cand, uint32_t& cand2,
                               uint32_t& cand3) {
  const uint32_t h = Hash4(cur, hashBits_);
  cand = head_[h];
  if (!tree_) {
    prev_[pos & prevMask_] = cand;
    head_[h] = pos + 1;
  }
  const uint32_t h2 = Hash2(cur);
  cand2 = head2_[h2];
  head2_[h2] = pos + 1;
  const uint32_t h3 = Hash3Short(cur);
  cand3 = head3_[h3];
  head3_[h3] = pos + 1;
}

void MatchFinder::TreeInsert(const uint8_t* buf, uint32_t pos, uint32_t lenLimit, uint32_t reach,
                             int depth, uint32_t bestLen, std::vector<Candidate>* found) {
  // Each tree holds the positions of one hash bucket ordered by the bytes
  // that follow them; the new position becomes the root and the old ones are
  // split into the subtrees of smaller and larger strings on the way down.
  const uint8_t* cur = buf + pos;
  const uint32_t h = Hash4(cur, hashBits_);
  uint32_t cand = head_[h];
  head_[h] = pos + 1;
  uint32_t* smaller = &prev_[2 * size_t(pos & prevMask_)];
  uint32_t* larger = smaller + 1;
  uint32_t smallerLen = 0, largerLen = 0;
  for (;;) {
    if (cand == 0 || depth-- <= 0) break;
    const uint32_t c = cand - 1;
    const uint32_t d = pos - c;
    if (d > reach || d == 0) break;
    uint32_t* pair = &prev_[2 * size_t(c & prevMask_)];
    const uint8_t* src = buf + c;
    uint32_t len = std::min(smallerLen, largerLen);
    if (src[len] == cur[len]) {
      len += 1 + MatchLength(cur + len + 1, src + len + 1, lenLimit - len - 1);
      if (len > bestLen && found && (len >= 4 || d < 0x2000)) {
        found->push_back({len, d});
        bestLen = len;
      }
      if (len >= lenLimit) {
        // Same bytes as far as we look: the old node's subtrees become ours.
        *smaller = pair[0];
        *larger = pair[1];
        return;
      }
    }
    if (src[len] < cur[len]) {
      *smaller = cand;
      smaller = pair + 1;
      cand = *smaller;
      smallerLen = len;
    } else {
      *larger = cand;
      larger = pair;
      cand = *larger;
      largerLen = len;
    }
  }
  *smaller = 0;
  *larger = 0;
}

void MatchFinder::InsertOne(const uint8_t* buf, uint32_t pos, uint32_t limit) {
  if (pos + 4 > limit) {
    if (pos + 3 <= limit) head3_[Hash3Short(buf + pos)] = pos + 1;
    return;
  }
  if (tree_) {
    const uint32_t reach = std::min<uint32_t>(std::min(kMaxDistance, prevMask_), pos - minPos_);
    TreeInsert(buf, pos, std::min(treeNice_, limit - pos), reach, treeDepth_, 0, nullptr);
  } else {
    uint32_t h = Hash4(buf + pos, hashBits_);
    prev_[pos & prevMask_] = head_[h];
    head_[h] = pos + 1;
  }
  head2_[Hash2(buf + pos)] = pos + 1;
  head3_[Hash3Short(buf + pos)] = pos + 1;
}

void MatchFinder::Insert(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos,
                         uint32_t limit) {
  minPos_ = minPos;
  for (uint32_t p = start; p < end; ++p) InsertOne(buf, p, limit);
}

MatchFinder::Best MatchFinder::Find(const uint8_t* buf, uint32_t pos, uint32_t end,
                                    uint32_t minPos, uint32_t limit, const ParseParams& params,
                                    const LzHistory& history, int chain) {
  Best best = {0, 0, 0};
  const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, end - pos);
  const uint32_t reach = std::min<uint32_t>(std::min(kMaxDistance, prevMask_), pos - minPos);
  const uint8_t* cur = buf + pos;
  const int32_t lit = params.LiteralBits;
  if (maxLen < 2) {
    InsertOne(buf, pos, limit);
    return best;
  }
  for (int k = 0; k < 4; ++k) {
    uint32_t d = history.OldDist[k];
    if (d == 0 || d > reach) continue;
    const uint8_t* src = cur - d;
    if (src[0] != cur[0] || src[1] != cur[1]) continue;
    uint32_t len = MatchLength(cur, src, maxLen);
    int32_t cost = (k == 0 && len == history.LastLength) ? 6 : RepCost(len, k);
    int32_t gain = int32_t(len) * lit - cost;
    if (gain > best.Gain) best = {len, d, gain};
  }
  if (maxLen < 4 || pos + 4 > limit) {
    InsertOne(buf, pos, limit);
    return best;
  }

  uint32_t cand, cand2, cand3;
  LinkPosition(cur, pos, cand, cand2, cand3);

  // The nearest three-byte match, worth having only close by.
  if (cand3 != 0) {
    const uint32_t c = cand3 - 1;
    const uint32_t d = pos - c;
    if (d != 0 && d < 0x2000 && d <= reach && buf[c] == cur[0] && buf[c + 1] == cur[1] &&
        buf[c + 2] == cur[2]) {
      uint32_t len = MatchLength(cur, buf + c, maxLen);
      int32_t gain = int32_t(len) * lit - NewMatchCost(len, d);
      if (gain > best.Gain) best = {len, d, gain};
    }
  }

  uint32_t bestLen = best.Length < 3 ? 3 : best.Length;
  while (cand != 0 && chain-- > 0) {
    const uint32_t c = cand - 1;
    const uint32_t d = pos - c;
    if (d > reach || d == 0) break;
    const uint8_t* src = buf + c;
    if (bestLen >= maxLen || (src[bestLen] == cur[bestLen] && src[0] == cur[0] && src[1] == cur[1])) {
      uint32_t len = MatchLength(cur, src, maxLen);
      if (len >= 4 && len - MatchLengthBonus(d) >= 3) {
        int32_t gain = int32_t(len) * lit - NewMatchCost(len, d);
        if (gain > best.Gain) {
          best = {len, d, gain};
          if (len > bestLen) bestLen = len;
          if (len >= params.NiceLength || len >= maxLen) break;
        }
      }
    }
    const uint32_t next = prev_[c & prevMask_];
    if (next == 0 || next - 1 >= c) break;
    cand = next;
  }
  if (best.Length == 0 && cand2 != 0) {
    const uint32_t c = cand2 - 1;
    const uint32_t d = pos - c;
    if (d != 0 && d <= 256 && d <= reach && buf[c] == cur[0] && buf[c + 1] == cur[1]) {
      int32_t gain = 2 * lit - (9 + BitCount(d));
      if (gain > 0) best = {2, d, gain};
    }
  }
  return best;
}

void MatchFinder::Parse(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos,
                        uint32_t limit, const ParseParams& params, LzHistory& history,
                        std::vector<LzToken>& tokens) {
  minPos_ = minPos;
  uint32_t pos = start;
  Best cur = {0, 0, 0};
  bool haveCur = false;
  while (pos < end) {
    if (!haveCur) cur = Find(buf, pos, end, minPos, limit, params, history, params.ChainLength);
    haveCur = false;
    if (cur.Length == 0) {
      tokens.push_back({0, buf[pos]});
      ++pos;
      continue;
    }
    if (params.Lazy > 0 && cur.Length < params.LazyLimit && pos + 1 < end) {
      int chain = cur.Length >= params.GoodLength ? params.ChainLength / 4 : params.ChainLength;
      Best next = Find(buf, pos + 1, end, minPos, limit, params, history, chain);
      if (next.Gain > cur.Gain + 1) {
        tokens.push_back({0, buf[pos]});
        ++pos;
        cur = next;
        haveCur = true;
        continue;
      }
      // pos + 1 is already in the chains.
      LzHistory::Kind kind = history.Classify(cur.Length, cur.Distance);
      history.Apply(kind, cur.Length, cur.Distance);
      tokens.push_back({cur.Length, cur.Distance});
      for (uint32_t p = pos + 2; p < pos + cur.Length; ++p) InsertOne(buf, p, limit);
      pos += cur.Length;
      continue;
    }
    LzHistory::Kind kind = history.Classify(cur.Length, cur.Distance);
    history.Apply(kind, cur.Length, cur.Distance);
    tokens.push_back({cur.Length, cur.Distance});
    for (uint32_t p = pos + 1; p < pos + cur.Length; ++p) InsertOne(buf, p, limit);
    pos += cur.Length;
  }
}

void LzPrices::FromLengths(const uint8_t* lengths) {
  // Symbols without a code in the last tables get a price that is neither
  // free nor prohibitive.
  for (int i = 0; i < LzMainSymbols; ++i) Main[i] = lengths[i] ? lengths[i] : (i < 256 ? 9 : 11);
  for (int i = 0; i < LzDistSymbols; ++i)
    Dist[i] = lengths[LzMainSymbols + i] ? lengths[LzMainSymbols + i] : 7;
  for (int i = 0; i < LzLowDistSymbols; ++i) {
    uint8_t l = lengths[LzMainSymbols + LzDistSymbols + i];
    Low[i] = l ? l : 5;
  }
  for (int i = 0; i < LzRepLenSymbols; ++i) {
    uint8_t l = lengths[LzMainSymbols + LzDistSymbols + LzLowDistSymbols + i];
    RepLen[i] = l ? l : 5;
  }
}

void MatchFinder::FindAll(const uint8_t* buf, uint32_t pos, uint32_t maxLen, uint32_t reach,
                          uint32_t limit, const ParseParams& params,
                          std::vector<Candidate>& found) {
  if (maxLen < 4 || pos + 4 > limit) {
    InsertOne(buf, pos, limit);
    return;
  }
  const size_t mark = found.size();
  const uint8_t* cur = buf + pos;
  uint32_t cand, cand2, cand3;
  LinkPosition(cur, pos, cand, cand2, cand3);

  uint32_t bestLen = 1;
  if (cand2 != 0) {
    const uint32_t c = cand2 - 1, d = pos - c;
    if (d != 0 && d <= 256 && d <= reach && buf[c] == cur[0] && buf[c + 1] == cur[1]) {
      found.push_back({2, d});
      bestLen = 2;
    }
  }
  if (cand3 != 0) {
    const uint32_t c = cand3 - 1, d = pos - c;
    if (d != 0 && d < 0x2000 && d <= reach) {
      uint32_t len = MatchLength(cur, buf + c, maxLen);
      if (len >= 3 && len > bestLen) {
        found.push_back({len, d});
        bestLen = len;
      }
    }
  }
  if (tree_) {
    // The tree is searched as far as the data goes (up to the nice length)
    // so that it stays ordered; what lies past `maxLen` is cut off here.
    TreeInsert(buf, pos, std::min(treeNice_, limit - pos), reach, treeDepth_, bestLen, &found);
    size_t keep = mark;
    for (size_t i = mark; i < found.size(); ++i) {
      Candidate c = found[i];
      if (c.Length > maxLen) c.Length = maxLen;
      if (keep > mark && c.Length <= found[keep - 1].Length) break;
      found[keep++] = c;
    }
    // A bound on the memory per position: the longest stays, shorter ones
    // in between give way (their lengths are still covered by it).
    if (keep - mark > kMaxCandidates) {
      found[mark + kMaxCandidates - 1] = found[keep - 1];
      keep = mark + kMaxCandidates;
    }
    found.resize(keep);
    return;
  }
  int chain = params.ChainLength;
  while (cand != 0 && chain-- > 0 && bestLen < maxLen) {
    const uint32_t c = cand - 1;
    const uint32_t d = pos - c;
    if (d > reach || d == 0) break;
    const uint8_t* src = buf + c;
    if (src[bestLen] == cur[bestLen]) {
      uint32_t len = MatchLength(cur, src, maxLen);
      if (len > bestLen && len >= 4) {
        found.push_back({len, d});
        bestLen = len;
        if (len >= params.NiceLength) break;
      }
    }
    const uint32_t next = prev_[c & prevMask_];
    if (next == 0 || next - 1 >= c) break;
    cand = next;
  }
}

void MatchFinder::Gather(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos,
                         uint32_t limit, const ParseParams& params, GatheredMatches& out) {
  minPos_ = minPos;
  out.Start = start;
  out.End = end;
  out.MinPos = minPos;
  out.ReachCap = std::min(kMaxDistance, prevMask_);
  const uint32_t n = end - start;
  std::vector<uint32_t>& first = out.First;
  std::vector<Candidate>& found = out.Found;
  first.resize(size_t(n) + 1);
  found.clear();
  uint32_t skipTo = start;
  for (uint32_t pos = start; pos < end; ++pos) {
    first[pos - start] = static_cast<uint32_t>(found.size());
    if (tree_ && pos + 8 <= limit) {
      // The tree walk waits on memory at every step; its first steps can be
      // asked for a few positions early: the bucket head, then the node and
      // the bytes it points at.
      __builtin_prefetch(&head_[Hash4(buf + pos + 4, hashBits_)]);
      const uint32_t soon = head_[Hash4(buf + pos + 2, hashBits_)];
      if (soon != 0) {
        __builtin_prefetch(&prev_[2 * size_t((soon - 1) & prevMask_)]);
        __builtin_prefetch(buf + soon - 1);
      }
    }
    if (pos < skipTo) {
      InsertOne(buf, pos, limit);
      continue;
    }
    const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, end - pos);
    const uint32_t reach = std::min<uint32_t>(std::min(kMaxDistance, prevMask_), pos - minPos);
    if (maxLen < 2) {
      InsertOne(buf, pos, limit);
      continue;
    }
    FindAll(buf, pos, maxLen, reach, limit, params, found);
    // Inside a long match nothing is looked up: the parse takes it whole.
    const size_t count = found.size() - first[pos - start];
    if (count > 0 && found.back().Length >= params.NiceLength) skipTo = pos + found.back().Length;
  }
  first[n] = static_cast<uint32_t>(found.size());
}

void GatheredParser::ParseGathered(const uint8_t* buf, const GatheredMatches& g,
                                   const ParseParams& params, const LzPrices& prices,
                                   LzHistory& history, std::vector<LzToken>& tokens) {
  const uint32_t kInfinite = 0xFFFFFFFFu;
  const uint32_t stretch = std::max<uint32_t>(params.Stretch, 1024);
  // Cheapest cost to reach each position of a stretch, the last step of
  // that path, and the distance history after it (settled when the
  // position's turn comes). The costs are kept apart: the inner loops touch
  // nothing else.
  cost_.resize(size_t(stretch) + 1);
  step_.resize(size_t(stretch) + 1);
  histories_.resize(size_t(stretch) + 1);
  std::vector<LzToken>& path = path_;
  // Prices by length and by distance slot, looked up in the inner loops.
  uint32_t distPrice[LzDistSymbols];
  for (int ds = 0; ds < LzDistSymbols; ++ds)
    distPrice[ds] = prices.Dist[ds] + (ds <= 9 ? DistBits[ds] : DistBits[ds] - 4);
  uint32_t lengthPrice[256];  // new match, by length code value
  uint32_t repPrice[256];     // old distance, by length - 2
  for (uint32_t v = 0; v < 256; ++v) {
    const int slot = LengthSlot(v);
    lengthPrice[v] = prices.Main[LzMatchFirst + slot] + LengthBits[slot];
    repPrice[v] = prices.RepLen[slot] + LengthBits[slot];
  }
  uint32_t shortPrice[256];  // length 2, by distance - 1
  for (uint32_t v = 0, k = 0; v < 256; ++v) {
    if (k < 7 && v >= ShortDistBase[k + 1]) ++k;
    shortPrice[v] = prices.Main[LzShortFirst + k] + ShortDistBits[k];
  }
  auto newDistPrice = [&](uint32_t d) {
    const int ds = DistSlot(d - 1);
    return distPrice[ds] + (ds <= 9 ? 0 : prices.Low[(d - 1 - DistBase[ds]) & 15]);
  };
  uint32_t* const cost = cost_.data();
  Step* const step = step_.data();
  const MatchCandidate* const found = g.Found.data();
  const uint32_t* const first = g.First.data();
  uint32_t pos = g.Start;
  const uint32_t end = g.End;
  while (pos < end) {
    const uint32_t n = std::min(stretch, end - pos);
    std::fill(cost, cost + n + 1, kInfinite);
    cost[0] = 0;
    histories_[0] = history;
    uint32_t skipTo = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = pos + i;
      if (cost[i] == kInfinite || i < skipTo) continue;
      const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, n - i);
      const uint32_t reach = std::min<uint32_t>(g.ReachCap, at - g.MinPos);
      // Every arrival at i is known by now: settle its distance history.
      LzHistory& h = histories_[i];
      if (i > 0) {
        const Step& t = step[i];
        h = histories_[i - t.Span()];
        if (t.Length >= 2) h.Apply(h.Classify(t.Length, t.Distance), t.Length, t.Distance);
        if (t.Again) h.Apply(h.Classify(t.Again, t.Distance), t.Again, t.Distance);
      }
      const uint32_t base = cost[i];
      auto relax = [&](uint32_t length, uint32_t distance, uint32_t price) {
        if (base + price < cost[i + length]) {
          cost[i + length] = base + price;
          step[i + length] = {length, distance, 0};
        }
      };
      // After a match of `length` at `distance` costing `price`: one literal,
      // then the same distance again as far as it reaches.
      auto relaxAgain = [&](uint32_t length, uint32_t distance, uint32_t price) {
        const uint32_t p = i + length + 1;
        if (p + 2 > n) return;
        const uint8_t* cur = buf + pos + p;
        if (cur[0] != cur[-int64_t(distance)] || cur[1] != cur[1 - int64_t(distance)]) return;
        const uint32_t again = MatchLength(cur, cur - distance, std::min<uint32_t>(kMaxMatch, n - p));
        const uint32_t total = price + prices.Main[cur[-1]] +
                               (again == length ? prices.Main[LzRepeatLast]
                                                : prices.Main[LzOldDistFirst] + repPrice[again - 2]);
        if (base + total < cost[p + again]) {
          cost[p + again] = base + total;
          step[p + again] = {length, distance, again};
        }
      };
      relax(1, 0, prices.Main[buf[at]]);
      if (maxLen < 2) continue;
      // The old distances, at every length they reach.
      uint32_t rep0Length = 0;
      // The longest reach of an old distance so far and the cheapest code
      // among those reaching that far: an old distance that reaches no
      // further at no lower price adds nothing (they share the length code).
      uint32_t doneLength = 0, doneSymbol = 0;
      for (int k = 0; k < 4; ++k) {
        const uint32_t d = h.OldDist[k];
        if (d == 0 || d > reach) continue;
        const uint8_t* src = buf + at - d;
        if (src[0] != buf[at] || src[1] != buf[at + 1]) continue;
        const uint32_t len = MatchLength(buf + at, src, maxLen);
        if (k == 0) rep0Length = len;
        const uint32_t symbol = prices.Main[LzOldDistFirst + k];
        if (k > 0 && len <= doneLength && symbol >= doneSymbol) continue;
        if (len >= doneLength) {
          doneSymbol = len > doneLength ? symbol : std::min(symbol, doneSymbol);
          doneLength = len;
        }
        if (len >= params.NiceLength) {
          // Long enough: take it whole and do not look inside it.
          relax(len, d, symbol + repPrice[len - 2]);
          skipTo = i + len;
          break;
        }
        // The last match once more has a code of its own, which the coder
        // then always takes.
        const uint32_t again = k == 0 && d == h.LastDist ? h.LastLength : 0;
        for (uint32_t l = 2; l <= len; ++l)
          relax(l, d, l == again ? prices.Main[LzRepeatLast] : symbol + repPrice[l - 2]);
        relaxAgain(len, d, len == again ? prices.Main[LzRepeatLast] : symbol + repPrice[len - 2]);
      }
      if (skipTo > i) continue;
      const MatchCandidate* c = found + first[at - g.Start];
      const MatchCandidate* cEnd = found + first[at - g.Start + 1];
      if (c == cEnd) continue;
      const MatchCandidate& longest = cEnd[-1];
      if (longest.Length >= params.NiceLength && longest.Length <= maxLen) {
        const uint32_t bonus = MatchLengthBonus(longest.Distance);
        relax(longest.Length, longest.Distance,
              lengthPrice[std::min<uint32_t>(longest.Length - bonus - 3, 255)] +
                  newDistPrice(longest.Distance));
        skipTo = i + longest.Length;
        continue;
      }
      // A new distance is dearer than the last one: only lengths beyond
      // what the last distance gives are worth a look.
      uint32_t from = rep0Length >= 2 ? rep0Length + 1 : 2;
      uint32_t lastTop = 0, lastDistance = 0, lastPrice = 0;
      for (; c != cEnd && from <= maxLen; ++c) {
        const uint32_t top = std::min(c->Length, maxLen);
        const uint32_t d = c->Distance;
        if (d > reach) break;
        if (from == 2) {
          if (d <= 256) relax(2, d, shortPrice[d - 1]);
          from = 3;
        }
        if (top >= from) {
          const uint32_t bonus = MatchLengthBonus(d);
          const uint32_t dp = newDistPrice(d);
          for (uint32_t l = std::max(from, 3 + bonus); l <= top; ++l)
            relax(l, d, lengthPrice[l - bonus - 3] + dp);
          if (top >= 3 + bonus) {
            lastTop = top;
            lastDistance = d;
            lastPrice = lengthPrice[top - bonus - 3] + dp;
          }
        }
        from = std::max(from, top + 1);
      }
      if (lastTop != 0) relaxAgain(lastTop, lastDistance, lastPrice);
    }
    // Walk back from the end of the stretch.
    path.clear();
    for (uint32_t i = n; i > 0; i -= step[i].Span()) {
      const Step& t = step[i];
      if (t.Again) {
        // Backwards: the second match, the literal, the first match.
        path.push_back({t.Again, t.Distance});
        path.push_back({0, buf[pos + i - t.Again - 1]});
        path.push_back({t.Length, t.Distance});
      } else if (t.Length == 1) {
        path.push_back({0, buf[pos + i - 1]});
      } else {
        path.push_back({t.Length, t.Distance});
      }
    }
    for (size_t k = path.size(); k-- > 0;) {
      const LzToken& t = path[k];
      if (t.Length >= 2) history.Apply(history.Classify(t.Length, t.Value), t.Length, t.Value);
      tokens.push_back(t);
    }
    pos += n;
  }
}

GatheredParser::Best GatheredParser::BestGathered(const uint8_t* buf, const GatheredMatches& g,
                                                  uint32_t pos, const ParseParams& params,
                                                  const LzHistory& history) const {
  Best best = {0, 0, 0};
  const uint32_t end = g.End;
  const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, end - pos);
  if (maxLen < 2) return best;
  const uint32_t reach = std::min<uint32_t>(g.ReachCap, pos - g.MinPos);
  const uint8_t* cur = buf + pos;
  const int32_t lit = params.LiteralBits;
  for (int k = 0; k < 4; ++k) {
    const uint32_t d = history.OldDist[k];
    if (d == 0 || d > reach || cur[-int64_t(d)] != cur[0] || cur[1 - int64_t(d)] != cur[1]) continue;
    const uint32_t len = MatchLength(cur, cur - d, maxLen);
    const int32_t cost = (k == 0 && len == history.LastLength) ? 6 : RepCost(len, k);
    const int32_t gain = int32_t(len) * lit - cost;
    if (gain > best.Gain) best = {len, d, gain};
  }
  const MatchCandidate* c = g.Found.data() + g.First[pos - g.Start];
  const MatchCandidate* cEnd = g.Found.data() + g.First[pos - g.Start + 1];
  for (; c != cEnd; ++c) {
    const uint32_t len = std::min(c->Length, maxLen), d = c->Distance;
    int32_t gain;
    if (len == 2)
      gain = d <= 256 ? 2 * lit - (9 + BitCount(d)) : 0;
    else if (len >= 3 + MatchLengthBonus(d))
      gain = int32_t(len) * lit - NewMatchCost(len, d);
    else
      continue;
    if (gain > best.Gain) best = {len, d, gain};
  }
  return best;
}

void GatheredParser::ParseLazyGathered(const uint8_t* buf, const GatheredMatches& g,
                                       const ParseParams& params, LzHistory& history,
                                       std::vector<LzToken>& tokens) const {
  uint32_t pos = g.Start;
  while (pos < g.End) {
    Best cur = BestGathered(buf, g, pos, params, history);
    // One byte later may start a better match.
    while (cur.Length != 0 && pos + 1 < g.End) {
      const Best next = BestGathered(buf, g, pos + 1, params, history);
      if (next.Gain <= cur.Gain + 1) break;
      tokens.push_back({0, buf[pos]});
      ++pos;
      cur = next;
    }
    if (cur.Length == 0) {
      tokens.push_back({0, buf[pos]});
      ++pos;
      continue;
    }
    history.Apply(history.Classify(cur.Length, cur.Distance), cur.Length, cur.Distance);
    tokens.push_back({cur.Length, cur.Distance});
    pos += cur.Length;
  }
}
