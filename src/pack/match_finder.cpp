#include "pack/match_finder.h"

#include <algorithm>
#include <cstring>

using namespace lz;

namespace {

constexpr int kMaxHashBits = 20;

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
  uint32_t v = length - LengthBonus(distance) - 3;
  int slot = DistSlot(distance - 1);
  return 9 + kLengthBits[LengthSlot(v)] + 5 + kDistBits[slot];
}
inline int32_t RepCost(uint32_t length, int index) {
  return 8 + index + 3 + kLengthBits[LengthSlot(length - 2)];
}

}  // namespace

MatchFinder::MatchFinder() {}

void MatchFinder::Reserve(uint32_t bytes) {
  // Small inputs get small tables: a fresh compressor per small file must
  // not pay for clearing tables sized for the whole window.
  uint32_t size = 1024;
  while (size < bytes && size < kWindowSize) size <<= 1;
  if (size <= prev_.size()) return;
  int bits = 10;
  while (bits < kMaxHashBits && (1u << bits) < size) ++bits;
  hashBits_ = bits;
  prevMask_ = size - 1;
  head_.assign(size_t(1) << bits, 0);
  head2_.assign(65536, 0);
  head3_.assign(1u << kHash3Bits, 0);
  prev_.assign(size, 0);
}

void MatchFinder::Reset() {
  if (head_.empty()) return;
  std::fill(head_.begin(), head_.end(), 0);
  std::fill(head2_.begin(), head2_.end(), 0);
  std::fill(head3_.begin(), head3_.end(), 0);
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
  prev_[pos & prevMask_] = cand;
  head_[h] = pos + 1;
  const uint32_t h2 = Hash2(cur);
  cand2 = head2_[h2];
  head2_[h2] = pos + 1;
  const uint32_t h3 = Hash3Short(cur);
  cand3 = head3_[h3];
  head3_[h3] = pos + 1;
}

void MatchFinder::InsertOne(const uint8_t* buf, uint32_t pos, uint32_t limit) {
  if (pos + 4 > limit) {
    if (pos + 3 <= limit) head3_[Hash3Short(buf + pos)] = pos + 1;
    return;
  }
  uint32_t h = Hash4(buf + pos, hashBits_);
  prev_[pos & prevMask_] = head_[h];
  head_[h] = pos + 1;
  head2_[Hash2(buf + pos)] = pos + 1;
  head3_[Hash3Short(buf + pos)] = pos + 1;
}

void MatchFinder::Insert(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t limit) {
  for (uint32_t p = start; p < end; ++p) InsertOne(buf, p, limit);
}

MatchFinder::Best MatchFinder::Find(const uint8_t* buf, uint32_t pos, uint32_t end,
                                    uint32_t minPos, uint32_t limit, const ParseParams& params,
                                    const LzHistory& history, int chain) {
  Best best = {0, 0, 0};
  const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, end - pos);
  const uint32_t reach = std::min<uint32_t>(std::min(kMaxDistance, prevMask_), pos - minPos);
  const uint8_t* cur = buf + pos;
  const int32_t lit = params.literalBits;
  if (maxLen < 2) {
    InsertOne(buf, pos, limit);
    return best;
  }
  for (int k = 0; k < 4; ++k) {
    uint32_t d = history.oldDist[k];
    if (d == 0 || d > reach) continue;
    const uint8_t* src = cur - d;
    if (src[0] != cur[0] || src[1] != cur[1]) continue;
    uint32_t len = MatchLength(cur, src, maxLen);
    int32_t cost = (k == 0 && len == history.lastLength) ? 6 : RepCost(len, k);
    int32_t gain = int32_t(len) * lit - cost;
    if (gain > best.gain) best = {len, d, gain};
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
      if (gain > best.gain) best = {len, d, gain};
    }
  }

  uint32_t bestLen = best.length < 3 ? 3 : best.length;
  while (cand != 0 && chain-- > 0) {
    const uint32_t c = cand - 1;
    const uint32_t d = pos - c;
    if (d > reach || d == 0) break;
    const uint8_t* src = buf + c;
    if (bestLen >= maxLen || (src[bestLen] == cur[bestLen] && src[0] == cur[0] && src[1] == cur[1])) {
      uint32_t len = MatchLength(cur, src, maxLen);
      if (len >= 4 && len - LengthBonus(d) >= 3) {
        int32_t gain = int32_t(len) * lit - NewMatchCost(len, d);
        if (gain > best.gain) {
          best = {len, d, gain};
          if (len > bestLen) bestLen = len;
          if (len >= params.niceLength || len >= maxLen) break;
        }
      }
    }
    const uint32_t next = prev_[c & prevMask_];
    if (next == 0 || next - 1 >= c) break;
    cand = next;
  }
  if (best.length == 0 && cand2 != 0) {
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
  uint32_t pos = start;
  Best cur = {0, 0, 0};
  bool haveCur = false;
  while (pos < end) {
    if (!haveCur) cur = Find(buf, pos, end, minPos, limit, params, history, params.chainLength);
    haveCur = false;
    if (cur.length == 0) {
      tokens.push_back({0, buf[pos]});
      ++pos;
      continue;
    }
    if (params.lazy > 0 && cur.length < params.lazyLimit && pos + 1 < end) {
      int chain = cur.length >= params.goodLength ? params.chainLength / 4 : params.chainLength;
      Best next = Find(buf, pos + 1, end, minPos, limit, params, history, chain);
      if (next.gain > cur.gain + 1) {
        tokens.push_back({0, buf[pos]});
        ++pos;
        cur = next;
        haveCur = true;
        continue;
      }
      // pos + 1 is already in the chains.
      LzHistory::Kind kind = history.Classify(cur.length, cur.distance);
      history.Apply(kind, cur.length, cur.distance);
      tokens.push_back({cur.length, cur.distance});
      for (uint32_t p = pos + 2; p < pos + cur.length; ++p) InsertOne(buf, p, limit);
      pos += cur.length;
      continue;
    }
    LzHistory::Kind kind = history.Classify(cur.length, cur.distance);
    history.Apply(kind, cur.length, cur.distance);
    tokens.push_back({cur.length, cur.distance});
    for (uint32_t p = pos + 1; p < pos + cur.length; ++p) InsertOne(buf, p, limit);
    pos += cur.length;
  }
}

void LzPrices::FromLengths(const uint8_t* lengths) {
  // Symbols without a code in the last tables get a price that is neither
  // free nor prohibitive.
  for (int i = 0; i < kMainSymbols; ++i) main[i] = lengths[i] ? lengths[i] : (i < 256 ? 9 : 11);
  for (int i = 0; i < kDistSymbols; ++i)
    dist[i] = lengths[kMainSymbols + i] ? lengths[kMainSymbols + i] : 7;
  for (int i = 0; i < kRepLenSymbols; ++i) {
    uint8_t l = lengths[kMainSymbols + kDistSymbols + kLowDistSymbols + i];
    repLen[i] = l ? l : 5;
  }
  low = 4;
}

void MatchFinder::FindAll(const uint8_t* buf, uint32_t pos, uint32_t maxLen, uint32_t reach,
                          uint32_t limit, const ParseParams& params,
                          std::vector<Candidate>& found) {
  found.clear();
  if (maxLen < 4 || pos + 4 > limit) {
    InsertOne(buf, pos, limit);
    return;
  }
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
  int chain = params.chainLength;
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
        if (len >= params.niceLength) break;
      }
    }
    const uint32_t next = prev_[c & prevMask_];
    if (next == 0 || next - 1 >= c) break;
    cand = next;
  }
}

void MatchFinder::ParseOptimal(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t minPos,
                               uint32_t limit, const ParseParams& params,
                               const LzPrices& prices, LzHistory& history,
                               std::vector<LzToken>& tokens) {
  const uint32_t kStretch = 4096;
  const uint32_t kInfinite = 0xFFFFFFFFu;
  nodes_.resize(kStretch + 1);
  std::vector<LzToken> path;
  uint32_t pos = start;
  while (pos < end) {
    const uint32_t n = std::min(kStretch, end - pos);
    for (uint32_t i = 0; i <= n; ++i) nodes_[i].cost = kInfinite;
    nodes_[0].cost = 0;
    nodes_[0].history = history;
    uint32_t skipTo = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t at = pos + i;
      const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, n - i);
      const uint32_t reach = std::min<uint32_t>(std::min(kMaxDistance, prevMask_), at - minPos);
      if (nodes_[i].cost == kInfinite || i < skipTo) {
        InsertOne(buf, at, limit);
        continue;
      }
      // Every arrival at i is known by now: settle its distance history.
      if (i > 0) {
        Node& t = nodes_[i];
        t.history = nodes_[t.from].history;
        if (t.length >= 2)
          t.history.Apply(t.history.Classify(t.length, t.distance), t.length, t.distance);
      }
      const Node& node = nodes_[i];
      const uint32_t base = node.cost;
      auto relax = [&](uint32_t length, uint32_t distance, uint32_t price) {
        Node& to = nodes_[i + length];
        if (base + price < to.cost) {
          to.cost = base + price;
          to.from = i;
          to.length = length;
          to.distance = distance;
        }
      };
      relax(1, 0, prices.main[buf[at]]);
      if (maxLen >= 2) {
        // The old distances, at every length they reach.
        for (int k = 0; k < 4; ++k) {
          const uint32_t d = node.history.oldDist[k];
          if (d == 0 || d > reach) continue;
          const uint8_t* src = buf + at - d;
          if (src[0] != buf[at] || src[1] != buf[at + 1]) continue;
          const uint32_t len = MatchLength(buf + at, src, maxLen);
          if (len >= params.niceLength) {
            // Long enough: take it whole and do not look inside it.
            relax(len, d, prices.main[kSymRepFirst + k] + 8);
            skipTo = i + len;
            break;
          }
          for (uint32_t l = 2; l <= len; ++l) {
            uint32_t price;
            if (k == 0 && l == node.history.lastLength && d == node.history.lastDist) {
              price = prices.main[kSymRepeatLast];
            } else {
              const int r = LengthSlot(l - 2);
              price = prices.main[kSymRepFirst + k] + prices.repLen[r] + kLengthBits[r];
            }
            relax(l, d, price);
          }
        }
        if (skipTo > i) {
          InsertOne(buf, at, limit);
          continue;
        }
        FindAll(buf, at, maxLen, reach, limit, params, found_);
        if (!found_.empty() && found_.back().length >= params.niceLength) {
          const Candidate& c = found_.back();
          const uint32_t bonus = LengthBonus(c.distance);
          const int ls = LengthSlot(std::min<uint32_t>(c.length - bonus - 3, 255));
          relax(c.length, c.distance, prices.main[kSymMatchFirst + ls] + 12);
          skipTo = i + c.length;
          continue;
        }
        uint32_t from = 2;
        for (const Candidate& c : found_) {
          for (uint32_t l = from; l <= c.length; ++l) {
            if (l == 2) {
              if (c.distance <= 256) {
                int k = 0;
                while (k < 7 && c.distance - 1 >= kShortDistBase[k + 1]) ++k;
                relax(2, c.distance, prices.main[kSymShortFirst + k] + kShortDistBits[k]);
              }
              continue;
            }
            const uint32_t bonus = LengthBonus(c.distance);
            if (l < 3 + bonus) continue;
            const int ls = LengthSlot(l - bonus - 3);
            const int ds = DistSlot(c.distance - 1);
            uint32_t price = prices.main[kSymMatchFirst + ls] + kLengthBits[ls] + prices.dist[ds];
            price += ds <= 9 ? kDistBits[ds] : kDistBits[ds] - 4 + prices.low;
            relax(l, c.distance, price);
          }
          from = c.length + 1;
        }
      } else {
        InsertOne(buf, at, limit);
      }
    }
    // Walk back from the end of the stretch.
    path.clear();
    for (uint32_t i = n; i > 0; i = nodes_[i].from) {
      const Node& t = nodes_[i];
      if (t.length == 1)
        path.push_back({0, buf[pos + i - 1]});
      else
        path.push_back({t.length, t.distance});
    }
    for (size_t k = path.size(); k-- > 0;) {
      const LzToken& t = path[k];
      if (t.length >= 2) history.Apply(history.Classify(t.length, t.value), t.length, t.value);
      tokens.push_back(t);
    }
    pos += n;
  }
}
