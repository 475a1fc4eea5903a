#pragma once
// Deterministic stand-ins for what an installer carries: prose, C headers
// with shared boilerplate, x86 executables whose code calls a few functions
// (PE and ELF, with a section table), tables and noise.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace gen {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}
inline void Put64(Bytes& b, size_t at, uint64_t v) {
  Put32(b, at, uint32_t(v));
  Put32(b, at + 4, uint32_t(v >> 32));
}

// Words drawn with falling frequency, in sentences: little for LZ to repeat,
// much for a context model to learn.
inline Bytes Prose(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "with", "be", "on",
      "not", "this", "by", "are", "or", "from", "at", "which", "an", "file", "archive",
      "program", "folder", "install", "user", "system", "window", "setup", "version", "copy",
      "license", "software", "terms", "under", "any", "may", "must", "other", "such", "these",
      "work", "data", "means", "each", "where", "when", "without", "distribute", "modify",
      "source", "code", "library", "written", "notice", "warranty", "permission", "provided"};
  const size_t count = sizeof(kWords) / sizeof(kWords[0]);
  std::mt19937 rng(seed);
  std::string s;
  size_t inSentence = 0;
  while (s.size() < size) {
    // Roughly Zipf: the square of a uniform pick favours the first words.
    const double u = double(rng() % 10000) / 10000.0;
    std::string w = kWords[size_t(u * u * count)];
    if (inSentence == 0) w[0] = char(w[0] - 'a' + 'A');
    s += w;
    if (++inSentence > 6 + rng() % 10) {
      s += rng() % 5 == 0 ? ".\n" : ". ";
      inSentence = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(size);
  return Bytes(s.begin(), s.end());
}

// A C header: the project's licence block, a guard, and declarations that
// differ from header to header in their names and numbers.
inline Bytes Header(uint32_t index) {
  std::mt19937 rng(1000 + index);
  std::string name = "module" + std::to_string(index);
  std::string s =
      "/* Copyright (C) The Example Project authors.\n"
      " * This library is free software; you can redistribute it and/or modify it\n"
      " * under the terms of the licence that came with it. */\n"
      "#ifndef " + name + "_H\n#define " + name + "_H\n\n#include <stddef.h>\n#include <stdint.h>\n\n";
  const int decls = 40 + int(rng() % 80);
  for (int i = 0; i < decls; ++i) {
    const std::string fn = name + "_" + std::to_string(rng() % 500);
    switch (rng() % 4) {
      case 0: s += "int " + fn + "(const char *name, size_t length);\n"; break;
      case 1: s += "#define " + fn + "_LIMIT " + std::to_string(rng() % 65536) + "\n"; break;
      case 2: s += "struct " + fn + " {\n  uint32_t size;\n  uint32_t flags;\n  void *data;\n};\n"; break;
      default: s += "/* " + fn + ": returns 0 on success, -1 on failure. */\nvoid " + fn + "(void);\n";
    }
  }
  s += "\n#endif\n";
  return Bytes(s.begin(), s.end());
}

// x86-like code: instructions of a few shapes, among them calls to a small
// set of functions, coded relative to the call as the processor wants them.
inline Bytes Code(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t functions[64];
  for (uint32_t& f : functions) f = uint32_t(rng() % size) & ~15u;
  Bytes b;
  while (b.size() + 8 < size) {
    switch (rng() % 6) {
      case 0: {
        const uint32_t pos = uint32_t(b.size());
        const uint32_t target = functions[rng() % 64];
        b.push_back(0xE8);
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t((target - (pos + 5)) >> (8 * i)));
        break;
      }
      case 1: b.insert(b.end(), {0x8B, 0x45, uint8_t(0x08 + 4 * (rng() % 4))}); break;
      case 2: b.insert(b.end(), {0x89, 0x44, 0x24, uint8_t(4 * (rng() % 8))}); break;
      case 3: b.insert(b.end(), {0x55, 0x89, 0xE5, 0x83, 0xEC, uint8_t(8 * (rng() % 8))}); break;
      case 4: b.insert(b.end(), {0xC9, 0xC3}); break;
      default: b.insert(b.end(), {0x85, 0xC0, 0x74, uint8_t(rng() % 64)});
    }
  }
  b.resize(size, 0x90);
  return b;
}

// Records of debug information: full of bytes 0xE8 that are no calls.
inline Bytes DebugRecords(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    const uint32_t id = rng() % 300;
    const uint8_t r[12] = {0xE8, uint8_t(id), uint8_t(id >> 8), 0x00, 0x13, 0xE8, 0x01,
                           uint8_t(rng() % 4), 0x0B, 0x3A, 0xE8, 0x00};
    b.insert(b.end(), r, r + sizeof r);
  }
  b.resize(size);
  return b;
}

struct Section {
  const char* name;
  uint32_t flags;  // PE characteristics (code: 0x60000020)
  Bytes data;
};

// A 32-bit PE image: headers, then the sections at 512-byte steps.
inline Bytes Pe(const std::vector<Section>& sections, uint16_t machine = 0x14C) {
  Bytes b(0x400, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x80);
  std::memcpy(&b[0x80], "PE\0\0", 4);
  Put16(b, 0x84, machine);
  Put16(b, 0x86, uint32_t(sections.size()));
  Put16(b, 0x94, 0xE0);  // optional header size
  size_t table = 0x80 + 24 + 0xE0;
  for (const Section& s : sections) {
    std::memcpy(&b[table], s.name, std::min<size_t>(8, std::strlen(s.name)));
    Put32(b, table + 8, uint32_t(s.data.size()));
    Put32(b, table + 16, uint32_t(s.data.size()));
    Put32(b, table + 20, uint32_t(b.size()));
    Put32(b, table + 36, s.flags);
    b.insert(b.end(), s.data.begin(), s.data.end());
    b.resize((b.size() + 511) & ~size_t(511), 0);
    table += 40;
  }
  return b;
}

// A little-endian ELF file whose sections are `sections` (flags: SHF_*,
// code has 4 = executable), after a null section; 64-bit or 32-bit.
inline Bytes Elf(const std::vector<Section>& sections, bool wide) {
  Bytes b(wide ? 64 : 52, 0);
  std::memcpy(&b[0], "\x7F" "ELF", 4);
  b[4] = wide ? 2 : 1;
  b[5] = 1;
  b[6] = 1;
  Put16(b, 16, 3);                  // shared object
  Put16(b, 18, wide ? 62 : 3);      // x86-64 or i386
  std::vector<uint64_t> offsets;
  for (const Section& s : sections) {
    offsets.push_back(b.size());
    b.insert(b.end(), s.data.begin(), s.data.end());
  }
  b.resize((b.size() + 7) & ~size_t(7), 0);
  const uint64_t table = b.size();
  const uint32_t entry = wide ? 64 : 40;
  b.resize(b.size() + entry * (sections.size() + 1), 0);
  for (size_t i = 0; i < sections.size(); ++i) {
    const size_t h = table + entry * (i + 1);
    Put32(b, h + 4, 1);  // program bits
    if (wide) {
      Put64(b, h + 8, sections[i].flags);
      Put64(b, h + 24, offsets[i]);
      Put64(b, h + 32, sections[i].data.size());
    } else {
      Put32(b, h + 8, sections[i].flags);
      Put32(b, h + 16, uint32_t(offsets[i]));
      Put32(b, h + 20, uint32_t(sections[i].data.size()));
    }
  }
  if (wide) {
    Put64(b, 0x28, table);
    Put16(b, 0x3A, entry);
    Put16(b, 0x3C, uint32_t(sections.size() + 1));
  } else {
    Put32(b, 0x20, uint32_t(table));
    Put16(b, 0x2E, entry);
    Put16(b, 0x30, uint32_t(sections.size() + 1));
  }
  return b;
}

// A DLL of code, strings and debug records.
inline Bytes Dll(uint32_t seed, size_t codeSize) {
  Bytes strings = Prose(codeSize / 4, seed + 1);
  return Pe({{".text", 0x60000020u, Code(codeSize, seed)},
             {".rdata", 0x40000040u, strings},
             {".debug_info", 0x42000040u, DebugRecords(codeSize * 2, seed + 2)}});
}

inline Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(size);
  for (uint8_t& x : b) x = uint8_t(rng());
  return b;
}

}  // namespace gen
