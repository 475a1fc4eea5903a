#include "pack/filter_planner.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "pack/filter_transforms.h"

namespace {

// Longest x86 block per record; shorter than the filter's limit so that the
// blocks of a large executable stay a few per window.
constexpr uint32_t kX86Block = 0x30000;

uint32_t Load16(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
uint32_t Load32(const uint8_t* p) { return Load16(p) | (Load16(p + 2) << 16); }
uint64_t Load64(const uint8_t* p) { return Load32(p) | (uint64_t(Load32(p + 4)) << 32); }

// Executables for x86 and x86-64: PE images (EXE, DLL) and ELF files.
bool LooksLikeX86Executable(const uint8_t* data, size_t size) {
  if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
    uint32_t pe = Load32(data + 0x3C);
    if (pe <= size - 6 && std::memcmp(data + pe, "PE\0\0", 4) == 0) {
      uint32_t machine = Load16(data + pe + 4);
      return machine == 0x14C || machine == 0x8664;
    }
    return false;
  }
  if (size >= 20 && std::memcmp(data, "\x7F" "ELF", 4) == 0) {
    uint32_t machine = Load16(data + 18);
    return machine == 3 || machine == 62;
  }
  return false;
}

struct Region {
  uint64_t Start;
  uint64_t Length;
};

// The stretches of an executable that hold machine code, by its section
// table, in file order and merged; empty when the table cannot be read.
// Calls in debug information, resources and data are no calls: filtering
// them only scrambles bytes that would otherwise match.
std::vector<Region> CodeRegions(const uint8_t* data, size_t size) {
  std::vector<Region> found;
  auto add = [&](uint64_t start, uint64_t length) {
    if (start >= size || length == 0) return;
    found.push_back({start, std::min<uint64_t>(length, size - start)});
  };
  if (data[0] == 'M') {
    const uint32_t pe = Load32(data + 0x3C);
    if (size < 24 || pe > size - 24) return found;
    const uint32_t count = Load16(data + pe + 6);
    const uint64_t table = uint64_t(pe) + 24 + Load16(data + pe + 20);
    if (count > 96 || table + 40 * uint64_t(count) > size) return found;  // not a real table
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* h = data + table + 40 * uint64_t(i);
      // Code contents, or an executable section.
      if (Load32(h + 36) & 0x20000020u) add(Load32(h + 20), Load32(h + 16));
    }
  } else {
    const bool wide = data[4] == 2;
    if (data[5] != 1 || size < (wide ? 64u : 52u)) return found;  // little-endian only
    const uint64_t table = wide ? Load64(data + 0x28) : Load32(data + 0x20);
    const uint32_t entry = Load16(data + (wide ? 0x3A : 0x2E));
    const uint32_t count = Load16(data + (wide ? 0x3C : 0x30));
    if (entry < (wide ? 64u : 40u) || table + uint64_t(entry) * count > size) return found;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* h = data + table + uint64_t(entry) * i;
      const uint32_t type = Load32(h + 4);
      const uint64_t flags = wide ? Load64(h + 8) : Load32(h + 8);
      if (type == 8 || !(flags & 4)) continue;  // no bytes in the file, or no code
      if (wide)
        add(Load64(h + 24), Load64(h + 32));
      else
        add(Load32(h + 16), Load32(h + 20));
    }
  }
  std::sort(found.begin(), found.end(), [](const Region& a, const Region& b) { return a.Start < b.Start; });
  std::vector<Region> merged;
  for (const Region& r : found) {
    if (!merged.empty() && r.Start <= merged.back().Start + merged.back().Length) {
      const uint64_t end = std::max(merged.back().Start + merged.back().Length, r.Start + r.Length);
      merged.back().Length = end - merged.back().Start;
    } else {
      merged.push_back(r);
    }
  }
  return merged;
}

double Entropy(const uint32_t* counts, size_t total) {
  double bits = 0;
  for (int i = 0; i < 256; ++i)
    if (counts[i]) {
      double p = double(counts[i]) / double(total);
      bits -= double(counts[i]) * std::log2(p);
    }
  return bits;
}

// Channel count of a delta filter that pays, or 0: the byte differences at
// some record width must be far more predictable than the bytes themselves.
uint32_t DeltaChannels(const uint8_t* data, size_t size) {
  if (size < 65536) return 0;
  const size_t n = std::min<size_t>(size, 65536);
  const uint8_t* s = data + (size - n) / 2;
  uint32_t raw[256] = {0};
  for (size_t i = 0; i < n; ++i) ++raw[s[i]];
  double rawBits = Entropy(raw, n);
  if (rawBits < 5.0 * n) return 0;  // text and sparse data do well without it
  uint32_t bestChannels = 0;
  double best = rawBits * 0.8;
  for (uint32_t channels : {1u, 2u, 3u, 4u, 6u, 8u}) {
    uint32_t counts[256] = {0};
    for (size_t i = channels; i < n; ++i) ++counts[uint8_t(s[i] - s[i - channels])];
    double bits = Entropy(counts, n - channels);
    if (bits < best) {
      best = bits;
      bestChannels = channels;
    }
  }
  return bestChannels;
}

// Cuts [start, start + length) into blocks of at most blockSize.
void Split(StandardFilter kind, uint64_t start, uint64_t length, uint32_t blockSize,
           const uint32_t* regs, int regCount, bool keepTiny, std::vector<FilterBlock>& blocks) {
  for (uint64_t p = start; p < start + length; p += blockSize) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockSize, start + length - p));
    // Tiny tails do not pay for a record (and x86 filters skip them anyway).
    if (n < 64 && !keepTiny) break;
    blocks.push_back({kind, static_cast<uint32_t>(p), n, {regs[0], regs[1]}, regCount});
  }
}

}  // namespace

std::vector<FilterBlock> PlanFilters(const FilterPlanOptions& options, const uint8_t* data,
                                     size_t size) {
  std::vector<FilterBlock> blocks;
  if (size == 0) return blocks;
  uint32_t regs[2] = {0, 0};
  if (options.ForceFilter >= 1 && options.ForceFilter <= 7) {
    const StandardFilter kind = static_cast<StandardFilter>(options.ForceFilter);
    const uint32_t param = options.ForceParam;
    uint32_t blockSize = MaxDataFilterBlock;
    int regCount = 0;
    switch (kind) {
      case StandardFilter::E8:
      case StandardFilter::E8E9:
      case StandardFilter::Ia64:
        blockSize = kX86Block;
        break;
      case StandardFilter::Delta:
      case StandardFilter::Audio:
        regs[0] = param ? param : (kind == StandardFilter::Delta ? 4 : 2);
        regCount = 1;
        break;
      case StandardFilter::Rgb:
        regs[0] = param ? param : 3 * 64;
        regCount = 2;
        blockSize = MaxDataFilterBlock / regs[0] * regs[0];
        break;
      case StandardFilter::Escape:
        blockSize = MaxDataFilterBlock / 2;  // every byte may double
        break;
    }
    Split(kind, 0, size, blockSize, regs, regCount, true, blocks);
    return blocks;
  }
  if (!options.Filters) return blocks;
  if (LooksLikeX86Executable(data, size)) {
    std::vector<Region> code = CodeRegions(data, size);
    if (code.empty()) code.push_back({0, size});
    for (const Region& r : code)
      Split(StandardFilter::E8E9, r.Start, r.Length, kX86Block, regs, 0, false, blocks);
    return blocks;
  }
  if (!options.Delta) return blocks;
  const uint32_t channels = DeltaChannels(data, size);
  if (channels == 0) return blocks;
  regs[0] = channels;
  Split(StandardFilter::Delta, 0, size, MaxDataFilterBlock, regs, 1, false, blocks);
  return blocks;
}

bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size < 256) return false;
  const size_t n = std::min<size_t>(size, 65536);
  size_t printable = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = data[i];
    if ((c >= 32 && c < 127) || c == '\n' || c == '\r' || c == '\t' || c >= 0xA0) ++printable;
  }
  return printable * 100 >= n * 95;
}
