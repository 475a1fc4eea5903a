#pragma once
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unpack/ppm_allocator.h"

// The context model of the PPM blocks, without a coder. Every change that a
// coded symbol or escape makes to the model is one of the update rules below
// (BinaryHitUpdate ... EscapeMissUpdate, FinishSymbol): the encoder
// (PpmEncoder) reaches them through the steps that take heap offsets
// (BinaryHit, MultiHit, ...), and the decoder's symbol loop
// (PpmModel::DecodeRun) calls them with the pointers it keeps in registers.
// What stays on each side is the search: the encoder looks for a known
// symbol and excludes escaped ones with SymbolMask, the decoder looks for a
// count and excludes with a table of its own.
//
// Records inside the heap (offsets from its base):
//   state   (6 bytes): Symbol, Frequency, Successor (32 bits)
//   context (12 bytes): StateCount (16), FreqSum (16), States (32),
//                       ShorterContext (32); a context with one state keeps
//                       it in bytes 2..7 (OnlyState).
// Header-only so that both libraries compile the one implementation.
struct PpmSeeContext {
  uint16_t Sum;
  uint8_t Shift;
  uint8_t Countdown;
};

class PpmContextModel {
 public:
  static constexpr uint32_t MaxFrequency = 124;
  static constexpr uint32_t BinaryScale = 1 << 14;
  static constexpr int MaxOrder = 64;

  PpmContextModel() {
    for (int i = 0; i < 256; i++) {
      StatesToBinCol[i] = i == 0 ? 0 : i == 1 ? 2 : i <= 10 ? 4 : 6;
      SymbolHighFlag[i] = i < 64 ? 0 : 8;
    }
    int i = 0;
    for (; i < 3; i++) DiffToSeeRow[i] = uint8_t(i);
    for (int m = 3, k = 1, step = 1; i < 256; i++) {
      DiffToSeeRow[i] = uint8_t(m);
      if (--k == 0) {
        k = ++step;
        m++;
      }
    }
    SeeDummy.Sum = 0;
    SeeDummy.Shift = 7;
    SeeDummy.Countdown = 0;
  }

  // Field access inside the heap, by offset and (for the update rules) by
  // pointer.
  uint8_t* B() const { return Heap.Base; }
  static uint32_t Load16At(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  static uint32_t Load32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  static void Store16At(uint8_t* p, uint32_t v) {
    uint16_t w = uint16_t(v);
    std::memcpy(p, &w, 2);
  }
  uint32_t StateCount(uint32_t c) const { return Heap.Load16(c); }
  uint32_t FreqSum(uint32_t c) const { return Heap.Load16(c + 2); }
  uint32_t States(uint32_t c) const { return Heap.Load32(c + 4); }
  uint32_t Shorter(uint32_t c) const { return Heap.Load32(c + 8); }
  static uint32_t OnlyState(uint32_t c) { return c + 2; }
  void SetStateCount(uint32_t c, uint32_t v) { Heap.Store16(c, v); }
  void SetFreqSum(uint32_t c, uint32_t v) { Heap.Store16(c + 2, v); }
  void SetStates(uint32_t c, uint32_t v) { Heap.Store32(c + 4, v); }
  void SetShorter(uint32_t c, uint32_t v) { Heap.Store32(c + 8, v); }
  uint32_t Sym(uint32_t s) const { return Heap.Base[s]; }
  uint32_t Freq(uint32_t s) const { return Heap.Base[s + 1]; }
  void SetFreq(uint32_t s, uint32_t f) { Heap.Base[s + 1] = uint8_t(f); }
  uint32_t Succ(uint32_t s) const { return Heap.Load32(s + 2); }
  void SetSucc(uint32_t s, uint32_t v) { Heap.Store32(s + 2, v); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, B() + a, 6);
    std::memcpy(B() + a, B() + b, 6);
    std::memcpy(B() + b, t, 6);
  }
  // Asks the cache for a record we are about to touch; the model's speed is
  // bound by memory latency, not arithmetic. Never dereferences anything.
  void Prefetch(uint32_t off) const {
#if defined(__GNUC__)
    // A prefetch never faults, so even an offset from damaged data is harmless.
    __builtin_prefetch(Heap.Base + off);
#else
    (void)off;
#endif
  }
  // A context address that damaged data could have produced.
  bool BadContext(uint32_t c) const { return c <= Heap.TextPos || c > Heap.HeapTop; }

  void StartModel(int order) {
    MaskStamp = 1;
    ModelOrder = order;
    RestartModel();
    SeeDummy.Shift = 7;
  }

  void RestartModel() {
    std::memset(SymbolMask, 0, sizeof(SymbolMask));
    Heap.InitHeap();
    RunInit = -(ModelOrder < 12 ? ModelOrder : 12) - 1;
    uint32_t root = Heap.TakeContextUnit();
    CurrentContext = TopContext = root;
    SetShorter(root, 0);
    OrderDrop = ModelOrder;
    SetStateCount(root, 256);
    SetFreqSum(root, 257);
    uint32_t states = Heap.TakeUnits(128);
    SetStates(root, states);
    LastState = states;
    RunCount = RunInit;
    PrevHit = 0;
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t s = states + 6 * i;
      B()[s] = uint8_t(i);
      B()[s + 1] = 1;
      SetSucc(s, 0);
    }
    static const uint16_t BinaryInit[8] = {15581, 7999, 22975, 18675,
                                           25761, 23228, 26162, 24657};
    for (int i = 0; i < 128; i++)
      for (int k = 0; k < 8; k++)
        for (int j = 0; j < 64; j += 8)
          BinaryProbs[i][k + j] = uint16_t(BinaryScale - BinaryInit[k] / (i + 2));
    for (int i = 0; i < 25; i++)
      for (int k = 0; k < 16; k++) {
        SeeTable[i][k].Sum = uint16_t((5 * i + 10) * 8);
        SeeTable[i][k].Shift = 3;
        SeeTable[i][k].Countdown = 4;
      }
  }

  // ---- The update rules ----
  // Records are reached through pointers into the heap; `highBit` is
  // SymbolHighFlag of the previous symbol.

  // Probability cell of a one-state context whose state is `s` and whose
  // shorter context has `shorterCount` states.
  uint16_t* BinaryCell(const uint8_t* s, uint32_t shorterCount, uint32_t highBit) {
    uint32_t col = PrevHit + StatesToBinCol[(shorterCount - 1) & 0xFF] + highBit +
                   2 * SymbolHighFlag[s[0]] + (RunCount < 0 ? 32 : 0);
    // A one-state frequency is 1..128; the mask only matters on damage.
    return &BinaryProbs[(s[1] - 1) & 127][col];
  }
  // The only state `s` was coded (its cell is `prob`).
  void BinaryHitUpdate(uint8_t* s, uint16_t* prob) {
    uint32_t p = *prob;
    *prob = uint16_t(p + 128 - ((p + 32) >> 7));
    PrevHit = 1;
    RunCount++;
    if (s[1] < 128) s[1] = uint8_t(s[1] + 1);
  }
  // An escape from a one-state context; its symbol is then excluded.
  void BinaryMissUpdate(uint16_t* prob, uint32_t highBit) {
    uint32_t p = *prob;
    p = uint16_t(p - ((p + 32) >> 7));
    *prob = uint16_t(p);
    EscapeInit = EscapeFromProb[p >> 10];
    MaskedCount = 1;
    PrevHit = 0;
    HighBitFlag = highBit;
  }
  // Multi-state context `c` with frequency sum `scale`: its first state `s`
  // (frequency h) was coded. True when the context needs RescaleContext.
  bool MultiFirstUpdate(uint8_t* c, uint8_t* s, uint32_t h, uint32_t scale) {
    uint32_t hit = 2 * h > scale ? 1 : 0;
    PrevHit = hit;
    RunCount += int32_t(hit);
    s[1] = uint8_t(h + 4);
    Store16At(c + 2, scale + 4);
    return h + 4 > MaxFrequency;
  }
  // A state `s` behind the first was coded; it moves ahead of its neighbour
  // when it has become more frequent, and `s` follows it. True when the
  // context needs RescaleContext.
  bool MultiHitUpdate(uint8_t* c, uint8_t*& s, uint32_t scale) {
    PrevHit = 0;
    uint32_t f = s[1] + 4u;
    s[1] = uint8_t(f);
    Store16At(c + 2, scale + 4);
    if (f <= s[-5]) return false;
    uint8_t t[6];
    std::memcpy(t, s, 6);
    std::memcpy(s, s - 6, 6);
    std::memcpy(s - 6, t, 6);
    s -= 6;
    return f > MaxFrequency;
  }
  // An escape from a multi-state context of `n` states; they are then all
  // excluded.
  void MultiEscapeUpdate(uint32_t n, uint32_t highBit) {
    PrevHit = 0;
    HighBitFlag = highBit;
    MaskedCount = n;
  }
  // Escape estimate of context `c` (n states, MaskedCount of them excluded):
  // the SEE cell, already adapted, and the escape's count. Null on damage.
  PpmSeeContext* EscapeEstimate(const uint8_t* c, uint32_t n, uint32_t& escape) {
    if (n == 256) {
      escape = 1;
      return &SeeDummy;
    }
    uint32_t d = n - MaskedCount;
    uint32_t shorter = Load32At(c + 8);
    if (shorter > Heap.HeapTop) return nullptr;
    int col = (int(d) < int(Heap.Load16(shorter)) - int(n) ? 1 : 0) +
              (Load16At(c + 2) < 11 * n ? 2 : 0) + (MaskedCount > d ? 4 : 0) + int(HighBitFlag);
    PpmSeeContext* se = &SeeTable[DiffToSeeRow[d - 1]][col];
    uint32_t e = se->Sum >> se->Shift;
    se->Sum = uint16_t(se->Sum - e);
    escape = e == 0 ? 1 : e;
    return se;
  }
  // After escapes, state `s` of context `c` was coded. True when the context
  // needs RescaleContext.
  bool EscapeHitUpdate(uint8_t* c, PpmSeeContext* se, uint8_t* s) {
    if (se->Shift < 7 && --se->Countdown == 0) {
      se->Sum = uint16_t(se->Sum * 2);
      se->Countdown = uint8_t(3 << se->Shift);
      se->Shift++;
    }
    uint32_t f = s[1] + 4u;
    s[1] = uint8_t(f);
    Store16At(c + 2, Load16At(c + 2) + 4);
    RunCount = RunInit;
    return f > MaxFrequency;
  }
  // An escape from a context of `n` states after earlier escapes (`scale`
  // was its total count); its states are then all excluded.
  void EscapeMissUpdate(PpmSeeContext* se, uint32_t scale, uint32_t n) {
    se->Sum = uint16_t(se->Sum + scale);
    MaskedCount = n;
  }
  // The context that the coded symbol of `state` leads to when the model
  // needs no update (FinishSymbol), else 0.
  uint32_t DirectSuccessor(const uint8_t* state, uint32_t textPos) const {
    uint32_t succ = Load32At(state + 2);
    return OrderDrop == 0 && succ > textPos ? succ : 0;
  }

  // ---- The encoder's steps: the same rules on heap offsets ----

  // One-state context: the probability cell of its only state. Null when the
  // shorter context is out of the heap (damage).
  uint16_t* BinaryProb(uint32_t ctx) {
    HighBitFlag = SymbolHighFlag[Sym(LastState)];
    uint32_t shorter = Shorter(ctx);
    if (shorter > Heap.HeapTop) return nullptr;
    return BinaryCell(B() + OnlyState(ctx), StateCount(shorter), HighBitFlag);
  }
  void BinaryHit(uint32_t ctx, uint16_t* prob) {
    LastState = OnlyState(ctx);
    BinaryHitUpdate(B() + LastState, prob);
  }
  void BinaryMiss(uint32_t ctx, uint16_t* prob) {
    BinaryMissUpdate(prob, HighBitFlag);
    SymbolMask[Sym(OnlyState(ctx))] = MaskStamp;
    LastState = 0;
  }

  // Multi-state context, symbol in the first state (h = its frequency).
  void MultiFirst(uint32_t ctx, uint32_t h, uint32_t scale) {
    LastState = States(ctx);
    if (MultiFirstUpdate(B() + ctx, B() + LastState, h, scale)) RescaleContext(ctx);
  }
  // Multi-state context, symbol in state p behind the first.
  void MultiHit(uint32_t ctx, uint32_t p) {
    uint8_t* s = B() + p;
    bool rescale = MultiHitUpdate(B() + ctx, s, FreqSum(ctx));
    LastState = uint32_t(s - B());
    if (rescale) RescaleContext(ctx);
  }
  void MultiEscape(uint32_t ctx) {
    uint32_t n = StateCount(ctx);
    MultiEscapeUpdate(n, SymbolHighFlag[Sym(LastState)]);
    const uint8_t* b = B() + States(ctx);
    const uint8_t stamp = MaskStamp;
    for (uint32_t i = 0; i < n; i++) SymbolMask[b[6 * i]] = stamp;
    LastState = 0;
  }

  // After an escape: moves to the next shorter context that has a symbol not
  // yet excluded. False on damage.
  bool EscapeToShorter() {
    uint32_t ctx = CurrentContext;
    do {
      OrderDrop++;
      ctx = Shorter(ctx);
      if (BadContext(ctx)) return false;
    } while (StateCount(ctx) == MaskedCount);
    CurrentContext = ctx;
    uint32_t n = StateCount(ctx);
    if (n > 256 || n <= MaskedCount) return false;
    if (n != 1) {
      uint32_t s = States(ctx);
      if (s <= Heap.TextPos || s > Heap.HeapTop) return false;
      // The escape estimate reads both at once; let their misses overlap.
      Prefetch(s);
      Prefetch(Shorter(ctx));
    }
    return true;
  }

  // Escape estimate of the current context; fills `list` with the unmasked
  // states in array order and their frequency sum. False on damage.
  bool PrepareEscape(uint32_t ctx, PpmSeeContext*& se, uint32_t& escape, uint32_t* list,
                     uint32_t& sum) {
    uint32_t n = StateCount(ctx);
    uint32_t d = n - MaskedCount;
    se = EscapeEstimate(B() + ctx, n, escape);
    if (se == nullptr) return false;
    // Branch-free: which states are masked follows the text, not a pattern
    // the predictor could learn. Every slot is written, so on damage (more
    // unmasked states than expected) count overshoots d and we refuse.
    const uint8_t* b = B();
    const uint8_t* mask = SymbolMask;
    const uint8_t stamp = MaskStamp;
    uint32_t s = States(ctx);
    const uint32_t end = s + 6 * n;
    uint32_t* out = list;
    uint32_t h = 0;
    for (; s != end; s += 6) {
      uint32_t keep = mask[b[s]] != stamp ? 1u : 0u;
      *out = s;
      out += keep;
      h += b[s + 1] & (0u - keep);
    }
    if (uint32_t(out - list) != d) return false;
    sum = h;
    return true;
  }
  void EscapeHit(uint32_t ctx, PpmSeeContext* se, uint32_t p) {
    LastState = p;
    if (EscapeHitUpdate(B() + ctx, se, B() + p)) RescaleContext(ctx);
    MaskStamp++;
  }
  void EscapeMiss(uint32_t ctx, PpmSeeContext* se, const uint32_t* list, uint32_t d,
                  uint32_t scale) {
    // Local copies: the mask stores are byte stores the compiler must
    // otherwise assume to alias the heap pointer and the stamp.
    const uint8_t* b = B();
    const uint8_t stamp = MaskStamp;
    for (uint32_t i = 0; i < d; i++) SymbolMask[b[list[i]]] = stamp;
    EscapeMissUpdate(se, scale, StateCount(ctx));
  }

  // After a symbol was found: follow its successor or update the model.
  void FinishSymbol() {
    uint32_t succ = DirectSuccessor(B() + LastState, Heap.TextPos);
    if (succ != 0) {
      Prefetch(succ);
      CurrentContext = TopContext = succ;
    } else {
      UpdateAfterSymbol();
      if (MaskStamp == 0) {
        MaskStamp = 1;
        std::memset(SymbolMask, 0, sizeof(SymbolMask));
      }
    }
  }

  void RescaleContext(uint32_t ctx) {
    int old = int(StateCount(ctx));
    uint32_t first = States(ctx);
    for (uint32_t p = LastState; p != first; p -= 6) SwapStates(p, p - 6);
    SetFreq(first, Freq(first) + 4);
    SetFreqSum(ctx, FreqSum(ctx) + 4);
    int escape = int(FreqSum(ctx)) - int(Freq(first));
    int adder = OrderDrop != 0 ? 1 : 0;
    SetFreq(first, (Freq(first) + adder) >> 1);
    uint32_t sum = Freq(first);
    uint32_t p = first;
    for (int i = old - 1; i > 0; i--) {
      p += 6;
      escape -= int(Freq(p));
      SetFreq(p, (Freq(p) + adder) >> 1);
      sum += Freq(p);
      if (Freq(p) > Freq(p - 6)) {
        uint8_t tmp[6];
        std::memcpy(tmp, B() + p, 6);
        uint32_t p1 = p;
        do {
          std::memcpy(B() + p1, B() + p1 - 6, 6);
          p1 -= 6;
        } while (p1 != first && tmp[1] > Freq(p1 - 6));
        std::memcpy(B() + p1, tmp, 6);
      }
    }
    if (Freq(p) == 0) {
      int zeros = 0;
      do {
        zeros++;
        p -= 6;
      } while (Freq(p) == 0);
      escape += zeros;
      uint32_t count = uint32_t(old - zeros);
      SetStateCount(ctx, count);
      if (count == 1) {
        uint8_t t[6];
        std::memcpy(t, B() + first, 6);
        do {
          t[1] = uint8_t(t[1] - (t[1] >> 1));
          escape >>= 1;
        } while (escape > 1);
        Heap.ReleaseBlock(first, uint32_t(old + 1) >> 1);
        std::memcpy(B() + OnlyState(ctx), t, 6);
        LastState = OnlyState(ctx);
        return;
      }
    }
    escape -= escape >> 1;
    SetFreqSum(ctx, sum + uint32_t(escape));
    uint32_t n0 = uint32_t(old + 1) >> 1, n1 = (StateCount(ctx) + 1) >> 1;
    if (n0 != n1) SetStates(ctx, Heap.ShrinkBlock(first, n0, n1));
    LastState = States(ctx);
  }

  // Finds the state of `symbol` in a multi-state context; 0 if absent.
  uint32_t FindState(uint32_t ctx, uint32_t symbol) const {
    uint32_t n = StateCount(ctx);
    if (n > 256) return 0;
    uint32_t s = States(ctx);
    if (s > Heap.HeapTop) return 0;
#if defined(__SSE2__)
    // Eight states (48 bytes) per step, symbols at every sixth byte. The
    // reads may run up to 47 bytes past the last state: the heap's slack
    // behind its top covers them, and a match there is not taken.
    const uint8_t* p = B() + s;
    const __m128i key = _mm_set1_epi8(char(symbol));
    for (uint32_t i = 0; i < n; i += 8, p += 48) {
      uint64_t m0 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), key)));
      uint64_t m1 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), key)));
      uint64_t m2 = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), key)));
      uint64_t hits = (m0 | m1 << 16 | m2 << 32) & 0x41041041041ull;
      if (hits != 0) {
        uint32_t k = i + uint32_t(__builtin_ctzll(hits)) / 6;
        return k < n ? s + 6 * k : 0;
      }
    }
    return 0;
#else
    for (uint32_t i = 0; i < n; i++, s += 6)
      if (B()[s] == symbol) return s;
    return 0;
#endif
  }

  uint32_t BuildSuccessors(bool skip, uint32_t p1) {
    uint32_t list[MaxOrder];
    uint32_t count = 0;
    uint32_t pc = CurrentContext;
    uint32_t up = Succ(LastState);
    uint32_t symbol = Sym(LastState);
    uint32_t p;
    if (!skip) {
      list[count++] = LastState;
      if (Shorter(pc) == 0) goto built;
    }
    if (p1 != 0) {
      p = p1;
      pc = Shorter(pc);
      goto entry;
    }
    do {
      pc = Shorter(pc);
      if (pc == 0 || pc > Heap.HeapTop) return 0;
      if (StateCount(pc) != 1) {
        p = FindState(pc, symbol);
        if (p == 0) return 0;
      } else {
        p = OnlyState(pc);
      }
    entry:
      if (Succ(p) != up) {
        pc = Succ(p);
        break;
      }
      if (count >= MaxOrder) return 0;
      list[count++] = p;
    } while (Shorter(pc) != 0);
  built:
    if (count == 0) return pc;
    if (pc > Heap.HeapTop || up >= Heap.HeapTop) return 0;
    {
      uint8_t u[6];
      u[0] = B()[up];
      uint32_t upSucc = up + 1;
      std::memcpy(u + 2, &upSucc, 4);
      if (StateCount(pc) != 1) {
        if (pc <= Heap.TextPos) return 0;
        uint32_t q = FindState(pc, u[0]);
        if (q == 0) return 0;
        uint32_t cf = Freq(q) - 1;
        uint32_t s0 = FreqSum(pc) - StateCount(pc) - cf;
        uint32_t f;
        if (2 * cf <= s0) {
          f = 5 * cf > s0 ? 1 : 0;
        } else {
          if (s0 == 0) return 0;
          f = (2 * cf + 3 * s0 - 1) / (2 * s0);
        }
        u[1] = uint8_t(1 + f);
      } else {
        u[1] = uint8_t(Freq(OnlyState(pc)));
      }
      do {
        uint32_t c = Heap.TakeContextUnit();
        if (c == 0) return 0;
        SetStateCount(c, 1);
        std::memcpy(B() + OnlyState(c), u, 6);
        SetShorter(c, pc);
        SetSucc(list[--count], c);
        pc = c;
      } while (count != 0);
    }
    return pc;
  }

  void UpdateAfterSymbol() {
    uint8_t fsRaw[6];
    std::memcpy(fsRaw, B() + LastState, 6);
    const uint32_t fsSymbol = fsRaw[0];
    const uint32_t fsFreq = fsRaw[1];
    uint32_t fsSucc;
    std::memcpy(&fsSucc, fsRaw + 2, 4);
    uint32_t p = 0;
    uint32_t pc = Shorter(CurrentContext);
    if (fsFreq < MaxFrequency / 4 && pc != 0) {
      if (pc > Heap.HeapTop) return Restart();
      if (StateCount(pc) != 1) {
        p = FindState(pc, fsSymbol);
        if (p == 0) return Restart();
        uint32_t first = States(pc);
        if (p != first && Freq(p) >= Freq(p - 6)) {
          SwapStates(p, p - 6);
          p -= 6;
        }
        if (Freq(p) < MaxFrequency - 9) {
          SetFreq(p, Freq(p) + 2);
          SetFreqSum(pc, FreqSum(pc) + 2);
        }
      } else {
        p = OnlyState(pc);
        if (Freq(p) < 32) SetFreq(p, Freq(p) + 1);
      }
    }
    if (OrderDrop == 0) {
      uint32_t c = BuildSuccessors(true, p);
      SetSucc(LastState, c);
      CurrentContext = TopContext = c;
      if (c == 0) return Restart();
      return;
    }
    B()[Heap.TextPos] = uint8_t(fsSymbol);
    Heap.TextPos++;
    uint32_t successor = Heap.TextPos;
    if (Heap.TextPos >= Heap.TextLimit) return Restart();
    if (fsSucc != 0) {
      if (fsSucc <= Heap.TextPos) {
        fsSucc = BuildSuccessors(false, p);
        if (fsSucc == 0) return Restart();
      }
      if (--OrderDrop == 0) {
        successor = fsSucc;
        if (TopContext != CurrentContext) Heap.TextPos--;
      }
    } else {
      SetSucc(LastState, successor);
      fsSucc = CurrentContext;
    }
    uint32_t ns = StateCount(CurrentContext);
    uint32_t s0 = FreqSum(CurrentContext) - ns - (fsFreq - 1);
    int guard = 0;
    for (pc = TopContext; pc != CurrentContext; pc = Shorter(pc)) {
      if (pc == 0 || pc > Heap.HeapTop || ++guard > 256) return Restart();
      uint32_t k = StateCount(pc);
      if (k != 1) {
        if (k > 256) return Restart();
        if ((k & 1) == 0) {
          uint32_t grown = Heap.GrowBlock(States(pc), k >> 1);
          SetStates(pc, grown);
          if (grown == 0) return Restart();
        }
        uint32_t sum = FreqSum(pc);
        sum += (2 * k < ns ? 1 : 0) + 2 * ((4 * k <= ns ? 1 : 0) & (sum <= 8 * k ? 1 : 0));
        SetFreqSum(pc, sum);
      } else {
        uint32_t q = Heap.TakeUnits(1);
        if (q == 0) return Restart();
        std::memcpy(B() + q, B() + OnlyState(pc), 6);
        SetStates(pc, q);
        uint32_t f = Freq(q);
        f = f < MaxFrequency / 4 - 1 ? f + f : MaxFrequency - 4;
        SetFreq(q, f);
        SetFreqSum(pc, f + EscapeInit + (ns > 3 ? 1 : 0));
      }
      uint32_t sum = FreqSum(pc);
      uint32_t cf = 2 * fsFreq * (sum + 6);
      uint32_t sf = s0 + sum;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        sum += 3;
      } else {
        cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
        sum += cf;
      }
      SetFreqSum(pc, sum);
      uint32_t ns1 = StateCount(pc);
      uint32_t ps = States(pc) + 6 * ns1;
      B()[ps] = uint8_t(fsSymbol);
      B()[ps + 1] = uint8_t(cf);
      SetSucc(ps, successor);
      SetStateCount(pc, ns1 + 1);
    }
    CurrentContext = TopContext = fsSucc;
    Prefetch(fsSucc);
  }

  void Restart() {
    RestartModel();
    MaskStamp = 0;
  }

  PpmAllocator Heap;
  PpmSeeContext SeeTable[25][16];
  PpmSeeContext SeeDummy;
  uint32_t CurrentContext = 0;
  uint32_t TopContext = 0;
  uint32_t LastState = 0;
  uint32_t MaskedCount = 0;
  uint32_t EscapeInit = 0;
  int32_t OrderDrop = 0;
  int32_t ModelOrder = 0;
  int32_t RunCount = 0;
  int32_t RunInit = 0;
  uint8_t SymbolMask[256];
  uint8_t MaskStamp = 0;
  uint32_t PrevHit = 0;
  uint32_t HighBitFlag = 0;
  uint16_t BinaryProbs[128][64];
  uint8_t DiffToSeeRow[256];
  uint8_t StatesToBinCol[256];
  uint8_t SymbolHighFlag[256];
  static constexpr uint8_t EscapeFromProb[16] = {25, 14, 9, 7, 5, 5, 4, 4,
                                                 4,  3,  3, 3, 2, 2, 2, 2};
};
