#pragma once
// Hand-built packed streams for the decoder tests: an MSB-first bit writer,
// canonical codes from chosen lengths, and a decoder session over them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

namespace lztest {

class BitSink {
 public:
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i > 0; --i) PutBit((value >> (i - 1)) & 1);
  }
  void PutBit(uint32_t bit) {
    if (used_ == 0) bytes.push_back(0);
    if (bit) bytes.back() |= uint8_t(0x80 >> used_);
    used_ = (used_ + 1) & 7;
  }
  void Align() { used_ = 0; }
  void Byte(uint8_t b) { Put(b, 8); }
  // The variable-length number of filter records.
  void Number(uint32_t v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v < 0x10000) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v, 32);
    }
  }
  std::vector<uint8_t> bytes;

 private:
  uint32_t used_ = 0;
};

struct Code {
  uint32_t bits = 0;
  uint32_t length = 0;
};

inline std::vector<Code> CanonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {};
  for (uint8_t l : lengths) count[l & 15]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<Code> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s) {
    uint32_t l = lengths[s] & 15;
    if (l) codes[s] = {next[l]++, l};
  }
  return codes;
}

// Writes LZ blocks. By default every symbol of every table has a code, so
// any sequence can be written; tests may set their own lengths.
class LzWriter {
 public:
  LzWriter() {
    mainLen.assign(299, 9);
    distLen.assign(60, 6);
    lowLen.assign(17, 5);
    repLen.assign(28, 5);
  }

  std::vector<uint8_t> mainLen, distLen, lowLen, repLen;
  BitSink out;

  // Block header with plain (not incremental) lengths; the code-length code
  // gives all 20 symbols 5 bits.
  void Header(bool keepPrevious = false, const uint8_t* previous = nullptr) {
    out.Align();
    out.Put(0, 1);
    out.Put(keepPrevious ? 1 : 0, 1);
    for (int i = 0; i < 20; ++i) out.Put(5, 4);
    std::vector<uint8_t> all;
    all.insert(all.end(), mainLen.begin(), mainLen.end());
    all.insert(all.end(), distLen.begin(), distLen.end());
    all.insert(all.end(), lowLen.begin(), lowLen.end());
    all.insert(all.end(), repLen.begin(), repLen.end());
    for (size_t i = 0; i < all.size(); ++i) {
      uint8_t prev = keepPrevious && previous ? previous[i] : 0;
      out.Put(uint32_t((all[i] - prev) & 15), 5);
    }
    SetCodes();
  }
  void SetCodes() {
    mainCodes = CanonicalCodes(mainLen);
    distCodes = CanonicalCodes(distLen);
    lowCodes = CanonicalCodes(lowLen);
    repCodes = CanonicalCodes(repLen);
  }
  void Sym(const std::vector<Code>& codes, uint32_t s) { out.Put(codes[s].bits, codes[s].length); }
  void Main(uint32_t s) { Sym(mainCodes, s); }
  void Literal(uint8_t b) { Main(b); }
  void Literals(const char* text) {
    for (; *text; ++text) Literal(uint8_t(*text));
  }

  static uint32_t LengthSlot(uint32_t l) {
    static const uint32_t bases[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16, 20,
                                       24, 28, 32, 40, 48, 56, 64,  80,  96,  112, 128, 160, 192, 224};
    uint32_t slot = 0;
    while (slot + 1 < 28 && bases[slot + 1] <= l) ++slot;
    return slot;
  }
  static uint32_t LengthBase(uint32_t slot) {
    static const uint32_t bases[28] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,  12,  14,  16, 20,
                                       24, 28, 32, 40, 48, 56, 64,  80,  96,  112, 128, 160, 192, 224};
    return bases[slot];
  }
  static uint32_t LengthBits(uint32_t slot) { return slot < 8 ? 0 : (slot - 4) / 4; }
  static void DistSlots(uint32_t* base, uint32_t* bits) {
    static const uint8_t counts[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
    uint32_t b = 0, slot = 0;
    for (uint32_t n = 0; n < 19; ++n)
      for (int j = 0; j < counts[n]; ++j, ++slot) {
        base[slot] = b;
        bits[slot] = n;
        b += 1u << n;
      }
  }

  // A new match as the decoder will see it (length before the distance
  // bonus). `lowSymbol` forces the low-distance symbol (16 = repeat).
  void NewMatch(uint32_t length, uint32_t distance, int lowSymbol = -1) {
    uint32_t adjusted = length;
    if (distance >= 0x2000) --adjusted;
    if (distance >= 0x40000) --adjusted;
    uint32_t l = adjusted - 3;
    uint32_t slot = LengthSlot(l);
    Main(271 + slot);
    out.Put(l - LengthBase(slot), LengthBits(slot));
    uint32_t base[60], bits[60];
    DistSlots(base, bits);
    uint32_t d = distance - 1;
    uint32_t t = 0;
    while (t + 1 < 60 && base[t + 1] <= d) ++t;
    Sym(distCodes, t);
    uint32_t extra = d - base[t];
    if (bits[t] == 0) return;
    if (t <= 9) {
      out.Put(extra, bits[t]);
      return;
    }
    if (bits[t] > 4) out.Put(extra >> 4, bits[t] - 4);
    if (lowSymbol == -2) return;  // the decoder repeats its previous low value
    Sym(lowCodes, lowSymbol >= 0 ? uint32_t(lowSymbol) : (extra & 15));
  }
  void ShortMatch(uint32_t distance) {
    static const uint32_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
    static const uint32_t bits[8] = {2, 2, 3, 4, 5, 6, 6, 6};
    uint32_t d = distance - 1;
    uint32_t k = 0;
    while (k + 1 < 8 && base[k + 1] <= d) ++k;
    Main(263 + k);
    out.Put(d - base[k], bits[k]);
  }
  void OldMatch(uint32_t index, uint32_t length) {
    Main(259 + index);
    uint32_t l = length - 2;
    uint32_t slot = LengthSlot(l);
    Sym(repCodes, slot);
    out.Put(l - LengthBase(slot), LengthBits(slot));
  }
  void RepeatLast() { Main(258); }
  // End of file: `newTables` asks the next solid file to start with a header.
  void EndOfFile(bool newTables = false) {
    Main(256);
    out.Put(0, 1);
    out.Put(newTables ? 1 : 0, 1);
  }
  void NewBlock() {
    Main(256);
    out.Put(1, 1);
  }
  // Filter record in LZ form around a record body.
  void FilterRecord(uint32_t first, const std::vector<uint8_t>& body) {
    Main(257);
    uint32_t n = uint32_t(body.size());
    if (n <= 6) {
      out.Byte(uint8_t((first & 0xF8) | (n - 1)));
    } else if (n < 7 + 256) {
      out.Byte(uint8_t((first & 0xF8) | 6));
      out.Byte(uint8_t(n - 7));
    } else {
      out.Byte(uint8_t((first & 0xF8) | 7));
      out.Put(n, 16);
    }
    for (uint8_t b : body) out.Byte(b);
  }
  // Room for the decoder's look-ahead at the stream end.
  std::vector<uint8_t> Finish() {
    std::vector<uint8_t> b = out.bytes;
    b.resize(b.size() + 8, 0);
    return b;
  }

  std::vector<Code> mainCodes, distCodes, lowCodes, repCodes;
};

// The expected output, built alongside a stream: literals are appended,
// matches copied from what is already there.
struct Reference {
  std::vector<uint8_t> data;
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
  }
};

// A decoder over in-memory streams, one Decode per file of a solid run.
struct DecoderSession {
  MemoryUnpackIo io;
  Decoder decoder{io};
  // Zero bytes appended to every stream, for coders that read ahead.
  size_t padding = 0;
  DecodeResult result = DecodeResult::Finished;  // of the last Decode
  DecoderSession() { decoder.InitWindow(); }
  std::vector<uint8_t> Decode(std::vector<uint8_t> stream, bool solid = false,
                              uint64_t destSize = 1u << 30, uint32_t version = 29) {
    stream.resize(stream.size() + padding, 0);
    io.SetInput(std::move(stream));
    io.Rewind();
    decoder.SetDestSize(destSize);
    result = decoder.Decode(version, solid);
    return io.output;
  }
};

inline std::vector<uint8_t> Bytes(const char* s) {
  return std::vector<uint8_t>(s, s + std::strlen(s));
}

}  // namespace lztest
