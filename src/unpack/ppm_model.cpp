#include "unpack/ppm_model.h"

#include <cstring>

#include "core/error_state.h"

PpmModel::PpmModel() = default;
PpmModel::~PpmModel() = default;

void PpmModel::StopHeap() {
  model_.Heap.StopHeap();
  model_.CurrentContext = 0;
}

bool PpmModel::StartPpmBlock(PpmInput& in, uint32_t& ppmEscape) {
  uint32_t flags = in.NextInputByte();
  bool reset = (flags & 0x20) != 0;
  uint32_t memory = 0;
  if (reset)
    memory = in.NextInputByte();
  else if (model_.Heap.HeapSize == 0)
    return false;
  if (flags & 0x40) ppmEscape = in.NextInputByte();
  low_ = 0;
  code_ = 0;
  range_ = 0xFFFFFFFFu;
  for (int i = 0; i < 4; i++) code_ = (code_ << 8) | in.NextInputByte();
  if (reset) {
    int order = int(flags & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    if (order == 1) {
      StopHeap();
      return false;
    }
    if (!model_.Heap.StartHeap(memory + 1)) {
      ReportMemoryError();
      model_.CurrentContext = 0;
      return false;
    }
    model_.StartModel(order);
  }
  return model_.CurrentContext != 0;
}

namespace {

uint32_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store16(uint8_t* p, uint32_t v) {
  uint16_t w = uint16_t(v);
  std::memcpy(p, &w, 2);
}

constexpr uint32_t RangeTop = 1u << 24;
constexpr uint32_t RangeBottom = 1u << 15;

// Shifts in input bytes while the coder's top byte is settled or its range
// too small; true when it read any.
inline bool NormalizeCoder(uint32_t& low, uint32_t& code, uint32_t& range, PpmInput& in) {
  bool read = false;
  for (;;) {
    if ((low ^ (low + range)) < RangeTop) {
    } else if (range < RangeBottom) {
      range = (0u - low) & (RangeBottom - 1);
    } else {
      return read;
    }
    code = (code << 8) | in.NextInputByte();
    range <<= 8;
    low <<= 8;
    read = true;
  }
}

}  // namespace

int PpmModel::DecodeByte(PpmInput& in) {
  uint8_t byte;
  int status;
  // 256 is no symbol: the escape character comes back like any other byte.
  return DecodeRun(in, &byte, 1, 256, INT32_MAX, status) == 1 ? byte : -1;
}

// After the first context escaped: excludes its symbols and moves down the
// shorter contexts until one holds the symbol. Returns the offset of its state
// (0 on damaged data); the coder is in the members before and after.
uint32_t PpmModel::DecodeEscapes(PpmInput& in, uint32_t escaped) {
  PpmContextModel& m = model_;
  uint8_t* const base = m.Heap.Base;
  const uint32_t top = m.Heap.HeapTop;
  uint32_t low = low_, code = code_, range = range_;
  // Symbols excluded so far: 0 when masked, 0xFF when not.
  uint8_t keep[256];
  std::memset(keep, 0xFF, sizeof(keep));
  {
    const uint8_t* c = base + escaped;
    uint32_t n = Load16(c);
    if (n == 1) {
      keep[c[2]] = 0;
    } else {
      const uint8_t* s = base + Load32(c + 4);
      for (const uint8_t* end = s + 6 * n; s != end; s += 6) keep[s[0]] = 0;
    }
  }
  m.LastState = 0;
  for (;;) {
    NormalizeCoder(low, code, range, in);
    if (!m.EscapeToShorter()) return 0;
    uint32_t ctx = m.CurrentContext;
    uint8_t* c = base + ctx;
    uint32_t n = Load16(c);
    uint32_t masked = m.MaskedCount;
    uint32_t d = n - masked;
    PpmSeeContext* se;
    uint32_t escape;
    if (n != 256) {
      uint32_t shorter = Load32(c + 8);
      if (shorter > top) return 0;
      int col = (int(d) < int(Load16(base + shorter)) - int(n) ? 1 : 0) +
                (Load16(c + 2) < 11 * n ? 2 : 0) + (masked > d ? 4 : 0) + int(m.HighBitFlag);
      se = &m.SeeTable[m.DiffToSeeRow[d - 1]][col];
      uint32_t e = se->Sum >> se->Shift;
      se->Sum = uint16_t(se->Sum - e);
      escape = e == 0 ? 1 : e;
    } else {
      se = &m.SeeDummy;
      escape = 1;
    }
    // Branch-free: which states are masked follows the text, not a pattern
    // the predictor could learn. Every slot is written, so on damage (more
    // unmasked states than expected) the count overshoots d and we refuse.
    uint8_t* list[256];
    uint8_t** listEnd = list;
    uint8_t* s = base + Load32(c + 4);
    uint8_t* end = s + 6 * n;
    uint32_t h = 0;
    for (; s != end; s += 6) {
      uint32_t k = keep[s[0]];
      *listEnd = s;
      listEnd += k & 1;
      h += s[1] & k;
    }
    if (uint32_t(listEnd - list) != d) return 0;
    uint32_t scale = escape + h;
    range /= scale;
    if (range == 0) return 0;
    uint32_t offset = code - low;
    if (offset >= scale * range) return 0;
    if (offset < h * range) {
      uint32_t g = 0;
      uint8_t** q = list;
      while (offset >= (g += (*q)[1]) * range) q++;
      uint8_t* ps = *q;
      uint32_t f = ps[1];
      low += range * (g - f);
      range *= f;
      if (se->Shift < 7 && --se->Countdown == 0) {
        se->Sum = uint16_t(se->Sum * 2);
        se->Countdown = uint8_t(3 << se->Shift);
        se->Shift++;
      }
      uint32_t found = uint32_t(ps - base);
      ps[1] = uint8_t(f + 4);
      Store16(c + 2, Load16(c + 2) + 4);
      if (f + 4 > PpmContextModel::MaxFrequency) {
        m.LastState = found;
        m.RescaleContext(ctx);
        found = m.LastState;
      }
      m.RunCount = m.RunInit;
      low_ = low, code_ = code, range_ = range;
      return found;
    }
    low += range * h;
    range *= scale - h;
    for (uint8_t** q = list; q != listEnd; q++) keep[(*q)[0]] = 0;
    se->Sum = uint16_t(se->Sum + scale);
    m.MaskedCount = n;
  }
}

// The symbol loop follows the model's update rules (PpmContextModel, which
// the encoder drives) step by step, but keeps the coder, the heap bounds and
// the current context in locals for the whole run: every frequency is a byte
// store, which the compiler must otherwise assume to overwrite any member,
// and this loop runs for every output byte.
uint32_t PpmModel::DecodeRun(PpmInput& in, uint8_t* out, uint32_t max, uint32_t stop,
                             int32_t border, int& status) {
  PpmContextModel& m = model_;
  uint8_t* const base = m.Heap.Base;
  status = -1;
  if (base == nullptr) return 0;
  const uint32_t top = m.Heap.HeapTop;
  uint32_t textPos = m.Heap.TextPos;
  uint32_t ctx = m.CurrentContext;
  uint32_t low = low_, code = code_, range = range_;
  uint8_t* o = out;
  uint8_t* const outEnd = out + max;
  bool pastBorder = false;
  auto normalize = [&] {
    if (NormalizeCoder(low, code, range, in)) pastBorder |= *in.bytePos > border;
  };

  for (;;) {
    if (ctx <= textPos || ctx > top) break;
    uint8_t* c = base + ctx;
    uint32_t n = Load16(c);
    uint32_t found;  // offset of the decoded symbol's state
    if (n == 1) {
      uint8_t* s = c + 2;
      // Most one-state contexts predict right: start fetching where that
      // leads, and what the next context points to (its states or its own
      // successor), so that both misses overlap with this symbol's work.
      {
        uint32_t next = Load32(s + 2);
        __builtin_prefetch(base + next);
      }
      uint32_t shorter = Load32(c + 8);
      if (shorter > top) break;
      // The update that follows a miss, or a symbol below the top order,
      // searches the shorter context's states.
      __builtin_prefetch(base + Load32(base + shorter + 4));
      uint32_t highBit = m.SymbolHighFlag[base[m.LastState]];
      m.HighBitFlag = highBit;
      uint32_t symbol = s[0], freq = s[1];
      uint32_t col = m.PrevHit + m.StatesToBinCol[(Load16(base + shorter) - 1) & 0xFF] +
                     highBit + 2 * m.SymbolHighFlag[symbol] + (m.RunCount < 0 ? 32 : 0);
      // A one-state frequency is 1..128; the mask only matters on damage.
      uint16_t* prob = &m.BinaryProbs[(freq - 1) & 127][col];
      range >>= 14;
      uint32_t p = *prob;
      // (code - low) / range < p, asked without dividing; p * range < 2^32.
      if (code - low < p * range) {
        *prob = uint16_t(p + 128 - ((p + 32) >> 7));
        range *= p;
        m.PrevHit = 1;
        m.RunCount++;
        if (freq < 128) s[1] = uint8_t(freq + 1);
        found = ctx + 2;
        goto symbolFound;
      }
      low += range * p;
      range *= PpmContextModel::BinaryScale - p;
      p = uint16_t(p - ((p + 32) >> 7));
      *prob = uint16_t(p);
      m.EscapeInit = PpmContextModel::EscapeFromProb[p >> 10];
      m.MaskedCount = 1;
      m.PrevHit = 0;
    } else {
      uint32_t states = Load32(c + 4);
      if (states <= textPos || states > top || n > 256) break;
      uint8_t* s = base + states;
      // Needed after an escape and by the update that follows most symbols.
      __builtin_prefetch(base + Load32(c + 8));
      uint32_t scale = Load16(c + 2);
      if (scale == 0) break;
      range /= scale;
      if (range == 0) break;
      uint32_t h = s[1];
      uint32_t offset = code - low;
      // count < h without the division: h * range never exceeds the old range.
      if (offset < h * range) {
        range *= h;
        uint32_t hit = 2 * h > scale ? 1 : 0;
        m.PrevHit = hit;
        m.RunCount += int32_t(hit);
        s[1] = uint8_t(h + 4);
        Store16(c + 2, scale + 4);
        found = states;
        if (h + 4 > PpmContextModel::MaxFrequency) {
          m.LastState = found;
          m.RescaleContext(ctx);
          found = m.LastState;
        }
        goto symbolFound;
      }
      // The cumulative counts are compared with offset / range as products
      // (count < h exactly when offset < h * range; scale * range never
      // exceeds the old range), so no second division waits.
      if (offset >= scale * range || m.LastState == 0) break;
      uint8_t* end = s + 6 * n;
      for (s += 6; s != end; s += 6) {
        uint32_t f = s[1];
        h += f;
        if (offset < h * range) {
          low += range * (h - f);
          range *= f;
          m.PrevHit = 0;
          f += 4;
          s[1] = uint8_t(f);
          Store16(c + 2, scale + 4);
          found = uint32_t(s - base);
          if (f > s[-5]) {
            uint8_t t[6];
            std::memcpy(t, s, 6);
            std::memcpy(s, s - 6, 6);
            std::memcpy(s - 6, t, 6);
            found -= 6;
            if (f > PpmContextModel::MaxFrequency) {
              m.LastState = found;
              m.RescaleContext(ctx);
              found = m.LastState;
            }
          }
          goto symbolFound;
        }
      }
      low += range * h;
      range *= scale - h;
      m.PrevHit = 0;
      m.HighBitFlag = m.SymbolHighFlag[base[m.LastState]];
      m.MaskedCount = n;
    }

    // Rarer: down the shorter contexts until one holds the symbol.
    low_ = low, code_ = code, range_ = range;
    found = DecodeEscapes(in, ctx);
    low = low_, code = code_, range = range_;
    pastBorder |= *in.bytePos > border;
    if (found == 0) break;

  symbolFound:
    m.LastState = found;
    {
      uint32_t symbol = base[found];
      uint32_t succ = Load32(base + found + 2);
      if (m.OrderDrop == 0 && succ > textPos) {
        __builtin_prefetch(base + succ);
        ctx = succ;
        m.CurrentContext = m.TopContext = succ;
      } else {
        m.UpdateAfterSymbol();
        ctx = m.CurrentContext;
        textPos = m.Heap.TextPos;
      }
      normalize();
      if (symbol == stop) {
        status = 1;
        break;
      }
      *o++ = uint8_t(symbol);
      if (o == outEnd || pastBorder) {
        status = 0;
        break;
      }
    }
  }
  low_ = low, code_ = code, range_ = range;
  return uint32_t(o - out);
}
