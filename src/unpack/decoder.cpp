#include "unpack/decoder.h"

#include <cstdlib>
#include <cstring>

#include "core/error_state.h"
#include "format/lz_codes.h"
#include "format/stream_records.h"
#include "platform/system.h"

// The helpers of the LZ run must be inlined: one left as a call keeps the
// bit buffer in memory, and every byte stored into the window reloads it.
#if defined(__GNUC__)
#define QEL_INLINE __attribute__((always_inline))
#else
#define QEL_INLINE
#endif

namespace {

// What the LZ tables decode to. A length code: (base length of a new match
// << 3) | extra bits (a repeated distance's length is one less); a main
// symbol: itself, and for the length codes above 270 that length code << 9
// besides; a distance code: (distance base + 1) << 5 | extra bits.
struct CodeTables {
  uint32_t Length[LzRepLenSymbols];
  uint32_t Main[LzMainSymbols];
  uint32_t Dist[LzDistSymbols];
  // Built at start-up from the slots' bit counts: held as data, the tables
  // would cost the self-extractor more than this loop does.
  CodeTables() {
    for (int i = 0; i < LzRepLenSymbols; ++i)
      Length[i] = uint32_t(((LengthBase[i] + LzMatchMinLength) << 3) | LengthBits[i]);
    for (uint32_t s = 0; s < uint32_t(LzMainSymbols); ++s)
      Main[s] = s < uint32_t(LzMatchFirst) ? s : s | (Length[s - LzMatchFirst] << 9);
    uint32_t base = 0;
    int slot = 0;
    for (uint32_t b = 0; b < sizeof DistBitCounts; ++b) {
      for (int j = 0; j < DistBitCounts[b]; ++j, ++slot) {
        Dist[slot] = ((base + 1) << 5) | b;
        base += 1u << b;
      }
    }
  }
};
const CodeTables kCodeTables;

// Eight bytes as a big-endian number (the stream is read MSB first).
inline uint64_t Load64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
#else
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
#endif
}

// The LZ run's bits, held left-aligned in a 64-bit word. A refill loads
// whole bytes behind the valid bits and leaves 56 to 63 of them; the bits of
// a byte that only partly fitted are loaded again, unchanged, by the next
// refill. A plain struct of locals, so that the compiler keeps it in
// registers.
struct BitBuffer {
  uint64_t Bits;
  uint32_t Left;
  const uint8_t* In;

  QEL_INLINE void Refill() {
    Bits |= Load64(In) >> Left;
    In += (63 - Left) >> 3;
    Left |= 56;
  }
  QEL_INLINE void Skip(uint32_t n) {
    Bits <<= n;
    Left -= n;
  }
  QEL_INLINE uint32_t Get(uint32_t n) {
    // n == 0 must give 0: shift in two steps.
    uint32_t v = uint32_t((Bits >> 1) >> (63 - n));
    Skip(n);
    return v;
  }
  // `shift` is 64 less the table's QuickBits.
  QEL_INLINE uint32_t Quick(const uint32_t* table, uint32_t shift) const { return table[uint32_t(Bits >> shift)]; }
  // The value of a quick entry, or of the search when the entry is empty.
  QEL_INLINE uint32_t Resolve(const HuffmanTable& table, uint32_t e) {
    if ((e & 15) != 0) {
      Skip(e & 15);
      return e >> 4;
    }
    uint32_t length;
    uint32_t symbol = table.DecodeSlow(uint32_t(Bits >> 48) & 0xFFFE, length);
    Skip(length);
    return symbol;
  }
  QEL_INLINE uint32_t Decode(const HuffmanTable& table) { return Resolve(table, Quick(table.Quick, 64 - table.QuickBits)); }
};

// A quick entry of a literal: a code length and a symbol below 256.
inline bool IsLiteral(uint32_t e) { return e - 1 < (uint32_t(LzEndOfBlock) << 4) - 1; }

// Copies a match; the window's bytes between the write position and the
// first unwritten byte are free, and a copy never writes beyond `length`.
inline uint32_t CopyInWindow(uint8_t* win, uint32_t pos, uint32_t length, uint32_t distance) {
  // A source behind the window's start (once it has turned) lies at its end.
  uint32_t src = (pos - distance) & WindowMask;
  if (src < WindowSize - length && pos < WindowSize - length) {
    uint8_t* d = win + pos;
    const uint8_t* s = win + src;
    if (src >= pos || distance >= length) {
      // No byte is read after this copy wrote it: a source ahead of the
      // destination (a distance of nearly the whole window) is read before
      // it is overwritten, as a copy through a buffer does.
      std::memmove(d, s, length);
    } else if (distance >= 8) {
      uint32_t n = length;
      while (n >= 8) {
        uint64_t t;
        std::memcpy(&t, s, 8);
        std::memcpy(d, &t, 8);
        s += 8;
        d += 8;
        n -= 8;
      }
      while (n-- > 0) *d++ = *s++;
    } else if (distance == 1) {
      std::memset(d, s[0], length);
    } else {
      for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
    }
    return pos + length;
  }
  for (uint32_t i = 0; i < length; ++i) {
    win[pos] = win[src];
    src = (src + 1) & WindowMask;
    pos = (pos + 1) & WindowMask;
  }
  return pos;
}

}  // namespace

void Decoder::InitWindow() {
  if (window_ == nullptr) {
    // Zeroed so that damaged streams reaching before the first byte decode
    // the same way every time.
    window_ = static_cast<uint8_t*>(AllocateZeroedBlock(WindowSize));
    if (window_ == nullptr) {
      ReportMemoryError();
      return;
    }
  }
  ResetState(false);
}

void Decoder::SetDestSize(uint64_t size) { output_.Size = size; }

void Decoder::ResetState(bool solid) {
  if (!solid) {
    tablesRead_ = false;
    std::memset(oldDist_, 0, sizeof(oldDist_));
    lastDist_ = 0;
    lastLength_ = 0;
    std::memset(previousLengths_, 0, sizeof(previousLengths_));
    unpackPos_ = 0;
    flushedPos_ = 0;
    ppmEscape_ = PpmInitialEscape;
    filters_.Reset();
  }
  bits_.ResetBits();
  output_.Written = 0;
  readTop_ = 0;
  readBorder_ = 0;
  inputEnded_ = false;
}

bool Decoder::RefillInput() {
  int32_t kept = readTop_ - bits_.BytePos;
  if (kept < 0) return false;
  if (inputEnded_) return true;
  if (bits_.BytePos > BitInputSize / 2) {
    if (kept > 0) std::memmove(bits_.Buffer, bits_.Buffer + bits_.BytePos, size_t(kept));
    bits_.BytePos = 0;
    readTop_ = kept;
  }
  uint32_t want = uint32_t(BitInputSize - readTop_) & ~15u;
  int result = 0;
  if (want > 0) result = io_.ReadPacked(bits_.Buffer + readTop_, want);
  if (result > 0) readTop_ += result > int(want) ? int32_t(want) : result;
  readBorder_ = readTop_ - InputRefillMargin;
  if (want > 0 && result == 0) {
    // Nothing more will come, so the runs need not come back here for
    // every symbol of the last bytes (they did: a whole small file took
    // dozens of calls). They still stop at the first symbol that starts past
    // the last valid byte, as the failing refill stopped them, so the output
    // is the same.
    inputEnded_ = true;
    readBorder_ = readTop_;
  }
  return result != -1;
}

bool Decoder::RefillThunk(void* owner) { return static_cast<Decoder*>(owner)->RefillInput(); }

DecodeResult Decoder::Decode(uint32_t version, bool solid) {
  if (version != PackVersion29 && version != PackVersion36) return DecodeResult::DamagedData;
  if (window_ == nullptr) return DecodeResult::DamagedData;
  ResetState(solid);
  if (!RefillInput()) return Ended(StepResult::InputFailed);
  if (!solid || !tablesRead_) {
    StepResult header = ReadBlockHeader();
    if (header != StepResult::GoOn) return Ended(header);
  }
  StepResult step;
  for (;;) {
    unpackPos_ &= WindowMask;
    if (bits_.BytePos > readBorder_) {
      if (!RefillInput()) {
        step = StepResult::InputFailed;
        break;
      }
    }
    if (RoomBeforeFlushed(unpackPos_) <= FlushMargin) {
      FlushWindow();
      if (output_.PastSize()) return DecodeResult::OutputLimit;
    }
    step = blockType_ == BlockPpm ? PpmStep() : LzRun();
    if (step != StepResult::GoOn) break;
  }
  if (step == StepResult::OutputLimit) return DecodeResult::OutputLimit;
  FlushWindow();
  return Ended(step);
}

DecodeResult Decoder::Ended(StepResult step) const {
  // Bytes past the valid input are whatever the buffer held before: an end
  // mark or damage found there comes from data that was cut short.
  bool pastInput = bits_.BytePos > readTop_;
  switch (step) {
    case StepResult::Finished:
      if (pastInput) return DecodeResult::InputFailed;
      // The end mark came after more data than the file holds.
      return output_.PastSize() ? DecodeResult::OutputLimit : DecodeResult::Finished;
    case StepResult::DamagedData:
      return pastInput ? DecodeResult::InputFailed : DecodeResult::DamagedData;
    case StepResult::OutputLimit:
      return DecodeResult::OutputLimit;
    default:
      return DecodeResult::InputFailed;
  }
}

Decoder::StepResult Decoder::ReadBlockHeader() {
  if (bits_.BytePos > readTop_ - HeaderRefillMargin) {
    if (!RefillInput()) return StepResult::InputFailed;
  }
  bits_.AlignToByte();
  uint32_t v = bits_.PeekBits();
  if ((v & (PpmBlockFlag << 8)) != 0) {
    blockType_ = BlockPpm;
    return StartPpm();
  }
  blockType_ = BlockLz;
  prevLowDist_ = 0;
  lowDistRepeat_ = 0;
  if ((v & 0x4000) == 0) std::memset(previousLengths_, 0, sizeof(previousLengths_));
  bits_.SkipBits(2);
  return ReadCodeLengths();
}

Decoder::StepResult Decoder::ReadCodeLengths() {
  uint8_t codeLen[LzCodeLenSymbols];
  for (int p = 0; p < LzCodeLenSymbols;) {
    uint32_t v = bits_.PeekBits() >> 12;
    bits_.SkipBits(4);
    if (v != 15) {
      codeLen[p++] = uint8_t(v);
      continue;
    }
    uint32_t z = bits_.PeekBits() >> 12;
    bits_.SkipBits(4);
    if (z == 0) {
      codeLen[p++] = 15;
    } else {
      for (uint32_t n = z + 2; n > 0 && p < LzCodeLenSymbols; --n) codeLen[p++] = 0;
    }
  }
  codeLenTable_.Build(codeLen, LzCodeLenSymbols);

  uint8_t lengths[LzTableLengths];
  for (int p = 0; p < LzTableLengths;) {
    if (bits_.BytePos > readTop_ - CodeLengthRefillMargin) {
      if (!RefillInput()) return StepResult::InputFailed;
    }
    uint32_t bitsUsed;
    uint32_t s = codeLenTable_.Decode(bits_.PeekBits(), bitsUsed);
    bits_.SkipBits(bitsUsed);
    if (s < 16) {
      lengths[p] = uint8_t((s + previousLengths_[p]) & 0x0F);
      ++p;
      continue;
    }
    uint32_t count;
    if (s == 16 || s == 18) {
      count = 3 + (bits_.PeekBits() >> 13);
      bits_.SkipBits(3);
    } else {
      count = 11 + (bits_.PeekBits() >> 9);
      bits_.SkipBits(7);
    }
    if (s <= 17) {
      // Nothing precedes the first length: the tables are damaged.
      if (p == 0) return StepResult::DamagedData;
      for (; count > 0 && p < LzTableLengths; --count, ++p) lengths[p] = lengths[p - 1];
    } else {
      for (; count > 0 && p < LzTableLengths; --count, ++p) lengths[p] = 0;
    }
  }
  tablesRead_ = true;
  if (bits_.BytePos > readTop_) return StepResult::InputFailed;
  mainTable_.Build(lengths, LzMainSymbols, kCodeTables.Main);
  distTable_.Build(lengths + LzMainSymbols, LzDistSymbols, kCodeTables.Dist);
  lowDistTable_.Build(lengths + LzMainSymbols + LzDistSymbols, LzLowDistSymbols);
  repLenTable_.Build(lengths + LzMainSymbols + LzDistSymbols + LzLowDistSymbols, LzRepLenSymbols,
                     kCodeTables.Length);
  std::memcpy(previousLengths_, lengths, sizeof(previousLengths_));
  return StepResult::GoOn;
}

Decoder::StepResult Decoder::ReadEndOfBlock() {
  uint32_t v = bits_.PeekBits();
  bool newTables = (v & 0x8000) != 0;
  bool fileEnds = !newTables;
  if (newTables) {
    bits_.SkipBits(1);
  } else {
    newTables = (v & 0x4000) != 0;
    bits_.SkipBits(2);
  }
  tablesRead_ = !newTables;
  if (fileEnds) return StepResult::Finished;
  return ReadBlockHeader();
}

Decoder::StepResult Decoder::LzRun() {
  uint8_t* const win = window_;
  const uint8_t* const buf = bits_.Buffer;
  uint32_t pos = unpackPos_;
  uint32_t room = RoomBeforeFlushed(pos);
  const int32_t border = readBorder_;
  // The state of the run lives in locals: a byte stored into the window may
  // alias any member, so members would be loaded again after every store.
  uint32_t d0 = oldDist_[0], d1 = oldDist_[1], d2 = oldDist_[2], d3 = oldDist_[3];
  uint32_t lastDist = lastDist_, lastLength = lastLength_;
  int32_t lowRepeat = lowDistRepeat_;
  uint32_t prevLow = prevLowDist_;
  const uint32_t* const mainQuick = mainTable_.Quick;
  const uint32_t mainShift = 64 - mainTable_.QuickBits;
  BitBuffer in{0, 0, buf + bits_.BytePos};
  in.Refill();
  in.Skip(uint32_t(bits_.BitPos));
  uint32_t stop = 0;  // the symbol that ends the run (end of block, filter record); 0 for none

  // The outer loop has made its checks for the first symbol; later ones
  // stay here while those checks would pass. The load position is never
  // behind the first byte still held, so testing it is the stricter test.
  do {
    in.Refill();
    uint32_t e = in.Quick(mainQuick, mainShift);
    if (IsLiteral(e)) {
      in.Skip(e & 15);
      win[pos] = uint8_t(e >> 4);
      pos = (pos + 1) & WindowMask;
      --room;
      // A literal takes at most 15 of the 56 bits: the next symbol is read
      // from those still held, under the checks the loop's end would make.
      e = in.Quick(mainQuick, mainShift);
      if (int32_t(in.In - buf) > border || room <= FlushMargin) break;
      if (IsLiteral(e)) {
        in.Skip(e & 15);
        win[pos] = uint8_t(e >> 4);
        pos = (pos + 1) & WindowMask;
        --room;
        continue;
      }
    }
    // At least 41 bits are held here: enough for the main code and length
    // bits (20 at most); the rest refills first.
    // The symbol; a length code's value carries its symbol in the low bits
    // and its length code above, so it too compares as 271 or more.
    uint32_t s = in.Resolve(mainTable_, e);
    if (s < LzEndOfBlock) {
      win[pos] = uint8_t(s);
      pos = (pos + 1) & WindowMask;
      --room;
      continue;
    }
    uint32_t length, distance;
    if (s >= uint32_t(LzMatchFirst)) {
      length = (s >> 12) + in.Get((s >> 9) & 7);
      in.Refill();
      uint32_t t = in.Decode(distTable_);
      distance = t >> 5;
      uint32_t b = t & 31;
      // Slots of 4 extra bits and more send their low 4 by a code of their own.
      if (b < LzLowDistBits) {
        distance += in.Get(b);
      } else {
        distance += in.Get(b - LzLowDistBits) << LzLowDistBits;
        if (lowRepeat > 0) {
          --lowRepeat;
          distance += prevLow;
        } else {
          uint32_t low = in.Decode(lowDistTable_);
          if (low == LzLowDistRepeat) {
            lowRepeat = LzLowDistRepeatCount;
            distance += prevLow;
          } else {
            distance += low;
            prevLow = low;
          }
        }
      }
      if (distance >= LzBonusDistance1) {
        ++length;
        if (distance >= LzBonusDistance2) ++length;
      }
      d3 = d2;
      d2 = d1;
      d1 = d0;
      d0 = distance;
    } else if (s >= LzShortFirst) {
      s -= LzShortFirst;
      distance = ShortDistBase[s] + 1 + in.Get(ShortDistBits[s]);
      length = 2;
      d3 = d2;
      d2 = d1;
      d1 = d0;
      d0 = distance;
    } else if (s >= LzOldDistFirst) {
      distance = d0;
      if (s >= LzOldDistFirst + 1) {
        distance = d1;
        if (s >= LzOldDistFirst + 2) {
          distance = d2;
          if (s == LzOldDistFirst + 3) {
            distance = d3;
            d3 = d2;
          }
          d2 = d1;
        }
        d1 = d0;
        d0 = distance;
      }
      // Two literals and the main code may have taken 45 bits.
      in.Refill();
      uint32_t l = in.Decode(repLenTable_);
      length = (l >> 3) - (LzMatchMinLength - LzOldDistMinLength) + in.Get(l & 7);
    } else if (s == LzRepeatLast) {
      if (lastLength == 0) continue;
      length = lastLength;
      distance = lastDist;
    } else {
      stop = s;
      break;
    }
    lastDist = distance;
    lastLength = length;
    uint32_t src = (pos - distance) & WindowMask;
    if (distance >= 8 && src < WindowSize - 16 - length && pos < WindowSize - 16 - length) {
      // Whole steps of 8 or 16 bytes. The up to 15 bytes written past the
      // match are the oldest history once the window has turned, which a
      // distance of nearly the window's size still reads: they are put
      // back. A source behind the destination ends at least 8 bytes before
      // them; one ahead of it (a source past the window's turn, at least 16
      // bytes on) is read before each step writes.
      uint8_t* d = win + pos;
      const uint8_t* from = win + src;
      uint8_t after[16];
      std::memcpy(after, d + length, 16);
      if (distance >= 16) {
        for (uint32_t n = 0; n < length; n += 16) {
          uint64_t t0, t1;
          std::memcpy(&t0, from + n, 8);
          std::memcpy(&t1, from + n + 8, 8);
          std::memcpy(d + n, &t0, 8);
          std::memcpy(d + n + 8, &t1, 8);
        }
      } else {
        for (uint32_t n = 0; n < length; n += 8) {
          uint64_t t;
          std::memcpy(&t, from + n, 8);
          std::memcpy(d + n, &t, 8);
        }
      }
      std::memcpy(d + length, after, 16);
      pos += length;
    } else {
      pos = CopyInWindow(win, pos, length, distance);
    }
    room -= length;
  } while (int32_t(in.In - buf) <= border && room > FlushMargin);

  uint32_t consumed = uint32_t(in.In - buf) * 8 - in.Left;
  bits_.BytePos = int32_t(consumed >> 3);
  bits_.BitPos = int32_t(consumed & 7);
  unpackPos_ = pos;
  oldDist_[0] = d0;
  oldDist_[1] = d1;
  oldDist_[2] = d2;
  oldDist_[3] = d3;
  lastDist_ = lastDist;
  lastLength_ = lastLength;
  lowDistRepeat_ = lowRepeat;
  prevLowDist_ = prevLow;
  if (stop == LzEndOfBlock) return ReadEndOfBlock();
  if (stop == LzFilterRecord) return ReadFilterRecord();
  return StepResult::GoOn;
}

void Decoder::CopyMatch(uint32_t length, uint32_t distance) {
  unpackPos_ = CopyInWindow(window_, unpackPos_ & WindowMask, length, distance);
}

bool Decoder::MakeRoom(uint32_t length) {
  if (RoomBeforeFlushed(unpackPos_) <= length) {
    FlushWindow();
    if (output_.PastSize()) return false;
  }
  return true;
}

void Decoder::FlushWindow() {
  uint32_t border = flushedPos_;
  if (filters_.Flush(window_, border, unpackPos_, output_)) {
    output_.WriteArea(window_, border, unpackPos_);
    border = unpackPos_;
  }
  flushedPos_ = border;
}

Decoder::StepResult Decoder::ReadFilterRecord() {
  uint32_t first = bits_.PeekBits() >> 8;
  bits_.SkipBits(8);
  uint32_t sizeCode = first & FilterRecordSizeMask;
  uint32_t length = sizeCode + 1;
  if (sizeCode == FilterRecordSizeInByte) {
    length = (bits_.PeekBits() >> 8) + FilterRecordByteSizeBase;
    bits_.SkipBits(8);
  } else if (sizeCode == FilterRecordSizeInWord) {
    length = bits_.PeekBits();
    bits_.SkipBits(16);
  }
  std::vector<uint8_t> body(length);
  for (uint32_t i = 0; i < length; ++i) {
    // A refill that fails leaves BytePos past the valid bytes by less than
    // the buffer's padding, so the last byte can still be read safely.
    if (bits_.BytePos > readTop_ - RecordByteRefillMargin) {
      if (!RefillInput() && i < length - 1) return StepResult::InputFailed;
    }
    body[i] = uint8_t(bits_.PeekBits() >> 8);
    bits_.SkipBits(8);
  }
  return AddFilterRecord(first, body.data(), length);
}


Decoder::StepResult Decoder::AddFilterRecord(uint32_t first, const uint8_t* body, uint32_t length) {
  return filters_.AddRecord(first, body, length, unpackPos_, flushedPos_) ? StepResult::GoOn
                                                                          : StepResult::DamagedData;
}
