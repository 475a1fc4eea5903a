// The structure-aware mutator of the archive-level targets. Half the time the
// plain byte mutator runs alone, so that the checks themselves stay fuzzed;
// otherwise the input is taken apart into blocks, one field, name, data or
// block order is changed, and the archive is written back with consistent
// lengths, checks and header encryption, so that the change reaches the code
// behind the checks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "archive_blocks.h"
#include "core/crc32.h"
#include "support/memory_unpack_io.h"
#include "unpack/decoder.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {
using Rng = std::minstd_rand;

uint32_t Pick(Rng& rng, uint32_t n) { return n ? uint32_t(rng() % n) : 0; }

uint32_t Interesting(Rng& rng, uint32_t old) {
  static const uint32_t kValues[] = {0, 1, 2, 7, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                     0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  switch (Pick(rng, 4)) {
    case 0: return old + 1;
    case 1: return old - 1;
    case 2: return uint32_t(rng()) ^ uint32_t(rng()) << 16;
    default: return kValues[Pick(rng, sizeof kValues / sizeof kValues[0])];
  }
}

// Runs the byte mutator over `bytes` in place, letting it grow by `room`.
void MutateBytes(FuzzBytes& bytes, size_t room) {
  size_t size = bytes.size();
  bytes.resize(size + room + 1);
  bytes.resize(LLVMFuzzerMutate(bytes.data(), size, size + room));
}

// Fields of a file or service header (offset, width), the name excepted.
struct Field {
  uint8_t At, Width;
};
constexpr Field kEntryFields[] = {{3, 2},  {11, 4}, {15, 1}, {16, 4}, {20, 4}, {24, 1},
                                  {25, 1}, {26, 2}, {28, 4}, {36, 4}};
constexpr Field kOtherFields[] = {{2, 1}, {3, 2}, {7, 4}, {11, 2}};

void SetField(FuzzBytes& h, Field f, Rng& rng) {
  if (f.At + f.Width > h.size()) return;
  if (f.Width == 1) h[f.At] = uint8_t(Interesting(rng, h[f.At]));
  if (f.Width == 2) FuzzPut16(h, f.At, uint16_t(Interesting(rng, FuzzLe16(h, f.At))));
  if (f.Width == 4) FuzzPut32(h, f.At, Interesting(rng, FuzzLe32(h, f.At)));
}

bool IsEntry(const FuzzBytes& h) { return h.size() >= 32 && (h[2] == 0x74 || h[2] == 0x7A); }

// The name field with its length kept in step.
void MutateName(FuzzBytes& h) {
  size_t at = 32 + ((FuzzLe16(h, 3) & 0x0100) ? 8 : 0);
  if (at > h.size()) return;
  size_t length = FuzzLe16(h, 26);
  if (length > h.size() - at) length = h.size() - at;
  FuzzBytes name(h.begin() + at, h.begin() + at + length);
  MutateBytes(name, 32);
  if (name.size() > 4200) name.resize(4200);
  FuzzBytes rest(h.begin() + at + length, h.end());
  h.resize(at);
  h.insert(h.end(), name.begin(), name.end());
  h.insert(h.end(), rest.begin(), rest.end());
  FuzzPut16(h, 26, uint16_t(name.size()));
}

// The CRC of a packed entry is that of its unpacked data: the entry is
// decoded here, so that a changed stream still passes the check and the
// extraction goes on to what follows a good file (times, attributes, the
// next file of a solid run). Only LZ data standing alone, of at most 1 MB:
// a solid entry depends on the ones before it, and a PPM block may ask for
// a model far larger than a mutation is worth.
void RenewPackedCrc(FuzzBlock& b) {
  FuzzBytes& h = b.Header;
  if (!IsEntry(h) || h[25] == 0x30 || b.Data.empty()) return;
  uint16_t flags = FuzzLe16(h, 3);
  uint8_t version = h[24];
  uint32_t unpacked = FuzzLe32(h, 11);
  if ((flags & 0x0117) || (version != 29 && version != 36) || (b.Data[0] & 0x80) || unpacked > (1u << 20)) return;
  static MemoryUnpackIo* io = new MemoryUnpackIo;
  static Decoder* decoder = [] {
    Decoder* d = new Decoder(*io);
    d->InitWindow();
    return d;
  }();
  io->keepOutput = true;
  io->SetInputView(b.Data.data(), b.Data.size());
  io->Rewind();
  decoder->SetDestSize(unpacked);
  decoder->Decode(version, false);
  FuzzPut32(h, 16, ~Crc32Update(0xFFFFFFFFu, io->output.data(), io->output.size()));
  io->output.clear();
}

// One structural change; false when there was nothing to change.
bool MutateStructure(FuzzArchive& a, Rng& rng) {
  if (a.Volumes.empty()) return false;
  FuzzVolume& v = a.Volumes[Pick(rng, uint32_t(a.Volumes.size()))];
  auto& blocks = v.Blocks;
  uint32_t op = Pick(rng, 16);
  if (blocks.empty() || op >= 14) {
    // The main header: its flags above all (solid, volume, encrypted headers).
    if (v.Main.size() < 13) v.Main.resize(13);
    if (Pick(rng, 2))
      FuzzPut16(v.Main, 3, uint16_t(FuzzLe16(v.Main, 3) ^ (1u << Pick(rng, 16))));
    else
      MutateBytes(v.Main, 4);
    return true;
  }
  FuzzBlock& b = blocks[Pick(rng, uint32_t(blocks.size()))];
  // Most changes keep the data's check; some leave it for the reader to find.
  b.Touched = Pick(rng, 4) != 0;
  switch (op) {
    case 0:
    case 1:
    case 2: {  // one field
      if (IsEntry(b.Header))
        SetField(b.Header, kEntryFields[Pick(rng, sizeof kEntryFields / sizeof kEntryFields[0])], rng);
      else
        SetField(b.Header, kOtherFields[Pick(rng, sizeof kOtherFields / sizeof kOtherFields[0])], rng);
      return true;
    }
    case 3: {  // one flag
      if (b.Header.size() < 5) return false;
      FuzzPut16(b.Header, 3, uint16_t(FuzzLe16(b.Header, 3) ^ (1u << Pick(rng, 16))));
      return true;
    }
    case 4:
    case 5: {  // the header's bytes after the check, service data and times included
      FuzzBytes rest(b.Header.begin() + 2, b.Header.end());
      MutateBytes(rest, 16);
      b.Header.resize(2);
      b.Header.insert(b.Header.end(), rest.begin(), rest.end());
      return true;
    }
    case 6:
      if (!IsEntry(b.Header)) return false;
      MutateName(b.Header);
      return true;
    case 7:
    case 8:
    case 9:  // the data: packed streams, filters, stored bytes
      MutateBytes(b.Data, b.Data.size() / 8 + 64);
      return true;
    case 10:  // a block twice
      if (blocks.size() >= 512) return false;
      blocks.insert(blocks.begin() + Pick(rng, uint32_t(blocks.size() + 1)), b);
      return true;
    case 11:  // a block gone
      blocks.erase(blocks.begin() + Pick(rng, uint32_t(blocks.size())));
      return true;
    case 12: {  // two blocks swapped
      size_t i = Pick(rng, uint32_t(blocks.size())), j = Pick(rng, uint32_t(blocks.size()));
      std::swap(blocks[i], blocks[j]);
      return true;
    }
    default:  // data cut short or emptied
      b.Data.resize(Pick(rng, uint32_t(b.Data.size() + 1)));
      return true;
  }
}
}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  Rng rng(seed ? seed : 1);
  FuzzArchive archive;
  if (Pick(rng, 2) == 0 || !ParseFuzzArchive(data, size, archive)) return LLVMFuzzerMutate(data, size, maxSize);
  int changes = 1 + int(Pick(rng, 3));
  for (int i = 0; i < changes; i++) MutateStructure(archive, rng);
  for (FuzzVolume& v : archive.Volumes)
    for (FuzzBlock& b : v.Blocks)
      if (b.Touched) RenewPackedCrc(b);
  FuzzBytes out = WriteFuzzArchive(archive);
  if (out.empty() || out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

// Blocks of two archives spliced: the first archive's main header and
// leading blocks, then a run of the second's, then the first's rest.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOutSize, unsigned int seed) {
  Rng rng(seed ? seed : 1);
  FuzzArchive a, b;
  if (!ParseFuzzArchive(data1, size1, a) || !ParseFuzzArchive(data2, size2, b) || a.Volumes.empty() ||
      b.Volumes.empty())
    return 0;
  FuzzVolume& into = a.Volumes[Pick(rng, uint32_t(a.Volumes.size()))];
  const FuzzVolume& from = b.Volumes[Pick(rng, uint32_t(b.Volumes.size()))];
  if (Pick(rng, 4) == 0) {
    // A whole volume of the other archive added: a set from two sources.
    a.Volumes.push_back(from);
  } else {
    size_t start = Pick(rng, uint32_t(from.Blocks.size() + 1));
    size_t count = Pick(rng, uint32_t(from.Blocks.size() - start + 1));
    size_t at = Pick(rng, uint32_t(into.Blocks.size() + 1));
    into.Blocks.insert(into.Blocks.begin() + at, from.Blocks.begin() + start, from.Blocks.begin() + start + count);
  }
  FuzzBytes result = WriteFuzzArchive(a);
  if (result.empty() || result.size() > maxOutSize) return 0;
  std::memcpy(out, result.data(), result.size());
  return result.size();
}
