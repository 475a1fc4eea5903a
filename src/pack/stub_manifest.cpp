/*
 * Finds the manifest resource of a PE stub and edits its requested execution level in place.
 * FindManifest walks the headers, the section table and three directory levels (type, first name,
 * first language), checking bounds before its reads, to give the manifest's file offset and size.
 * SetStubExecutionLevel then overwrites one fixed-width level attribute, padding with spaces so
 * the file's length and offsets stay the same. IsSelfExtractorStub identifies a stub by its
 * STARTDLG dialog.
 */
#include "pack/stub_manifest.h"

#include <cstring>

#include "pack/stub_dialogs.h"

namespace {
constexpr uint32_t kManifestType = 24;  // RT_MANIFEST
// The level attribute as the stub carries it, with room for the longest value.
const char kPaddedDefault[] = "level=\"asInvoker\"           ";

uint32_t Load16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Load32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Every read is checked against the file: the stub is whatever the user gave.
struct PeImage {
  const std::vector<uint8_t>& Bytes;
  size_t Sections = 0;
  uint32_t SectionCount = 0;

  // Written as n <= size - at so large values cannot wrap.
  bool Has(size_t at, size_t n) const { return at <= Bytes.size() && n <= Bytes.size() - at; }

  // The file offset of `size` bytes at a relative virtual address.
  bool FileOffset(uint32_t rva, uint32_t size, size_t& out) const {
    for (uint32_t i = 0; i < SectionCount; i++) {
      size_t s = Sections + i * 40;
      // Each section entry is 40 bytes: address at 12, raw size at 16, raw offset at 20. Only raw
      // data counts, and the whole `size` must fit inside it.
      uint32_t virtualAddress = Load32(Bytes, s + 12), rawSize = Load32(Bytes, s + 16), raw = Load32(Bytes, s + 20);
      if (rva < virtualAddress || rva - virtualAddress >= rawSize) continue;
      uint32_t into = rva - virtualAddress;
      if (size > rawSize - into || !Has(static_cast<size_t>(raw) + into, size)) return false;
      out = static_cast<size_t>(raw) + into;
      return true;
    }
    return false;
  }
};

// The first entry of a resource directory whose id is `id` (any id when
// `id` is 0); returns its offset field, or 0 when there is none.
uint32_t DirectoryEntry(const PeImage& pe, size_t base, size_t rsrcSize, uint32_t directory, uint32_t id) {
  // Offsets are relative to the resource base; the 16-byte directory header ends with the named
  // and numbered entry counts.
  if (directory > rsrcSize || rsrcSize - directory < 16) return 0;
  size_t at = base + directory;
  uint32_t count = Load16(pe.Bytes, at + 12) + Load16(pe.Bytes, at + 14);
  for (uint32_t i = 0; i < count; i++) {
    size_t entry = at + 16 + i * 8;
    if (entry + 8 > base + rsrcSize) return 0;
    uint32_t name = Load32(pe.Bytes, entry), offset = Load32(pe.Bytes, entry + 4);
    // Named entries have the high bit set in `name`, so a nonzero id matches only a numbered
    // entry.
    if (id == 0 || name == id) return offset;
  }
  return 0;
}
}  // namespace

const char* ExecutionLevelName(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::HighestAvailable: return "highestAvailable";
    case ExecutionLevel::RequireAdministrator: return "requireAdministrator";
    // AsInvoker and any other value give the default level.
    default: return "asInvoker";
  }
}

bool FindManifest(const std::vector<uint8_t>& image, size_t& offset, size_t& size) {
  PeImage pe{image};
  if (!pe.Has(0, 64) || image[0] != 'M' || image[1] != 'Z') return false;
  size_t header = Load32(image, 60);
  if (!pe.Has(header, 24) || Load32(image, header) != 0x00004550) return false;  // "PE\0\0"
  pe.SectionCount = Load16(image, header + 6);
  size_t optional = header + 24, optionalSize = Load16(image, header + 20);
  if (!pe.Has(optional, optionalSize) || optionalSize < 2) return false;
  uint32_t magic = Load16(image, optional);
  size_t directories = optional + (magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0);
  // The resource directory is the third data directory, so at least three must fit in the optional
  // header.
  if (directories == optional || directories + 3 * 8 > optional + optionalSize) return false;
  pe.Sections = optional + optionalSize;
  if (!pe.Has(pe.Sections, pe.SectionCount * 40)) return false;
  uint32_t rsrcRva = Load32(image, directories + 2 * 8), rsrcSize = Load32(image, directories + 2 * 8 + 4);
  size_t base;
  if (!rsrcRva || !pe.FileOffset(rsrcRva, rsrcSize, base)) return false;
  // Type, name, language: each level but the last points to a subdirectory (high bit set).
  uint32_t entry = DirectoryEntry(pe, base, rsrcSize, 0, kManifestType);
  if (!(entry & 0x80000000)) return false;
  entry = DirectoryEntry(pe, base, rsrcSize, entry & 0x7fffffff, 0);
  if (!(entry & 0x80000000)) return false;
  entry = DirectoryEntry(pe, base, rsrcSize, entry & 0x7fffffff, 0);
  // The last level must be a data entry, whose 16 bytes begin with the manifest's address and
  // size.
  if ((entry & 0x80000000) || entry > rsrcSize || rsrcSize - entry < 16) return false;
  uint32_t dataRva = Load32(image, base + entry), dataSize = Load32(image, base + entry + 4);
  if (!pe.FileOffset(dataRva, dataSize, offset)) return false;
  size = dataSize;
  return true;
}

bool IsSelfExtractorStub(const std::vector<uint8_t>& image) {
  std::vector<StubDialog> dialogs;
  std::string error;
  if (!ReadStubDialogs(image, dialogs, error)) return false;
  for (const StubDialog& d : dialogs)
    if (d.Name == "STARTDLG") return true;
  return false;
}

bool SetStubExecutionLevel(std::vector<uint8_t>& stub, ExecutionLevel level, std::string& error) {
  size_t offset, size;
  if (!FindManifest(stub, offset, size)) {
    error = "the stub is not a self-extractor of this project (no manifest): -admin needs qelsfx.exe or qelsfx64.exe";
    return false;
  }
  const size_t padded = sizeof kPaddedDefault - 1;
  size_t found = 0, count = 0;
  // Scans only within the manifest's own bytes.
  for (size_t i = offset; i + padded <= offset + size; i++) {
    if (memcmp(&stub[i], kPaddedDefault, padded) == 0) {
      found = i;
      count++;
    }
  }
  // Exactly one match is needed: with none there is no padded default to rewrite, and with several
  // the one to edit is unclear.
  if (count != 1) {
    error = "the stub's manifest has no level that can be set in place: -admin needs qelsfx.exe or qelsfx64.exe of "
            "this version";
    return false;
  }
  std::string attribute = std::string("level=\"") + ExecutionLevelName(level) + "\"";
  // Padding to the same 28 characters keeps the manifest's size, so no resource or section offsets
  // change.
  attribute.resize(padded, ' ');
  memcpy(&stub[found], attribute.data(), padded);
  return true;
}
