#pragma once
#include <cstdint>
#include <cstring>

#include "platform/containers.h"

// Memory of the PPM model: one heap block holding a text area (raw symbols,
// growing up from the bottom) and an area of 12-byte units for contexts and
// state arrays. Every address is a 32-bit offset from the heap's base, so the
// layout is the same on 32- and 64-bit hosts and 0 can mean "none".
//
// Header-only on purpose: the decoder (qel_unpack) and the encoder
// (qel_pack) must run the very same allocator, and the moment memory runs out
// decides when both restart their model.
class PpmAllocator {
 public:
  static constexpr uint32_t UnitSize = 12;
  static constexpr int IndexCount = 38;
  // Zeroed bytes behind the block: reads of a states array or a free block
  // that starts at HeapTop stay inside memory we own, even on damaged data.
  static constexpr uint32_t Slack = 2048;

  PpmAllocator() {
    int i = 0;
    uint32_t k = 1;
    for (; i < 4; i++, k += 1) UnitsOfIndex[i] = uint8_t(k);
    for (k++; i < 8; i++, k += 2) UnitsOfIndex[i] = uint8_t(k);
    for (k++; i < 12; i++, k += 3) UnitsOfIndex[i] = uint8_t(k);
    for (k++; i < IndexCount; i++, k += 4) UnitsOfIndex[i] = uint8_t(k);
    i = 0;
    for (k = 0; k < 128; k++) {
      i += UnitsOfIndex[i] < k + 1;
      IndexOfUnits[k] = uint8_t(i);
    }
  }
  ~PpmAllocator() { StopHeap(); }
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // False when the memory cannot be obtained (the caller reports it).
  bool StartHeap(uint32_t mb) {
    uint32_t size = mb << 20;
    if (HeapSize == size && Base != nullptr) return true;
    StopHeap();
    uint32_t top = size / UnitSize * UnitSize;
    size_t bytes = size_t(top) + UnitSize + Slack;
    // Zeroed: the spare bytes above the units area must never read as a free
    // block, and searches that read whole vectors past an array's end then
    // only ever see bytes that were written.
    Base = static_cast<uint8_t*>(LargeBlockAllocate(bytes));
    if (Base == nullptr) return false;
    BlockBytes = bytes;
    HeapSize = size;
    HeapTop = top;
    AllocEnd = uint32_t(bytes - Slack);
    return true;
  }

  void StopHeap() {
    if (Base != nullptr) LargeBlockRelease(Base, BlockBytes);
    Base = nullptr;
    HeapSize = 0;
  }

  void InitHeap() {
    std::memset(FreeLists, 0, sizeof(FreeLists));
    TextPos = 0;
    uint32_t q = HeapSize / 8 / UnitSize;
    uint32_t unitsBytes = 84 * q;
    uint32_t textSize = HeapSize - unitsBytes;
    UnitsBase = GapLow = TextLimit = textSize;
    GapHigh = GapLow + unitsBytes;
    GlueCountdown = 0;
  }

  uint32_t TakeContextUnit() {
    if (GapHigh != GapLow) return GapHigh -= UnitSize;
    if (FreeLists[0] != 0) return PopFree(0);
    return TakeUnitsSlow(0);
  }

  uint32_t TakeUnits(uint32_t n) {
    int i = IndexOfUnits[n - 1];
    if (FreeLists[i] != 0) return PopFree(i);
    uint32_t p = GapLow;
    GapLow += UnitSize * UnitsOfIndex[i];
    if (GapLow <= GapHigh) return p;
    GapLow = p;
    return TakeUnitsSlow(i);
  }

  uint32_t GrowBlock(uint32_t p, uint32_t n) {
    int i0 = IndexOfUnits[n - 1], i1 = IndexOfUnits[n];
    if (i0 == i1) return p;
    uint32_t q = TakeUnits(n + 1);
    if (q != 0) {
      CopyUnits(q, p, n);
      PushFree(p, i0);
    }
    return q;
  }

  uint32_t ShrinkBlock(uint32_t p, uint32_t m, uint32_t n) {
    int i0 = IndexOfUnits[m - 1], i1 = IndexOfUnits[n - 1];
    if (i0 == i1) return p;
    if (FreeLists[i1] != 0) {
      uint32_t q = PopFree(i1);
      CopyUnits(q, p, n);
      PushFree(p, i0);
      return q;
    }
    SplitRest(p, i0, i1);
    return p;
  }

  void ReleaseBlock(uint32_t p, uint32_t n) { PushFree(p, IndexOfUnits[n - 1]); }

  void PushFree(uint32_t p, int i) {
    Store32(p, FreeLists[i]);
    FreeLists[i] = p;
  }
  uint32_t PopFree(int i) {
    uint32_t p = FreeLists[i];
    uint32_t next = Load32(p);
    // A link that leaves the heap can only come from damage; drop the list
    // rather than hand out memory we do not own.
    FreeLists[i] = next < HeapTop ? next : 0;
    return p;
  }

  void SplitRest(uint32_t p, int j, int i) {
    uint32_t d = UnitsOfIndex[j] - UnitsOfIndex[i];
    uint32_t r = p + UnitSize * UnitsOfIndex[i];
    int k = IndexOfUnits[d - 1];
    if (UnitsOfIndex[k] != d) {
      k--;
      PushFree(r, k);
      r += UnitSize * UnitsOfIndex[k];
      d -= UnitsOfIndex[k];
    }
    PushFree(r, IndexOfUnits[d - 1]);
  }

  uint32_t TakeUnitsSlow(int i) {
    if (GlueCountdown == 0) {
      GlueCountdown = 255;
      MergeFreeBlocks();
      if (FreeLists[i] != 0) return PopFree(i);
    }
    int j = i;
    do {
      if (++j == IndexCount) {
        GlueCountdown--;
        uint32_t need = UnitSize * UnitsOfIndex[i];
        if (TextLimit - TextPos > need) {
          TextLimit -= need;
          UnitsBase -= need;
          return UnitsBase;
        }
        return 0;
      }
    } while (FreeLists[j] == 0);
    uint32_t p = PopFree(j);
    SplitRest(p, j, i);
    return p;
  }

  // Free-block form while merging: Stamp (16), UnitCount (16), next, previous.
  void MergeFreeBlocks() {
    if (GapLow != GapHigh) Base[GapLow] = 0;
    // The sentinel lives outside the heap; offset Sentinel stands for it.
    const uint32_t Sentinel = 0xFFFFFFFFu;
    uint32_t sNext = Sentinel, sPrev = Sentinel;
    auto next = [&](uint32_t b) { return b == Sentinel ? sNext : Load32(b + 4); };
    auto prev = [&](uint32_t b) { return b == Sentinel ? sPrev : Load32(b + 8); };
    auto setNext = [&](uint32_t b, uint32_t v) {
      if (b == Sentinel) sNext = v; else Store32(b + 4, v);
    };
    auto setPrev = [&](uint32_t b, uint32_t v) {
      if (b == Sentinel) sPrev = v; else Store32(b + 8, v);
    };
    auto unlink = [&](uint32_t b) {
      uint32_t n = next(b), pv = prev(b);
      setNext(pv, n);
      setPrev(n, pv);
    };
    for (int i = 0; i < IndexCount; i++) {
      while (FreeLists[i] != 0) {
        uint32_t p = PopFree(i);
        uint32_t n = sNext;
        Store32(p + 4, n);
        Store32(p + 8, Sentinel);
        setPrev(n, p);
        sNext = p;
        Store16(p, 0xFFFF);
        Store16(p + 2, UnitsOfIndex[i]);
      }
    }
    for (uint32_t p = sNext; p != Sentinel; p = next(p)) {
      for (;;) {
        uint32_t count = Load16(p + 2);
        uint32_t q = p + UnitSize * count;
        if (q > AllocEnd - 4) break;
        if (Load16(q) != 0xFFFF) break;
        uint32_t sum = count + Load16(q + 2);
        if (sum >= 0x10000) break;
        unlink(q);
        Store16(p + 2, uint16_t(sum));
      }
    }
    while (sNext != Sentinel) {
      uint32_t p = sNext;
      unlink(p);
      uint32_t n = Load16(p + 2);
      // Only damage can make a merged block run past the units area.
      if (uint64_t(p) + uint64_t(n) * UnitSize > HeapSize) continue;
      for (; n > 128; n -= 128, p += 128 * UnitSize) PushFree(p, IndexCount - 1);
      int i = IndexOfUnits[n - 1];
      if (UnitsOfIndex[i] != n) {
        i--;
        uint32_t k = n - UnitsOfIndex[i];
        PushFree(p + UnitSize * UnitsOfIndex[i], int(k - 1));
      }
      PushFree(p, i);
    }
  }

  // Blocks of a few units move on every context that grows; a call to the
  // library's copy costs more than the copy. The blocks never overlap.
  void CopyUnits(uint32_t to, uint32_t from, uint32_t n) {
    uint8_t* d = Base + to;
    const uint8_t* s = Base + from;
    for (; n != 0; n--, d += UnitSize, s += UnitSize) {
      uint64_t a;
      uint32_t b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + 8, 4);
      std::memcpy(d, &a, 8);
      std::memcpy(d + 8, &b, 4);
    }
  }

  uint32_t Load32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, Base + off, 4);
    return v;
  }
  void Store32(uint32_t off, uint32_t v) { std::memcpy(Base + off, &v, 4); }
  uint32_t Load16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, Base + off, 2);
    return v;
  }
  void Store16(uint32_t off, uint32_t v) {
    uint16_t w = uint16_t(v);
    std::memcpy(Base + off, &w, 2);
  }

  uint8_t* Base = nullptr;  // HeapBase
  size_t BlockBytes = 0;    // obtained from the system, slack included
  uint32_t HeapSize = 0;
  uint32_t HeapTop = 0;
  uint32_t AllocEnd = 0;    // bytes obtained for the heap proper (HeapTop + 12)
  uint32_t TextPos = 0;
  uint32_t TextLimit = 0;
  uint32_t UnitsBase = 0;
  uint32_t GapLow = 0;
  uint32_t GapHigh = 0;
  uint32_t FreeLists[IndexCount] = {};
  uint8_t UnitsOfIndex[IndexCount];
  uint8_t IndexOfUnits[128];
  uint8_t GlueCountdown = 0;
};
