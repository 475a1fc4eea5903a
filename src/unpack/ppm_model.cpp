#include "unpack/ppm_model.h"

#include <cstring>

#include "core/error_state.h"
#include "format/stream_records.h"
#include "unpack/ppm_range_coder.h"

PpmModel::PpmModel() = default;
PpmModel::~PpmModel() = default;

void PpmModel::StopHeap() {
  model_.Heap.StopHeap();
  model_.CurrentContext = 0;
}

bool PpmModel::StartPpmBlock(PpmInput& in, uint32_t& ppmEscape) {
  uint32_t flags = in.NextInputByte();
  bool reset = (flags & PpmResetModel) != 0;
  uint32_t memory = 0;
  if (reset)
    memory = in.NextInputByte();
  else if (model_.Heap.HeapSize == 0)
    return false;
  if (flags & PpmHasEscape) ppmEscape = in.NextInputByte();
  low_ = 0;
  code_ = 0;
  range_ = 0xFFFFFFFFu;
  for (int i = 0; i < 4; i++) code_ = (code_ << 8) | in.NextInputByte();
  if (reset) {
    int order = PpmOrderOfCode(flags & PpmOrderMask);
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

// Shifts in input bytes while the coder needs them; true when it read any.
inline bool NormalizeCoder(uint32_t& low, uint32_t& code, uint32_t& range, PpmInput& in) {
  bool read = false;
  while (PpmCoderNeedsByte(low, range)) {
    code = (code << 8) | in.NextInputByte();
    range <<= 8;
    low <<= 8;
    read = true;
  }
  return read;
}

}  // namespace

int PpmModel::DecodeByte(PpmInput& in) {
  uint8_t byte;
  PpmRunEnd end;
  // 256 is no symbol: the escape character comes back like any other byte.
  return DecodeRun(in, &byte, 1, 256, INT32_MAX, end) == 1 ? byte : -1;
}

// After the first context escaped: excludes its symbols and moves down the
// shorter contexts until one holds the symbol. Returns the offset of its state
// (0 on damaged data); the coder is in the members before and after.
uint32_t PpmModel::DecodeEscapes(PpmInput& in, uint32_t escaped) {
  PpmContextModel& m = model_;
  uint8_t* const base = m.Heap.Base;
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
    uint32_t d = n - m.MaskedCount;
    uint32_t escape;
    PpmSeeContext* se = m.EscapeEstimate(c, n, escape);
    if (se == nullptr) return 0;
    // Branch-free: which states are masked follows the text, not a pattern
    // the predictor could learn. Masked states add nothing to either sum; on
    // damage (another number of unmasked states than expected) we refuse.
    uint8_t* first = base + Load32(c + 4);
    uint8_t* end = first + 6 * n;
    uint32_t h = 0, unmasked = 0;
    uint8_t* s = first;
    if (n & 1) {
      uint32_t k = keep[s[0]];
      h += s[1] & k;
      unmasked += k;
      s += 6;
    }
    for (; s != end; s += 12) {
      uint32_t k0 = keep[s[0]], k1 = keep[s[6]];
      h += (s[1] & k0) + (s[7] & k1);
      unmasked += k0 + k1;
    }
    if (unmasked != 0xFF * d) return 0;
    uint32_t scale = escape + h;
    range /= scale;
    if (range == 0) return 0;
    uint32_t offset = code - low;
    if (offset >= scale * range) return 0;
    if (offset < h * range) {
      // The first state whose cumulative count passes offset / range; a
      // masked state adds 0 and so can never be the one.
      uint8_t* ps = first;
      uint32_t g = ps[1] & keep[ps[0]];
      while (offset >= g * range) {
        ps += 6;
        g += ps[1] & keep[ps[0]];
      }
      uint32_t f = ps[1];
      low += range * (g - f);
      range *= f;
      uint32_t found = uint32_t(ps - base);
      if (m.EscapeHitUpdate(c, se, ps)) {
        m.LastState = found;
        m.RescaleContext(ctx);
        found = m.LastState;
      }
      low_ = low, code_ = code, range_ = range;
      return found;
    }
    low += range * h;
    range *= scale - h;
    for (s = first; s != end; s += 6) keep[s[0]] = 0;
    m.EscapeMissUpdate(se, scale, n);
  }
}

// The symbol loop applies the model's update rules (PpmContextModel, shared
// with the encoder), all inline: its inner loop makes no call at all, so
// that the coder, the current context and the input position stay in
// registers. A symbol that needs the model's update, escapes, a rescale or an
// input refill leaves it, is finished by the outer loop, and the inner loop
// starts again. Most symbols never leave.
uint32_t PpmModel::DecodeRun(PpmInput& in, uint8_t* out, uint32_t max, uint32_t stop,
                             int32_t border, PpmRunEnd& end) {
  PpmContextModel& m = model_;
  uint8_t* const base = m.Heap.Base;
  end = PpmRunEnd::Damaged;
  if (base == nullptr) return 0;
  const uint32_t top = m.Heap.HeapTop;
  const uint8_t* const buffer = in.buffer;
  uint8_t* o = out;
  uint8_t* const outEnd = out + max;

  enum class Leave { Damage, Escape, Rescale, Update, Input, Stop, Full };
  for (;;) {
    const uint32_t textPos = m.Heap.TextPos;
    uint32_t ctx = m.CurrentContext;
    uint32_t low = low_, code = code_, range = range_;
    int32_t pos = *in.bytePos;
    uint32_t highBit = m.SymbolHighFlag[base[m.LastState]];
    uint32_t found = 0;  // offset of the decoded symbol's state
    uint32_t symbol = 0;
    Leave why;
    for (;;) {
      if (ctx <= textPos || ctx > top) {
        why = Leave::Damage;
        break;
      }
      uint8_t* c = base + ctx;
      uint32_t n = Load16(c);
      if (n == 1) {
        uint8_t* s = c + 2;
        uint32_t shorter = Load32(c + 8);
        if (shorter > top) {
          why = Leave::Damage;
          break;
        }
        // Most one-state contexts predict right: start fetching where that
        // leads, and the shorter context's states that an update searches.
        __builtin_prefetch(base + Load32(s + 2));
        __builtin_prefetch(base + Load32(base + shorter + 4));
        uint16_t* prob = m.BinaryCell(s, Load16(base + shorter), highBit);
        range >>= 14;
        uint32_t p = *prob;
        // (code - low) / range < p, asked without dividing; p * range < 2^32.
        if (code - low >= p * range) {
          low += range * p;
          range *= PpmContextModel::BinaryScale - p;
          m.BinaryMissUpdate(prob, highBit);
          why = Leave::Escape;
          break;
        }
        range *= p;
        m.BinaryHitUpdate(s, prob);
        found = ctx + 2;
      } else {
        uint32_t states = Load32(c + 4);
        uint32_t scale = Load16(c + 2);
        if (states <= textPos || states > top || n > 256 || scale == 0) {
          why = Leave::Damage;
          break;
        }
        uint8_t* s = base + states;
        // Needed after an escape and by the update that follows most symbols.
        __builtin_prefetch(base + Load32(c + 8));
        // Where the likeliest symbols lead: whichever it is, its context is
        // then on its way before the decision is known.
        __builtin_prefetch(base + Load32(s + 2));
        __builtin_prefetch(base + Load32(s + 8));
        if (n > 2) __builtin_prefetch(base + Load32(s + 14));
        range /= scale;
        uint32_t h = s[1];
        uint32_t offset = code - low;
        // count < h without the division: h * range never exceeds the old
        // range. The same holds for every cumulative count below, and for
        // scale itself (count >= scale only comes from damage).
        if (offset < h * range) {
          range *= h;
          found = states;
          if (m.MultiFirstUpdate(c, s, h, scale)) {
            why = Leave::Rescale;
            break;
          }
        } else {
          // A state of 0 means an earlier symbol was cut off by damage.
          if (range == 0 || offset >= scale * range || m.LastState == 0) {
            why = Leave::Damage;
            break;
          }
          uint8_t* end = s + 6 * n;
          uint32_t f = 0;
          for (s += 6; s != end; s += 6) {
            f = s[1];
            h += f;
            if (offset < h * range) break;
          }
          if (s == end) {
            low += range * h;
            range *= scale - h;
            m.MultiEscapeUpdate(n, highBit);
            why = Leave::Escape;
            break;
          }
          low += range * (h - f);
          range *= f;
          bool rescale = m.MultiHitUpdate(c, s, scale);
          found = uint32_t(s - base);
          if (rescale) {
            why = Leave::Rescale;
            break;
          }
        }
      }
      // The symbol is known: follow its successor unless the model needs
      // its update.
      symbol = base[found];
      m.LastState = found;
      uint32_t succ = m.DirectSuccessor(base + found, textPos);
      if (succ == 0) {
        why = Leave::Update;
        break;
      }
      __builtin_prefetch(base + succ);
      ctx = succ;
      highBit = m.SymbolHighFlag[symbol];
      bool refill = false;
      while (PpmCoderNeedsByte(low, range)) {
        if (uint32_t(pos) > uint32_t(PpmInput::DirectEnd)) {
          refill = true;
          break;
        }
        code = (code << 8) | buffer[pos++];
        range <<= 8;
        low <<= 8;
      }
      if (refill) {
        why = Leave::Input;
        break;
      }
      if (symbol == stop) {
        why = Leave::Stop;
        break;
      }
      *o++ = uint8_t(symbol);
      if (o == outEnd || pos > border) {
        why = Leave::Full;
        break;
      }
    }

    low_ = low, code_ = code, range_ = range;
    *in.bytePos = pos;
    m.CurrentContext = m.TopContext = ctx;
    switch (why) {
      case Leave::Damage:
        return uint32_t(o - out);
      case Leave::Stop:
        end = PpmRunEnd::Stop;
        return uint32_t(o - out);
      case Leave::Full:
        end = PpmRunEnd::Full;
        return uint32_t(o - out);
      case Leave::Input:
        break;
      case Leave::Escape:
      case Leave::Rescale:
      case Leave::Update:
        if (why == Leave::Escape) {
          found = DecodeEscapes(in, ctx);
          if (found == 0) return uint32_t(o - out);
        } else if (why == Leave::Rescale) {
          m.LastState = found;
          m.RescaleContext(ctx);
          found = m.LastState;
        }
        m.LastState = found;
        symbol = base[found];
        m.FinishSymbol();
        break;
    }
    // The symbol's model work is done; the coder takes in its input bytes.
    NormalizeCoder(low_, code_, range_, in);
    if (symbol == stop) {
      end = PpmRunEnd::Stop;
      return uint32_t(o - out);
    }
    *o++ = uint8_t(symbol);
    if (o == outEnd || *in.bytePos > border) {
      end = PpmRunEnd::Full;
      return uint32_t(o - out);
    }
  }
}
