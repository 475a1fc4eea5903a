/*
 * Parses a PE program's headers into a checked layout, walks its three-level resource tree (type,
 * name, language) into a flat list, and can rebuild that list as a new section in place of the old
 * resource section. PeLayout validates the headers and maps addresses to file offsets, and
 * TreeReader uses it to copy out each leaf's data. BuildSection sorts the list and lays out
 * directories, data entries, name strings and data. WritePeResources splices that section into a
 * copy of the file, shifts what follows it, renews SizeOfImage and the checksum, and swaps the
 * copy in only at the end, so any failure leaves the caller's image unchanged.
 */
#include "pack/pe_resources.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kDiscardable = 0x02000000;  // IMAGE_SCN_MEM_DISCARDABLE
// Indices into the optional header's data directory array: resources, certificate table and base
// relocations.
constexpr size_t kResourceDirectory = 2, kSecurityDirectory = 4, kRelocationDirectory = 5;
// More leaves than any program has: a tree whose directories all point at
// one another must not multiply into billions of them.
constexpr size_t kMostResources = 8192, kMostEntries = 65536, kMostBytes = 64 << 20;

// Little-endian reads and writes with no bounds check of their own; each caller checks the range
// first. Load32 casts the top byte before shifting so the shift is done on an unsigned value.
uint32_t Load16(const std::vector<uint8_t>& b, size_t at) { return b[at] | b[at + 1] << 8; }
uint32_t Load32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
void Store16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Store32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Rounds up to a multiple of `a`, e.g. AlignUp(0x1234, 0x200) = 0x1400. `a` must be nonzero, which
// Read guarantees for both alignments.
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// One section-table entry as read. Extent takes the larger of the virtual and raw sizes, because a
// section may span more in memory than in the file, or the reverse.
struct Section {
  size_t Header;  // offset of its entry in the section table
  uint32_t VirtualSize, VirtualAddress, RawSize, RawOffset, Characteristics;
  uint32_t Extent() const { return std::max(VirtualSize, RawSize); }
};

// The headers of a PE program, each field checked to lie within the file.
struct PeLayout {
  // Optional is the file offset of the optional header and Directories that of its data directory
  // array. DirectoryCount is capped at 16.
  size_t Optional = 0, Directories = 0, DirectoryCount = 0;
  uint32_t SectionAlignment = 0, FileAlignment = 0;
  std::vector<Section> Sections;

  bool Read(const std::vector<uint8_t>& b, std::string& error) {
    // Set up front so that every early false carries this message; it is cleared only on success.
    error = "the stub is not a PE program or its headers are damaged";
    if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return false;
    // The DOS header field at offset 60 gives the offset of the signature. The signature is
    // followed by the 20-byte file header, which holds the section count at +6 and the optional
    // header size at +20.
    size_t header = Load32(b, 60);
    if (header > b.size() || b.size() - header < 24 || Load32(b, header) != 0x00004550) return false;
    const uint32_t count = Load16(b, header + 6);
    const size_t optionalSize = Load16(b, header + 20);
    Optional = header + 24;
    if (optionalSize < 68 || b.size() - Optional < optionalSize) return false;
    const uint32_t magic = Load16(b, Optional);
    // The directory count sits at 108 in the 64-bit (0x20b) optional header and at 92 in the
    // 32-bit (0x10b) one; any other magic is rejected.
    const size_t directoryField = magic == 0x20b ? 108 : magic == 0x10b ? 92 : 0;
    if (!directoryField || optionalSize < directoryField + 4) return false;
    // The cap of 16 keeps directory reads inside the header. At least three entries are required
    // so that the resource entry (index 2) exists.
    DirectoryCount = std::min<uint32_t>(Load32(b, Optional + directoryField), 16);
    Directories = Optional + directoryField + 4;
    if (Directories + DirectoryCount * 8 > Optional + optionalSize || DirectoryCount <= kResourceDirectory)
      return false;
    SectionAlignment = Load32(b, Optional + 32);
    FileAlignment = Load32(b, Optional + 36);
    auto powerOfTwo = [](uint32_t v) { return v && !(v & (v - 1)); };
    // Both alignments must be nonzero powers of two, with file alignment at most 64 KiB and not
    // above section alignment, because AlignUp later divides by them.
    if (!powerOfTwo(SectionAlignment) || !powerOfTwo(FileAlignment) || FileAlignment > 0x10000 ||
        FileAlignment > SectionAlignment)
      return false;
    const size_t table = Optional + optionalSize;
    // Requires 1 to 96 section entries of 40 bytes each, all within the file.
    if (count == 0 || count > 96 || table + count * 40 > b.size()) return false;
    for (uint32_t i = 0; i < count; i++) {
      size_t s = table + i * 40;
      Section sec{s, Load32(b, s + 8), Load32(b, s + 12), Load32(b, s + 16), Load32(b, s + 20), Load32(b, s + 36)};
      // A section with raw data must lie wholly inside the file. The subtraction form avoids
      // overflowing RawOffset + RawSize.
      if (sec.RawSize && (sec.RawOffset > b.size() || b.size() - sec.RawOffset < sec.RawSize)) return false;
      // Keeping every section below 2 GiB lets later uint32 address arithmetic stay in range.
      if (uint64_t(sec.VirtualAddress) + sec.Extent() > 0x80000000u) return false;
      Sections.push_back(sec);
    }
    error.clear();
    return true;
  }
  // Returns the rva of data directory `index` and puts its size in `size`. An index past the count
  // gives 0 for both, because the value of the assignment is returned.
  uint32_t Directory(const std::vector<uint8_t>& b, size_t index, uint32_t& size) const {
    if (index >= DirectoryCount) return size = 0;
    size = Load32(b, Directories + index * 8 + 4);
    return Load32(b, Directories + index * 8);
  }
  // The section holding `rva`, or -1.
  int SectionOf(uint32_t rva) const {
    // A linear search whose subtraction form cannot overflow near the top of the address space.
    for (size_t i = 0; i < Sections.size(); i++)
      if (rva >= Sections[i].VirtualAddress && rva - Sections[i].VirtualAddress < Sections[i].Extent())
        return static_cast<int>(i);
    return -1;
  }
  // The file offset of `size` bytes at `rva`, all of them within one
  // section's raw data.
  bool FileOffset(uint32_t rva, uint32_t size, size_t& out) const {
    int i = SectionOf(rva);
    if (i < 0) return false;
    const Section& s = Sections[i];
    uint32_t into = rva - s.VirtualAddress;
    // Only raw bytes count, so the zero-filled tail beyond RawSize fails. E.g. RawSize 0x200, into
    // 0x1F0, size 0x20: 0x200 - 0x1F0 = 0x10 < 0x20, so false.
    if (into > s.RawSize || s.RawSize - into < size) return false;
    out = size_t(s.RawOffset) + into;
    return true;
  }
};

// Walks the resource directory, whose offsets are relative to `base` and bounded by `size`. A
// single PeResource is filled level by level and copied into `out` at each data leaf, so Type and
// Name carry over from the enclosing directories.
class TreeReader {
 public:
  TreeReader(const std::vector<uint8_t>& b, const PeLayout& pe, size_t base, size_t size)
      : b_(b), pe_(pe), base_(base), size_(size) {}

  bool Read(std::vector<PeResource>& out, std::string& error) {
    PeResource r;
    if (!Directory(0, 0, r, out)) {
      error = "the stub's resources are damaged";
      return false;
    }
    return true;
  }

 private:
  // True when `n` bytes at directory-relative `offset` fit within the directory, in a form that
  // cannot overflow.
  bool Has(uint32_t offset, uint32_t n) const { return offset <= size_ && size_ - offset >= n; }

  // A field with the top bit set points to a counted UTF-16 string (a 16-bit length, then that
  // many units); otherwise the field is the number itself. A zero-length name is rejected, because
  // an empty Name would read back as a number.
  bool Name(uint32_t field, ResourceId& id) const {
    id = ResourceId();
    if (!(field & 0x80000000)) {
      id.Number = field;
      return true;
    }
    uint32_t at = field & 0x7fffffff;
    if (!Has(at, 2)) return false;
    uint32_t length = Load16(b_, base_ + at);
    if (length == 0 || !Has(at + 2, length * 2)) return false;
    for (uint32_t i = 0; i < length; i++) id.Name += static_cast<char16_t>(Load16(b_, base_ + at + 2 + 2 * i));
    return true;
  }

  bool Directory(uint32_t at, int level, PeResource& r, std::vector<PeResource>& out) {
    if (!Has(at, 16)) return false;
    // Sums the named and numbered counts at offsets 12 and 14. The entries follow the 16-byte
    // header, 8 bytes each.
    const uint32_t count = Load16(b_, base_ + at + 12) + Load16(b_, base_ + at + 14);
    if (!Has(at + 16, count * 8)) return false;
    for (uint32_t i = 0; i < count; i++) {
      // entries_ counts across the whole walk, so directories that point at one another stop at
      // kMostEntries instead of multiplying. Depth is at most three because language entries must
      // be leaves.
      if (++entries_ > kMostEntries) return false;
      const size_t e = base_ + at + 16 + i * 8;
      const uint32_t name = Load32(b_, e), target = Load32(b_, e + 4);
      ResourceId id;
      if (!Name(name, id)) return false;
      if (level == 0) r.Type = id;
      if (level == 1) r.Name = id;
      // A named language keeps only its Number, which Name left at 0.
      if (level == 2) r.Language = static_cast<uint16_t>(id.Number);
      const bool subdirectory = (target & 0x80000000) != 0;
      // Types and names lead to directories, languages to data.
      if (subdirectory != (level < 2)) return false;
      if (subdirectory) {
        if (!Directory(target & 0x7fffffff, level + 1, r, out)) return false;
        continue;
      }
      // A data entry is 16 bytes: rva, size, code page, reserved.
      if (!Has(target, 16) || out.size() >= kMostResources) return false;
      const uint32_t rva = Load32(b_, base_ + target), dataSize = Load32(b_, base_ + target + 4);
      size_t offset;
      // Data is found through the section table by rva rather than relative to base. bytes_ caps
      // the total copied across all leaves.
      if (!pe_.FileOffset(rva, dataSize, offset) || (bytes_ += dataSize) > kMostBytes) return false;
      r.CodePage = Load32(b_, base_ + target + 8);
      r.Data.assign(b_.begin() + offset, b_.begin() + offset + dataSize);
      out.push_back(r);
    }
    return true;
  }

  const std::vector<uint8_t>& b_;
  const PeLayout& pe_;
  size_t base_, size_;
  size_t entries_ = 0, bytes_ = 0;
};

// Names before numbers, each in ascending order: the loader searches both
// halves of a directory by halving.
bool IdLess(const ResourceId& a, const ResourceId& b) {
  // Named ids come before numbered ones, and names compare by UTF-16 code unit, e.g. "ICON" <
  // "MAIN" < 3 < 14.
  if (a.Name.empty() != b.Name.empty()) return !a.Name.empty();
  return a.Name.empty() ? a.Number < b.Number : a.Name < b.Name;
}

// Lays out a resource section whose first byte lands at `rva`.
std::vector<uint8_t> BuildSection(std::vector<PeResource> all, uint32_t rva) {
  // The stable sort keeps duplicates of the same type, name and language in their given order. The
  // grouping below relies on equal types and names being adjacent.
  std::stable_sort(all.begin(), all.end(), [](const PeResource& a, const PeResource& b) {
    if (!(a.Type == b.Type)) return IdLess(a.Type, b.Type);
    if (!(a.Name == b.Name)) return IdLess(a.Name, b.Name);
    return a.Language < b.Language;
  });
  // Tables first (directories of every level, then the data entries), then
  // the name strings, then the data.
  struct Range {
    size_t First, End;
  };
  std::vector<Range> types, names;  // names: per type, a range of `all`
  for (size_t i = 0; i < all.size();) {
    size_t j = i;
    while (j < all.size() && all[j].Type == all[i].Type) j++;
    types.push_back({i, j});
    i = j;
  }
  std::vector<std::vector<Range>> namesOf(types.size());
  // `tables` sums the root, the name directories and then the language directories (each a 16-byte
  // header plus 8 bytes per entry), then 16 bytes per data entry.
  size_t tables = 16 + 8 * types.size();
  for (size_t t = 0; t < types.size(); t++) {
    for (size_t i = types[t].First; i < types[t].End;) {
      size_t j = i;
      while (j < types[t].End && all[j].Name == all[i].Name) j++;
      namesOf[t].push_back({i, j});
      i = j;
    }
    tables += 16 + 8 * namesOf[t].size();
  }
  // E.g. one type with names 1 and 2, each with one language: root 24 and name directory 32 give
  // nameDirsEnd 56; two language directories of 24 give dataEntries 104; two data entries give
  // 136.
  const size_t nameDirsEnd = tables;
  for (size_t t = 0; t < types.size(); t++)
    for (const Range& n : namesOf[t]) tables += 16 + 8 * (n.End - n.First);
  const size_t dataEntries = tables;
  tables += 16 * all.size();

  // Zero-filled, so characteristics, timestamps and versions stay 0. Name strings and data are
  // appended after the tables, and the order of appending fixes their offsets.
  std::vector<uint8_t> s(tables);
  auto putDirectory = [&](size_t at, size_t named, size_t numbered) {
    Store16(s, at + 12, static_cast<uint32_t>(named));
    Store16(s, at + 14, static_cast<uint32_t>(numbered));
  };
  // Appends a name as a counted UTF-16 string and returns its offset with the top bit set, the
  // form Name reads back; a number goes into the field as it is.
  auto nameField = [&](const ResourceId& id) -> uint32_t {
    if (id.Name.empty()) return id.Number;
    size_t at = s.size();
    s.resize(at + 2 + 2 * id.Name.size());
    Store16(s, at, static_cast<uint32_t>(id.Name.size()));
    for (size_t i = 0; i < id.Name.size(); i++) Store16(s, at + 2 + 2 * i, id.Name[i]);
    return 0x80000000u | static_cast<uint32_t>(at);
  };
  auto namedCount = [](const std::vector<ResourceId>& ids) {
    size_t n = 0;
    for (const ResourceId& id : ids) n += !id.Name.empty();
    return n;
  };

  // Three cursors for the next name directory, language directory and data entry slot. They
  // advance in the same order in which the sizes were summed.
  size_t nameDir = 16 + 8 * types.size(), languageDir = nameDirsEnd, entry = dataEntries;
  std::vector<ResourceId> ids;
  for (const Range& t : types) ids.push_back(all[t.First].Type);
  // Because named ids sort first, named entries precede numbered ones, which is the order the two
  // counts describe.
  putDirectory(0, namedCount(ids), ids.size() - namedCount(ids));
  for (size_t t = 0; t < types.size(); t++) {
    Store32(s, 16 + 8 * t, nameField(all[types[t].First].Type));
    Store32(s, 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(nameDir));
    ids.clear();
    for (const Range& n : namesOf[t]) ids.push_back(all[n.First].Name);
    putDirectory(nameDir, namedCount(ids), ids.size() - namedCount(ids));
    for (size_t k = 0; k < namesOf[t].size(); k++) {
      const Range& n = namesOf[t][k];
      Store32(s, nameDir + 16 + 8 * k, nameField(all[n.First].Name));
      Store32(s, nameDir + 16 + 8 * k + 4, 0x80000000u | static_cast<uint32_t>(languageDir));
      // Language directories hold only numbered entries.
      putDirectory(languageDir, 0, n.End - n.First);
      for (size_t i = n.First; i < n.End; i++) {
        size_t e = languageDir + 16 + 8 * (i - n.First);
        Store32(s, e, all[i].Language);
        // Points to the data entry without the top bit set, which TreeReader takes as a leaf.
        Store32(s, e + 4, static_cast<uint32_t>(entry + 16 * (i - n.First)));
      }
      languageDir += 16 + 8 * (n.End - n.First);
      entry += 16 * (n.End - n.First);
    }
    nameDir += 16 + 8 * namesOf[t].size();
  }
  for (size_t i = 0; i < all.size(); i++) {
    // Each resource's data starts on an 8-byte boundary. Its data entry gets the absolute rva,
    // because `rva` is where the section's first byte loads.
    s.resize(AlignUp(s.size(), 8));
    const size_t e = dataEntries + 16 * i;
    Store32(s, e, rva + static_cast<uint32_t>(s.size()));
    Store32(s, e + 4, static_cast<uint32_t>(all[i].Data.size()));
    Store32(s, e + 8, all[i].CodePage);
    s.insert(s.end(), all[i].Data.begin(), all[i].Data.end());
  }
  return s;
}
}  // namespace

bool operator==(const ResourceId& a, const ResourceId& b) { return a.Number == b.Number && a.Name == b.Name; }

bool ReadPeResources(const std::vector<uint8_t>& image, std::vector<PeResource>& resources, std::string& error) {
  resources.clear();
  PeLayout pe;
  if (!pe.Read(image, error)) return false;
  uint32_t size;
  uint32_t rva = pe.Directory(image, kResourceDirectory, size);
  // An image with no resource directory is not an error; the list stays empty.
  if (!rva) return true;
  size_t base;
  // The whole directory must lie within one section's raw data; base becomes the file offset that
  // TreeReader measures from.
  if (!pe.FileOffset(rva, size, base)) {
    error = "the stub's resource directory lies outside its file";
    return false;
  }
  return TreeReader(image, pe, base, size).Read(resources, error);
}

bool WritePeResources(std::vector<uint8_t>& image, const std::vector<PeResource>& resources, std::string& error) {
  PeLayout pe;
  if (!pe.Read(image, error)) return false;
  uint32_t oldSize, ignored;
  const uint32_t rva = pe.Directory(image, kResourceDirectory, oldSize);
  const int index = rva ? pe.SectionOf(rva) : -1;
  // The resource directory must start exactly at a section's start, so that section can be
  // replaced whole.
  if (index < 0 || pe.Sections[index].VirtualAddress != rva) {
    error = "the stub has no resource section of its own";
    return false;
  }
  // A stub that has a certificate table is refused; the error message asks for the unsigned stub.
  if (pe.Directory(image, kSecurityDirectory, ignored)) {
    error = "the stub is signed: give the unsigned stub (the installer is signed after it is built, with -sign)";
    return false;
  }
  const Section old = pe.Sections[index];
  // The section is replaced in the file: it must have bytes there, behind
  // the headers that are rewritten.
  if (old.RawSize == 0 || old.RawOffset < pe.Sections.back().Header + 40) {
    error = "the stub's resource section has no place of its own in the file";
    return false;
  }
  // What follows the section moves by whole alignment units; that is safe
  // only for data nothing reaches at run time by its address.
  for (size_t i = 0; i < pe.Sections.size(); i++) {
    const Section& s = pe.Sections[i];
    if (static_cast<int>(i) == index) continue;
    // Later sections move by virtualShift, so only discardable ones may follow in memory. Sections
    // whose file bytes overlap the old section are refused.
    if (s.VirtualAddress > old.VirtualAddress && !(s.Characteristics & kDiscardable)) {
      error = "the stub's resource section is followed by sections that cannot move";
      return false;
    }
    if (s.RawSize && s.RawOffset < uint64_t(old.RawOffset) + old.RawSize && s.RawOffset + s.RawSize > old.RawOffset) {
      error = "the stub's sections overlap";
      return false;
    }
  }
  for (size_t d = 0; d < pe.DirectoryCount; d++) {
    uint32_t size, at = pe.Directory(image, d, size);
    if (!at || d == kResourceDirectory) continue;
    // Base relocations may follow the resource section, because their directory entry is shifted
    // below, but they may not sit inside it. Any other table at or after the section's address is
    // refused.
    if (d == kRelocationDirectory ? pe.SectionOf(at) == index : at >= old.VirtualAddress) {
      error = "the stub has tables behind its resources that cannot move";
      return false;
    }
  }

  std::vector<uint8_t> section = BuildSection(resources, rva);
  // E.g. a 0x1234-byte section with file alignment 0x200 takes 0x1400 raw bytes. Starting at
  // 0x5000 with section alignment 0x1000, it ends at 0x7000 in memory.
  const uint64_t newRaw = AlignUp(section.size(), pe.FileAlignment);
  const uint64_t oldVirtualEnd = AlignUp(old.VirtualAddress + uint64_t(old.Extent()), pe.SectionAlignment);
  const uint64_t newVirtualEnd = AlignUp(old.VirtualAddress + uint64_t(section.size()), pe.SectionAlignment);
  if (newRaw > 0x40000000 || newVirtualEnd > 0x80000000u) {
    error = "the resources would not fit into a program";
    return false;
  }
  // Both shifts are negative when the new resources are smaller. They apply to whatever lies after
  // the old section, in the file and in memory.
  const int64_t rawShift = static_cast<int64_t>(newRaw) - old.RawSize;
  const int64_t virtualShift = static_cast<int64_t>(newVirtualEnd) - static_cast<int64_t>(oldVirtualEnd);
  const size_t oldRawEnd = size_t(old.RawOffset) + old.RawSize;

  // Copies everything before the section, then the new section zero-padded to newRaw, then the
  // rest of the file.
  std::vector<uint8_t> out(image.begin(), image.begin() + old.RawOffset);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(old.RawOffset + newRaw);
  out.insert(out.end(), image.begin() + oldRawEnd, image.end());

  // The section's own entry gets VirtualSize at +8 and SizeOfRawData at +16; its address and file
  // offset stay the same.
  Store32(out, old.Header + 8, static_cast<uint32_t>(section.size()));
  Store32(out, old.Header + 16, static_cast<uint32_t>(newRaw));
  uint64_t imageEnd = 0;
  // Other entries are rewritten at +12 (VirtualAddress) and +20 (PointerToRawData). imageEnd
  // tracks the highest end, which feeds SizeOfImage.
  for (size_t i = 0; i < pe.Sections.size(); i++) {
    Section s = pe.Sections[i];
    if (static_cast<int>(i) == index) {
      s.VirtualSize = static_cast<uint32_t>(section.size());
      s.RawSize = static_cast<uint32_t>(newRaw);
    } else {
      if (s.VirtualAddress > old.VirtualAddress) s.VirtualAddress = static_cast<uint32_t>(s.VirtualAddress + virtualShift);
      if (s.RawSize && s.RawOffset >= oldRawEnd) s.RawOffset = static_cast<uint32_t>(s.RawOffset + rawShift);
      Store32(out, s.Header + 12, s.VirtualAddress);
      Store32(out, s.Header + 20, s.RawOffset);
    }
    imageEnd = std::max<uint64_t>(imageEnd, s.VirtualAddress + uint64_t(std::max(s.VirtualSize, s.RawSize)));
  }
  Store32(out, pe.Optional + 56, static_cast<uint32_t>(AlignUp(imageEnd, pe.SectionAlignment)));  // SizeOfImage
  Store32(out, pe.Directories + kResourceDirectory * 8 + 4, static_cast<uint32_t>(section.size()));
  uint32_t relocationSize;
  // The relocation directory moves with the sections that follow the resource section.
  uint32_t relocation = pe.Directory(image, kRelocationDirectory, relocationSize);
  if (relocation > old.VirtualAddress)
    Store32(out, pe.Directories + kRelocationDirectory * 8, static_cast<uint32_t>(relocation + virtualShift));
  // A symbol table (a build that was not stripped) is found by its file offset.
  const size_t fileHeader = pe.Optional - 20;
  uint32_t symbols = Load32(out, fileHeader + 8);
  // The symbol table offset at file header +8 shifts only when it lies past the old section's
  // bytes.
  if (symbols >= oldRawEnd) Store32(out, fileHeader + 8, static_cast<uint32_t>(symbols + rawShift));

  // Recomputed over the final bytes with the field itself skipped; PeChecksumOffset rereads the
  // headers of `out`.
  size_t checksum;
  PeChecksumOffset(out, checksum);
  Store32(out, checksum, PeChecksum(out, checksum));
  // Only at this point does the caller's image change.
  image.swap(out);
  return true;
}

bool PeChecksumOffset(const std::vector<uint8_t>& image, size_t& offset) {
  PeLayout pe;
  std::string error;
  if (!pe.Read(image, error)) return false;
  // CheckSum sits 64 bytes into the optional header in both the 32- and 64-bit forms.
  offset = pe.Optional + 64;
  return true;
}

uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t checksumOffset) {
  PeChecksumBuilder builder(checksumOffset);
  builder.Add(image.data(), image.size());
  return builder.Finish();
}

// A ones' complement sum of little-endian 16-bit words, the field itself
// left out, plus the file's length.
void PeChecksumBuilder::Add(const uint8_t* data, size_t size) {
  // position_ runs across calls, so a word may be split between two Add calls. An even byte adds
  // the low half and the following odd byte the high half. Folding after each odd byte keeps sum_
  // small.
  for (size_t i = 0; i < size; i++, position_++) {
    if (position_ >= skip_ && position_ < skip_ + 4) continue;
    sum_ += position_ & 1 ? static_cast<uint32_t>(data[i]) << 8 : data[i];
    if (position_ & 1) sum_ = (sum_ & 0xffff) + (sum_ >> 16);
  }
}

uint32_t PeChecksumBuilder::Finish() {
  uint64_t sum = sum_;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  // The last fold brings the sum to 16 bits, e.g. 0x1ABCD becomes 0xABCE. Then the file length is
  // added; position_ counts every byte, the skipped field included.
  return static_cast<uint32_t>(sum + position_);
}
