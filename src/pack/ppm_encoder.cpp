/*
 * Encodes PPM blocks. StartBlock writes the block's flag, memory and escape bytes and, on reset,
 * rebuilds the context model. Each Encode* call becomes EncodeByte calls, which walk the model's
 * contexts and narrow the range coder's low/range interval. FinishBlock flushes the last four
 * bytes of low. Commands travel in-band as the escape byte followed by a command byte. Failure is
 * sticky: once failed_ is set, later bytes are skipped and FinishBlock reports false.
 */
#include "pack/ppm_encoder.h"

#include "format/stream_records.h"
#include "unpack/ppm_range_coder.h"

namespace {

// The order code of a block's flags: orders 2..16 one by one, then 19..64 in
// steps of 3. -1 for an order the format cannot express.
int OrderCode(int order) {
  // Examples: order 2 gives 1 and order 16 gives 15; order 19 gives 15 + 3/3 = 16 and order 64
  // gives 15 + 48/3 = 31; orders 17, 18 and 65 give -1.
  if (order >= 2 && order <= 16) return order - 1;
  if (order > 16 && order <= 64 && (order - 16) % 3 == 0) return 15 + (order - 16) / 3;
  return -1;
}
}  // namespace

PpmEncoder::PpmEncoder() = default;
PpmEncoder::~PpmEncoder() = default;

bool PpmEncoder::StartBlock(std::vector<uint8_t>& out, bool reset, int order, int memoryMb,
                            int escape) {
  int code = 0;
  if (reset) {
    code = OrderCode(order);
    // Order and memory are checked only on reset, because without it the existing model keeps its
    // own settings.
    if (code < 0 || memoryMb < 1 || memoryMb > 256) return false;
  } else if (!HasModel()) {
    return false;
  }
  // escape -1 keeps the current escape byte; 0..255 is written and used as the prefix of every
  // later command.
  if (escape > 255) return false;
  out_ = &out;
  uint32_t flags = PpmBlockFlag;
  if (reset) flags |= PpmResetModel | uint32_t(code);
  if (escape >= 0) flags |= PpmHasEscape;
  Put(uint8_t(flags));
  // The memory byte stores memoryMb - 1, so 1..256 MB fits in 0..255.
  if (reset) Put(uint8_t(memoryMb - 1));
  if (escape >= 0) {
    escape_ = uint32_t(escape);
    Put(uint8_t(escape));
  }
  outOfMemory_ = false;
  if (reset) {
    // The heap starts after the header bytes are appended; outOfMemory_ lets the caller tell a
    // memory shortage from a bad parameter.
    if (!model_.Heap.StartHeap(uint32_t(memoryMb))) {
      outOfMemory_ = true;
      return false;
    }
    model_.StartModel(order);
  }
  // Each block restarts the range coder with the full 32-bit range.
  low_ = 0;
  range_ = 0xFFFFFFFFu;
  failed_ = false;
  open_ = true;
  return true;
}

void PpmEncoder::Normalize() {
  // Shifts out the top byte of low whenever the shared PpmCoderNeedsByte test asks for it, so the
  // encoder shifts at the same points the decoder reads.
  while (PpmCoderNeedsByte(low_, range_)) {
    Put(uint8_t(low_ >> 24));
    range_ <<= 8;
    low_ <<= 8;
  }
}

void PpmEncoder::Encode(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
  // Example: range 0xFFFFFFFF and scale 16 give range 0x0FFFFFFF; counts [3, 5) then add 3 *
  // 0x0FFFFFFF to low and leave range 2 * 0x0FFFFFFF.
  range_ /= scale;
  // A range narrower than the scale or an empty interval cannot be decoded;
  // the caller drops the block.
  if (range_ == 0 || highCount <= lowCount || highCount > scale) failed_ = true;
  low_ += range_ * lowCount;
  range_ *= highCount - lowCount;
}

void PpmEncoder::EncodeShift(uint32_t lowCount, uint32_t highCount) {
  // The 14-bit shift treats the counts as out of 2^14.
  range_ >>= 14;
  low_ += range_ * lowCount;
  range_ *= highCount - lowCount;
}

void PpmEncoder::EncodeByte(uint8_t symbol) {
  // A failed or closed encoder writes nothing more; the block stays failed until the next
  // StartBlock.
  if (failed_ || !open_) {
    failed_ = true;
    return;
  }
  PpmContextModel& m = model_;
  uint32_t ctx = m.CurrentContext;
  if (m.BadContext(ctx)) {
    failed_ = true;
    return;
  }
  uint32_t n = m.StateCount(ctx);
  // A context with more than one state codes from its frequency table; a context with exactly one
  // state codes from a binary probability.
  if (n != 1) {
    uint32_t s = m.States(ctx);
    // The state list must lie above TextPos and not beyond HeapTop, hold at most 256 states and
    // have a nonzero total to serve as the scale.
    if (s <= m.Heap.TextPos || s > m.Heap.HeapTop || n > 256 || m.FreqSum(ctx) == 0) {
      failed_ = true;
      return;
    }
    uint32_t scale = m.FreqSum(ctx);
    uint32_t h = m.Freq(s);
    // The first state codes [0, h), where h is its frequency. Each later state is 6 bytes further
    // on, and its interval starts at the sum of the frequencies before it.
    if (m.Sym(s) == symbol) {
      Encode(0, h, scale);
      m.MultiFirst(ctx, h, scale);
    } else {
      if (m.LastState == 0) {
        failed_ = true;
        return;
      }
      bool found = false;
      for (uint32_t i = 1; i < n; i++) {
        s += 6;
        uint32_t f = m.Freq(s);
        if (m.Sym(s) == symbol) {
          Encode(h, h + f, scale);
          m.MultiHit(ctx, s);
          found = true;
          break;
        }
        h += f;
      }
      if (!found) {
        // If no state matched, the rest of the scale above the summed frequencies is the escape
        // interval.
        Encode(h, scale, scale);
        m.MultiEscape(ctx);
      }
    }
  } else {
    uint16_t* prob = m.BinaryProb(ctx);
    if (prob == nullptr) {
      failed_ = true;
      return;
    }
    // A hit codes [0, prob) and a miss codes [prob, BinaryScale); the model then adjusts the
    // probability.
    if (m.Sym(PpmContextModel::OnlyState(ctx)) == symbol) {
      EncodeShift(0, *prob);
      m.BinaryHit(ctx, prob);
    } else {
      EncodeShift(*prob, PpmContextModel::BinaryScale);
      m.BinaryMiss(ctx, prob);
    }
  }
  // After an escape, the model has no state for the symbol (LastState 0). Each pass moves to a
  // shorter context and codes either the symbol or another escape among the states PrepareEscape
  // leaves unmasked.
  while (m.LastState == 0) {
    Normalize();
    if (!m.EscapeToShorter()) {
      failed_ = true;
      return;
    }
    ctx = m.CurrentContext;
    PpmSeeContext* se;
    uint32_t escape, h;
    if (!m.PrepareEscape(ctx, se, escape, collected_, h)) {
      failed_ = true;
      return;
    }
    // d counts the states not masked by contexts already tried, and collected_ holds them. The
    // escape takes [h, escape + h) at the top of the scale.
    uint32_t d = m.StateCount(ctx) - m.MaskedCount;
    uint32_t scale = escape + h;
    uint32_t g = 0;
    uint32_t p = 0;
    for (uint32_t i = 0; i < d; i++) {
      uint32_t f = m.Freq(collected_[i]);
      if (m.Sym(collected_[i]) == symbol) {
        p = collected_[i];
        Encode(g, g + f, scale);
        break;
      }
      g += f;
    }
    if (p != 0) {
      m.EscapeHit(ctx, se, p);
    } else {
      Encode(h, scale, scale);
      m.EscapeMiss(ctx, se, collected_, d, scale);
    }
    // A failed coding step ends the symbol at once, and FinishBlock then reports the failure.
    if (failed_) return;
  }
  m.FinishSymbol();
  Normalize();
}

void PpmEncoder::EncodeLiteral(uint8_t byte) {
  EncodeByte(byte);
  if (byte == escape_) EncodeByte(PpmCommandLiteral);
}

bool PpmEncoder::EncodeMatch(uint32_t length, uint32_t distance) {
  // A run repeats the previous byte: distance 1, with length - PpmRunMinLength stored in one byte.
  if (distance == 1 && length >= PpmRunMinLength && length <= PpmRunMinLength + 255) {
    EncodeByte(uint8_t(escape_));
    EncodeByte(PpmCommandRun);
    EncodeByte(uint8_t(length - PpmRunMinLength));
    return true;
  }
  if (distance >= PpmMatchMinDistance && distance <= PpmMatchMinDistance + 0xFFFFFF &&
      length >= PpmMatchMinLength && length <= PpmMatchMinLength + 255) {
    // The distance offset goes out as three bytes, high byte first: an offset of 0x012345 sends
    // 0x01, 0x23, 0x45. length - PpmMatchMinLength fills the last byte.
    uint32_t v = distance - PpmMatchMinDistance;
    EncodeByte(uint8_t(escape_));
    EncodeByte(PpmCommandMatch);
    EncodeByte(uint8_t(v >> 16));
    EncodeByte(uint8_t(v >> 8));
    EncodeByte(uint8_t(v));
    EncodeByte(uint8_t(length - PpmMatchMinLength));
    return true;
  }
  return false;
}

void PpmEncoder::EncodeSwitchToLz() {
  EncodeByte(uint8_t(escape_));
  EncodeByte(PpmCommandNewBlock);
}

void PpmEncoder::EncodeEndOfFile() {
  EncodeByte(uint8_t(escape_));
  EncodeByte(PpmCommandEndOfFile);
}

bool PpmEncoder::EncodeFilterRecord(uint8_t flags, const uint8_t* body, size_t count) {
  if (count == 0 || count > 0xFFFF) return false;
  uint32_t first = flags & FilterRecordFlagBits;
  EncodeByte(uint8_t(escape_));
  EncodeByte(PpmCommandFilter);
  // Three length forms: up to FilterRecordSizeInByte, the count is stored as count - 1 in the
  // first byte's low bits; below FilterRecordByteSizeBase + 256, one extra byte holds count -
  // FilterRecordByteSizeBase; otherwise two bytes hold the count, high byte first.
  if (count <= FilterRecordSizeInByte) {
    EncodeByte(uint8_t(first | (count - 1)));
  } else if (count < FilterRecordByteSizeBase + 256) {
    EncodeByte(uint8_t(first | FilterRecordSizeInByte));
    EncodeByte(uint8_t(count - FilterRecordByteSizeBase));
  } else {
    EncodeByte(uint8_t(first | FilterRecordSizeInWord));
    EncodeByte(uint8_t(count >> 8));
    EncodeByte(uint8_t(count));
  }
  for (size_t i = 0; i < count; i++) EncodeByte(body[i]);
  return true;
}

bool PpmEncoder::FinishBlock() {
  if (out_ != nullptr && open_) {
    // Writes all four bytes of low, top byte first, so the final interval is complete on the
    // stream.
    for (int i = 0; i < 4; i++) {
      Put(uint8_t(low_ >> 24));
      low_ <<= 8;
    }
  }
  open_ = false;
  return !failed_;
}
