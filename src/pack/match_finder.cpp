#include "pack/match_finder.h"

#include <algorithm>
#include <cstring>

using namespace lz;

namespace {

constexpr int kHashBits = 17;
constexpr uint32_t kHashSize = 1u << kHashBits;

inline uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
constexpr int kHash3Bits = 16;
inline uint32_t Hash3Short(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
  return (v * 506832829u) >> (32 - kHash3Bits);
}
inline uint32_t Hash4(const uint8_t* p) {
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
               (uint32_t(p[3]) << 24);
  return (v * 2654435761u) >> (32 - kHashBits);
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

void MatchFinder::Allocate() {
  if (head_.empty()) {
    head_.assign(kHashSize, 0);
    head2_.assign(65536, 0);
    head3_.assign(1u << kHash3Bits, 0);
    prev_.assign(kWindowSize, 0);
  }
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

inline void MatchFinder::InsertOne(const uint8_t* buf, uint32_t pos, uint32_t limit) {
  if (pos + 4 > limit) {
    if (pos + 3 <= limit) head3_[Hash3Short(buf + pos)] = pos + 1;
    return;
  }
  uint32_t h = Hash4(buf + pos);
  prev_[pos & kWindowMask] = head_[h];
  head_[h] = pos + 1;
  head2_[Hash2(buf + pos)] = pos + 1;
  head3_[Hash3Short(buf + pos)] = pos + 1;
}

void MatchFinder::Insert(const uint8_t* buf, uint32_t start, uint32_t end, uint32_t limit) {
  Allocate();
  for (uint32_t p = start; p < end; ++p) InsertOne(buf, p, limit);
}

MatchFinder::Best MatchFinder::Find(const uint8_t* buf, uint32_t pos, uint32_t end,
                                    uint32_t minPos, uint32_t limit, const ParseParams& params,
                                    const LzHistory& history, int chain) {
  Best best = {0, 0, 0};
  const uint32_t maxLen = std::min<uint32_t>(kMaxMatch, end - pos);
  const uint32_t reach = std::min<uint32_t>(kMaxDistance, pos - minPos);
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

  const uint32_t h = Hash4(cur);
  uint32_t cand = head_[h];
  prev_[pos & kWindowMask] = cand;
  head_[h] = pos + 1;
  const uint32_t h2 = Hash2(cur);
  const uint32_t cand2 = head2_[h2];
  head2_[h2] = pos + 1;
  const uint32_t h3 = Hash3Short(cur);
  const uint32_t cand3 = head3_[h3];
  head3_[h3] = pos + 1;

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
    const uint32_t next = prev_[c & kWindowMask];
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
  Allocate();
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
      if (next.gain > cur.gain + (params.lazy > 1 ? 0 : 1)) {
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
