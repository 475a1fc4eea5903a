#include "unpack/ppm_model.h"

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

void PpmModel::NormalizeSlow(PpmInput& in) {
  for (;;) {
    if ((low_ ^ (low_ + range_)) < RangeTop) {
    } else if (range_ < RangeBottom) {
      range_ = (0u - low_) & (RangeBottom - 1);
    } else {
      break;
    }
    code_ = (code_ << 8) | in.NextInputByte();
    range_ <<= 8;
    low_ <<= 8;
  }
}

bool PpmModel::CountFor(uint32_t scale, uint32_t& count) {
  range_ /= scale;
  if (range_ == 0) return false;
  count = (code_ - low_) / range_;
  return count < scale;
}

bool PpmModel::DecodeInMulti(uint32_t ctx) {
  PpmContextModel& m = model_;
  uint32_t scale = m.FreqSum(ctx);
  if (scale == 0) return false;
  range_ /= scale;
  if (range_ == 0) return false;
  uint32_t s = m.States(ctx);
  uint32_t h = m.Freq(s);
  // count < h without the division: h * range never exceeds the old range.
  uint32_t offset = code_ - low_;
  if (offset < h * range_) {
    lowCount_ = 0;
    highCount_ = h;
    m.MultiFirst(ctx, h, scale);
    return true;
  }
  uint32_t c = offset / range_;
  if (c >= scale) return false;
  if (m.LastState == 0) return false;
  uint32_t n = m.StateCount(ctx);
  for (uint32_t i = 1; i < n; i++) {
    s += 6;
    h += m.Freq(s);
    if (h > c) {
      lowCount_ = h - m.Freq(s);
      highCount_ = h;
      m.MultiHit(ctx, s);
      return true;
    }
  }
  lowCount_ = h;
  highCount_ = scale;
  m.MultiEscape(ctx);
  return true;
}

bool PpmModel::DecodeAfterEscape(uint32_t ctx) {
  PpmContextModel& m = model_;
  uint32_t list[256];
  PpmSeeContext* se;
  uint32_t escape, h;
  if (!m.PrepareEscape(ctx, se, escape, list, h)) return false;
  uint32_t d = m.StateCount(ctx) - m.MaskedCount;
  uint32_t scale = escape + h;
  uint32_t c;
  if (!CountFor(scale, c)) return false;
  if (c < h) {
    uint32_t g = 0, i = 0;
    while ((g += m.Freq(list[i])) <= c) i++;
    uint32_t p = list[i];
    lowCount_ = g - m.Freq(p);
    highCount_ = g;
    m.EscapeHit(ctx, se, p);
  } else {
    lowCount_ = h;
    highCount_ = scale;
    m.EscapeMiss(ctx, se, list, d, scale);
  }
  return true;
}

int PpmModel::DecodeByte(PpmInput& in) {
  PpmContextModel& m = model_;
  if (m.Heap.Base == nullptr) return -1;
  uint32_t ctx = m.CurrentContext;
  if (m.BadContext(ctx)) return -1;
  uint32_t n = m.StateCount(ctx);
  if (n != 1) {
    uint32_t s = m.States(ctx);
    if (s <= m.Heap.TextPos || s > m.Heap.HeapTop || n > 256) return -1;
    // Needed after an escape and by the update that follows most symbols.
    m.Prefetch(m.Shorter(ctx));
    if (!DecodeInMulti(ctx)) return -1;
  } else {
    uint16_t* prob = m.BinaryProb(ctx);
    if (prob == nullptr) return -1;
    range_ >>= 14;
    uint32_t p = *prob;
    // (code - low) / range < p, asked without dividing; p * range < 2^32.
    if (code_ - low_ < p * range_) {
      lowCount_ = 0;
      highCount_ = p;
      m.BinaryHit(ctx, prob);
    } else {
      lowCount_ = p;
      highCount_ = PpmContextModel::BinaryScale;
      m.BinaryMiss(ctx, prob);
    }
  }
  low_ += range_ * lowCount_;
  range_ *= highCount_ - lowCount_;
  while (m.LastState == 0) {
    Normalize(in);
    if (!m.EscapeToShorter()) return -1;
    if (!DecodeAfterEscape(m.CurrentContext)) return -1;
    low_ += range_ * lowCount_;
    range_ *= highCount_ - lowCount_;
  }
  int symbol = int(m.Sym(m.LastState));
  m.FinishSymbol();
  Normalize(in);
  return symbol;
}
