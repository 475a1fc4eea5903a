/*
 * Builds the byte images of archive block headers (main, file or service entry, and end) and the
 * encoded pieces an entry header carries: DOS times, the extended-time record and the name field
 * in plain, UTF-8 or compact Unicode form. Every builder starts with PutHead, which sizes the
 * vector to the fixed head and writes kind and flags, then appends its own fields little-endian
 * and calls Seal last, since length and check can only be filled once every byte is present. The
 * name field and extended-time record must already be encoded into EntryHeaderFields before
 * BuildEntryHeader runs.
 */
#include "pack/header_builder.h"

#include <cstring>

#include "core/crc32.h"

// Low byte first: 0x1234 is stored as 34 12.
void StoreLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first two bytes hold the check itself and are left out of the CRC. The all-ones start and
// final inversion give the usual CRC32, of which the low 16 bits are kept.
uint16_t HeaderCheckValue(const uint8_t* header, size_t length) {
  if (length <= 2) return 0;
  uint32_t crc = ~Crc32Update(0xFFFFFFFFu, header + 2, length - 2);
  return static_cast<uint16_t>(crc & 0xFFFF);
}

namespace {

// Head layout: bytes 0-1 check, 2 kind, 3-4 flags, 5-6 length, the last and first filled by Seal.
// The resize zero-fills them until then.
void PutHead(std::vector<uint8_t>& h, uint8_t kind, uint16_t flags) {
  h.resize(HeadSize);
  h[2] = kind;
  StoreLe16(&h[3], flags);
}

// Fills in the length and check fields once the header is complete.
bool Seal(std::vector<uint8_t>& h) {
  // A header over 65535 bytes cannot be described by the 16-bit length field. The builders ignore
  // the return value, so the cleared vector is what tells their callers.
  if (h.size() > 0xFFFF) {
    h.clear();
    return false;
  }
  StoreLe16(&h[5], static_cast<uint16_t>(h.size()));
  // The check is computed after the length is stored because it covers the length field.
  StoreLe16(&h[0], HeaderCheckValue(h.data(), h.size()));
  return true;
}

void Append32(std::vector<uint8_t>& h, uint32_t v) {
  uint8_t b[4];
  StoreLe32(b, v);
  h.insert(h.end(), b, b + 4);
}

}  // namespace

std::vector<uint8_t> BuildMainHeader(uint16_t flags, bool withCryptVersion, uint8_t cryptVersion) {
  std::vector<uint8_t> h;
  if (withCryptVersion) flags |= MainHasCryptVersion;
  PutHead(h, BlockMain, flags);
  // The bytes after the head are reserved and stay zero. The crypt version byte follows them only
  // when its flag is set.
  h.resize(MainHeaderSize, 0);  // two reserved fields, zero
  if (withCryptVersion) h.push_back(cryptVersion);
  Seal(h);
  return h;
}

std::vector<uint8_t> BuildEntryHeader(const EntryHeaderFields& f) {
  uint16_t flags = f.Flags;
  // A low unpacked size of all ones without the high fields means "unknown
  // size" to the reader, so such a file needs the high fields as well.
  bool large = (f.PackedSize >> 32) != 0 || f.UnpackedSize >= 0xFFFFFFFFull;
  // Unpacked size exactly 0xFFFFFFFF is large even though its high word is 0, so the high fields
  // are written as 0 and the low word no longer reads as unknown.
  if (large) flags |= FileLargeSizes;
  if (f.UnicodeName) flags |= FileUnicodeName;
  if (f.HasSalt) flags |= FileHasSalt;
  if (!f.ExtendedTimes.empty()) flags |= FileExtendedTime;
  // The name length field is 16 bits. A longer name returns an empty vector before any byte is
  // built.
  if (f.NameField.size() > 0xFFFF) return {};

  std::vector<uint8_t> h;
  // The 8 covers the two high size words of a large entry.
  h.reserve(FileHeaderFixedSize + 8 + f.NameField.size() + f.ServiceData.size() + SaltSize +
            f.ExtendedTimes.size());
  PutHead(h, f.Kind, flags);
  // Only the low 32 bits go here; the high halves follow the attributes when large.
  Append32(h, static_cast<uint32_t>(f.PackedSize));
  Append32(h, static_cast<uint32_t>(f.UnpackedSize));
  h.push_back(f.HostSystem);
  Append32(h, f.DataCrc);
  Append32(h, f.DosTime);
  h.push_back(f.UnpackVersion);
  h.push_back(f.Method);
  h.push_back(static_cast<uint8_t>(f.NameField.size()));
  h.push_back(static_cast<uint8_t>(f.NameField.size() >> 8));
  Append32(h, f.Attributes);
  if (large) {
    Append32(h, static_cast<uint32_t>(f.PackedSize >> 32));
    Append32(h, static_cast<uint32_t>(f.UnpackedSize >> 32));
  }
  // After the fixed part come, in this order: name, service data, salt, extended times. None of
  // these carry their own length here apart from the name.
  h.insert(h.end(), f.NameField.begin(), f.NameField.end());
  h.insert(h.end(), f.ServiceData.begin(), f.ServiceData.end());
  if (f.HasSalt) h.insert(h.end(), f.Salt, f.Salt + SaltSize);
  h.insert(h.end(), f.ExtendedTimes.begin(), f.ExtendedTimes.end());
  Seal(h);
  return h;
}

std::vector<uint8_t> BuildEndHeader(uint16_t flags) {
  std::vector<uint8_t> h;
  PutHead(h, BlockEndArchive, flags);
  Seal(h);
  return h;
}

uint32_t DosTimeOf(const TimeStamp& t) {
  // Clamped times lose their sub-second part in TimeNibble as well.
  if (t.Year < 1980) return (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  if (t.Year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  // Bits 25-31 hold years since 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute, 0-4 seconds
  // halved. 2024-03-15 10:30:45 gives year 44 and second field 22, so the odd second is lost here
  // and kept in the extended-time nibble.
  return ((t.Year - 1980) << 25) | ((t.Month & 0x0F) << 21) | ((t.Day & 0x1F) << 16) |
         ((t.Hour & 0x1F) << 11) | ((t.Minute & 0x3F) << 5) | ((t.Second / 2) & 0x1F);
}

namespace {

// The nibble of one time and its sub-second bytes. Only the significant high
// bytes of the 24-bit remainder are stored; the reader shifts them up.
uint8_t TimeNibble(const TimeStamp& t, std::vector<uint8_t>& bytes) {
  uint32_t sub = t.SubSecond & 0xFFFFFF;
  bool clamped = t.Year < 1980 || t.Year > 2107;
  // A clamped DOS time does not match the real time, so neither sub-second bytes nor the
  // odd-second bit are stored.
  if (clamped) sub = 0;
  int k = 0;
  // k counts bytes from the top down to the lowest nonzero one. For sub 0x123400, k is 2 and the
  // bytes pushed are 0x34 then 0x12.
  if (sub != 0) k = (sub & 0xFF) ? 3 : (sub & 0xFF00) ? 2 : 1;
  for (int j = 0; j < k; j++) bytes.push_back(static_cast<uint8_t>(sub >> (8 * (j + 3 - k))));
  // Bit 8 marks the time as present, the low two bits give k, and 4 adds the odd second.
  uint8_t nibble = static_cast<uint8_t>(8 | k);
  if (!clamped && (t.Second & 1)) nibble |= 4;
  return nibble;
}

}  // namespace

std::vector<uint8_t> EncodeExtendedTimes(const TimeStamp& modified, const TimeStamp* created,
                                         const TimeStamp* accessed) {
  // Two placeholder bytes for the flag word, which is known only after all times are seen.
  std::vector<uint8_t> out(2, 0);
  uint16_t word = 0;
  const TimeStamp* times[3] = {&modified, created, accessed};
  for (int i = 0; i < 3; i++) {
    const TimeStamp* t = times[i];
    // Modification, creation and access take nibbles 12-15, 8-11 and 4-7. An absent time leaves
    // its nibble zero.
    if (!t || !t->IsSet()) continue;
    // The modification time gets no DOS time here; the others carry theirs before their sub-second
    // bytes.
    if (i > 0) Append32(out, DosTimeOf(*t));
    uint8_t nibble = TimeNibble(*t, out);
    word |= static_cast<uint16_t>(nibble << ((3 - i) * 4));
  }
  StoreLe16(&out[0], word);
  return out;
}

std::string WideToOemName(const std::u16string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (char16_t u : wide) {
    if (u >= 0x20 && u < 0x80) {
      out.push_back(static_cast<char>(u));
      continue;
    }
    // A unit counts as OEM only when it survives the trip there and back.
    char ansi[8], oem[8], back[8];
    WideChar one[2] = {u, 0}, again[4] = {};
    char c = '_';
    // A lone surrogate cannot convert by itself. A result longer than one byte, or '?', means the
    // ANSI page lacks the unit.
    if (u >= 0x80 && (u < 0xD800 || u > 0xDFFF) && WideToChar(one, ansi, sizeof ansi) &&
        strlen(ansi) == 1 && ansi[0] != '?') {
      ConvertAnsiToOem(ansi, oem);
      ConvertOemToAnsi(oem, back);
      // Only an exact round trip back to this one unit keeps the OEM byte; anything else stays
      // '_'.
      if (strlen(oem) == 1 && CharToWide(back, again, 4) && again[0] == u && again[1] == 0) c = oem[0];
    }
    out.push_back(c);
  }
  return out;
}

std::vector<uint8_t> EncodeCompactName(const std::string& narrow, const std::u16string& wide) {
  // The high byte shared by most non-Latin-1 units makes their codes one byte.
  unsigned counts[256] = {};
  for (char16_t u : wide)
    if (u >> 8) counts[u >> 8]++;
  // counts[0] is never raised, so with no unit outside Latin-1, high stays 0. Ties keep the lower
  // high byte.
  unsigned high = 0;
  for (unsigned i = 1; i < 256; i++)
    if (counts[i] > counts[high]) high = i;

  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(high));
  size_t flagPos = 0;
  int opsInFlag = 4;
  // Each flag byte holds four 2-bit codes, the first in bits 6-7. It is placed before the data of
  // the first of them.
  auto op = [&](int code) {
    if (opsInFlag == 4) {
      flagPos = out.size();
      out.push_back(0);
      opsInFlag = 0;
    }
    out[flagPos] |= static_cast<uint8_t>(code << (6 - 2 * opsInFlag));
    opsInFlag++;
  };

  const size_t n = wide.size();
  auto nb = [&](size_t d) { return static_cast<uint8_t>(narrow[d]); };
  size_t d = 0;
  while (d < n) {
    // Runs copied from the narrow name: the plain form costs 1 byte, the
    // corrected form 2, so they pay from 2 and 3 units on.
    size_t plain = 0;
    // The length byte stores run minus 2 in 7 bits, so a run is capped at 129.
    while (d + plain < n && d + plain < narrow.size() && plain < 129 && wide[d + plain] == nb(d + plain))
      plain++;
    size_t fixed = 0;
    uint8_t corr = 0;
    if (d < narrow.size() && (wide[d] >> 8) == high) {
      // The correction wraps modulo 256 and is applied to every byte of the run.
      corr = static_cast<uint8_t>((wide[d] & 0xFF) - nb(d));
      while (d + fixed < n && d + fixed < narrow.size() && fixed < 129 && (wide[d + fixed] >> 8) == high &&
             static_cast<uint8_t>(nb(d + fixed) + corr) == (wide[d + fixed] & 0xFF))
        fixed++;
    }
    // The plain form costs one byte less, so it wins ties of one unit. With plain 2 and fixed 3,
    // plain is chosen.
    if (plain >= 2 && plain + 1 >= fixed) {
      op(3);
      out.push_back(static_cast<uint8_t>(plain - 2));
      d += plain;
    } else if (fixed >= 3) {
      op(3);
      out.push_back(static_cast<uint8_t>(0x80 | (fixed - 2)));
      out.push_back(corr);
      d += fixed;
    } else {
      // Op 0 is a Latin-1 unit, op 1 a unit with the chosen high byte, and op 2 any other unit
      // written low byte first.
      char16_t u = wide[d];
      if ((u >> 8) == 0) {
        op(0);
        out.push_back(static_cast<uint8_t>(u));
      } else if ((u >> 8) == high) {
        op(1);
        out.push_back(static_cast<uint8_t>(u));
      } else {
        op(2);
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
      }
      d++;
    }
  }
  return out;
}

bool EncodeNameField(const std::u16string& wide, NameEncoding encoding, std::vector<uint8_t>& field,
                     bool& unicode) {
  field.clear();
  unicode = false;
  // Field and flag are reset first, so every failure leaves them empty and false.
  if (wide.empty() || wide.size() > MaxNameUnits) return false;
  bool plain = true;
  for (char16_t u : wide) {
    // A zero unit would end the name early, and the compact form uses a zero byte as its
    // separator.
    if (u == 0) return false;
    if (u < 0x20 || u >= 0x80) plain = false;
  }
  std::string narrow = WideToOemName(wide);
  // Printable ASCII passes WideToOemName unchanged, so the narrow form is the name itself.
  if (plain) {
    field.assign(narrow.begin(), narrow.end());
    return true;
  }
  unicode = true;
  if (encoding == NameEncoding::Utf8) {
    // Three bytes per UTF-16 unit is enough, since a 4-byte character takes two units, plus room
    // for the terminator.
    std::vector<char> utf8(wide.size() * 3 + 1);
    if (!WideToUtf8(reinterpret_cast<const WideChar*>(wide.c_str()), utf8.data(), static_cast<int>(utf8.size())))
      return false;
    field.assign(utf8.data(), utf8.data() + strlen(utf8.data()));
  } else {
    // The compact form is the narrow name, a zero byte, then the compact data.
    field.assign(narrow.begin(), narrow.end());
    field.push_back(0);
    std::vector<uint8_t> enc = EncodeCompactName(narrow, wide);
    field.insert(field.end(), enc.begin(), enc.end());
  }
  if (field.size() > MaxNameField) {
    field.clear();
    return false;
  }
  return true;
}
