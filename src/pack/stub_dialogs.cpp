/*
 * Lists the named dialog resources of a PE image and the texts each shows. Image::Open reads the
 * headers, the resource directory's address and the section table, and Offset maps image addresses
 * to file offsets. ResourceWalker goes from the root directory to the dialog type, through its
 * named entries, and down each one's first language to the data. ReadDialogTemplate then parses
 * that data for the title and control texts. Every read goes through Bytes, which returns false
 * instead of reading past the end.
 */
#include "pack/stub_dialogs.h"

#include <algorithm>

namespace {
constexpr uint32_t kDialogType = 5;  // RT_DIALOG
constexpr uint32_t kDsSetFont = 0x40;
// Bounds FirstData's descent, so directory entries that point back up cannot recurse without end.
constexpr int kMaxDepth = 3;         // type, name, language

// Little-endian reads that fail instead of running off the image.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& data) : data_(data) {}
  bool U16(size_t at, uint32_t& v) const {
    // Comparing against size - at keeps at + 2 from wrapping for offsets near the maximum.
    if (at > data_.size() || data_.size() - at < 2) return false;
    v = static_cast<uint32_t>(data_[at] | data_[at + 1] << 8);
    return true;
  }
  bool U32(size_t at, uint32_t& v) const {
    uint32_t lo, hi;
    if (!U16(at, lo) || !U16(at + 2, hi)) return false;
    v = lo | hi << 16;
    return true;
  }

 private:
  const std::vector<uint8_t>& data_;
};

struct Section {
  uint32_t Address, Size, FileOffset, FileSize;
};

class Image {
 public:
  explicit Image(const std::vector<uint8_t>& data) : data_(data), bytes_(data) {}

  bool Open(std::string& error) {
    uint32_t peOffset, signature, sections, optionalSize, magic;
    // The 4-byte value at 0x3C locates the PE signature; the section count, optional header size
    // and optional header magic follow it.
    if (data_.size() < 64 || data_[0] != 'M' || data_[1] != 'Z' || !bytes_.U32(0x3C, peOffset) ||
        !bytes_.U32(peOffset, signature) || signature != 0x4550 || !bytes_.U16(peOffset + 6, sections) ||
        !bytes_.U16(peOffset + 20, optionalSize) || !bytes_.U16(peOffset + 24, magic)) {
      error = "not a Windows program";
      return false;
    }
    const size_t optional = peOffset + 24;
    // Data directories start 112 bytes into the 64-bit optional header and 96 bytes into the
    // 32-bit one; the word just before them is their count.
    const size_t directories = optional + (magic == 0x20B ? 112 : 96);
    uint32_t count = 0;
    if ((magic != 0x10B && magic != 0x20B) || !bytes_.U32(directories - 4, count)) {
      error = "not a Windows program";
      return false;
    }
    resourceRva_ = 0;
    // The resource directory is entry 2, at directories + 16 (8 bytes per entry). With too few
    // entries or an unreadable one, the image is treated as having no resources.
    if (count > 2 && !bytes_.U32(directories + 16, resourceRva_)) resourceRva_ = 0;
    // The section table follows the optional header at its stated size, 40 bytes per section:
    // virtual size at 8, address at 12, raw size at 16 and raw offset at 20.
    size_t table = optional + optionalSize;
    for (uint32_t i = 0; i < sections; i++) {
      Section s;
      size_t at = table + 40 * i;
      if (!bytes_.U32(at + 8, s.Size) || !bytes_.U32(at + 12, s.Address) || !bytes_.U32(at + 16, s.FileSize) ||
          !bytes_.U32(at + 20, s.FileOffset)) {
        error = "damaged program header";
        return false;
      }
      sections_.push_back(s);
    }
    return true;
  }

  // The file offset of an address of the loaded image, or false.
  bool Offset(uint32_t rva, size_t& offset) const {
    for (const Section& s : sections_) {
      uint32_t size = std::max(s.Size, s.FileSize);
      // Only addresses inside a section's raw data map to the file.
      if (rva >= s.Address && rva - s.Address < size && rva - s.Address < s.FileSize) {
        offset = static_cast<size_t>(s.FileOffset) + (rva - s.Address);
        return offset < data_.size();
      }
    }
    return false;
  }

  uint32_t ResourceRva() const { return resourceRva_; }
  const Bytes& Read() const { return bytes_; }
  size_t Size() const { return data_.size(); }

 private:
  const std::vector<uint8_t>& data_;
  Bytes bytes_;
  std::vector<Section> sections_;
  uint32_t resourceRva_ = 0;
};

// A zero-terminated UTF-16 string at `at`; false when it runs off the image.
bool ReadString(const Bytes& b, size_t& at, std::u16string& s) {
  s.clear();
  for (uint32_t c;;) {
    if (!b.U16(at, c)) return false;
    at += 2;
    if (c == 0) return true;
    s += static_cast<char16_t>(c);
  }
}

// A string or a number (0xFFFF and the number); `s` is empty for a number
// or nothing.
bool ReadStringOrNumber(const Bytes& b, size_t& at, std::u16string& s) {
  uint32_t first;
  if (!b.U16(at, first)) return false;
  s.clear();
  // 0 is a 2-byte field with no string; 0xFFFF is followed by a 16-bit number, 4 bytes in all.
  if (first == 0) {
    at += 2;
    return true;
  }
  if (first == 0xFFFF) {
    at += 4;
    return true;
  }
  return ReadString(b, at, s);
}

void AddText(StubDialog& dialog, const std::u16string& text) {
  if (!text.empty() && std::find(dialog.Texts.begin(), dialog.Texts.end(), text) == dialog.Texts.end())
    dialog.Texts.push_back(text);
}

// Both template forms: the extended one (version 1, signature 0xFFFF) and
// the classic one.
bool ReadDialogTemplate(const Bytes& b, size_t start, StubDialog& dialog) {
  uint32_t version, signature, style, items;
  if (!b.U16(start, version) || !b.U16(start + 2, signature)) return false;
  const bool extended = version == 1 && signature == 0xFFFF;
  size_t at;
  if (extended) {
    // The extended header has style at 12, item count at 16 and ends at 26; the classic one has
    // style at 0, count at 8 and ends at 18.
    if (!b.U32(start + 12, style) || !b.U16(start + 16, items)) return false;
    at = start + 26;
  } else {
    if (!b.U32(start, style) || !b.U16(start + 8, items)) return false;
    at = start + 18;
  }
  std::u16string text;
  // Reads menu, class, then title; only the title is kept.
  if (!ReadStringOrNumber(b, at, text) || !ReadStringOrNumber(b, at, text) || !ReadString(b, at, text)) return false;
  AddText(dialog, text);
  if (style & kDsSetFont) at += extended ? 6 : 2;  // point size (and weight, italic, character set)
  if ((style & kDsSetFont) && !ReadString(b, at, text)) return false;
  for (uint32_t i = 0; i < items; i++) {
    // Each item starts on a 4-byte boundary counted from the template start: 37 bytes in rounds up
    // to 40.
    at = start + ((at - start + 3) & ~size_t(3));
    // Skips the item's fixed part (styles, position, size and id) to reach its class and text.
    at += extended ? 24 : 18;
    uint32_t extra;
    if (!ReadStringOrNumber(b, at, text) || !ReadStringOrNumber(b, at, text) || !b.U16(at, extra)) return false;
    AddText(dialog, text);
    // The extended form counts the bytes after the count; the classic one
    // counts its count word too.
    at += extended ? 2 + extra : (extra ? extra : 2);
  }
  return true;
}

class ResourceWalker {
 public:
  ResourceWalker(const Image& image, size_t base) : image_(image), b_(image.Read()), base_(base) {}

  bool Dialogs(std::vector<StubDialog>& dialogs) {
    uint32_t types, named, numbered;
    if (!Header(base_, named, numbered)) return false;
    types = named + numbered;
    for (uint32_t i = 0; i < types; i++) {
      uint32_t name, target;
      if (!Entry(base_, i, name, target)) return false;
      // Only a numbered type entry equal to the dialog type counts, and the first one found ends
      // the search.
      if ((name & 0x80000000u) || name != kDialogType) continue;
      // The dialog type's target must be a subdirectory (high bit set).
      if (!(target & 0x80000000u)) return false;
      return Names(base_ + (target & 0x7FFFFFFFu), dialogs);
    }
    return true;
  }

 private:
  bool Header(size_t at, uint32_t& named, uint32_t& numbered) const {
    return b_.U16(at + 12, named) && b_.U16(at + 14, numbered);
  }
  bool Entry(size_t directory, uint32_t index, uint32_t& name, uint32_t& target) const {
    size_t at = directory + 16 + 8 * static_cast<size_t>(index);
    return b_.U32(at, name) && b_.U32(at + 4, target);
  }

  bool Names(size_t directory, std::vector<StubDialog>& dialogs) {
    uint32_t named, numbered;
    if (!Header(directory, named, numbered)) return false;
    // Named entries come first in a directory, so looping over `named` skips numbered dialogs.
    for (uint32_t i = 0; i < named; i++) {
      uint32_t name, target;
      if (!Entry(directory, i, name, target) || !(name & 0x80000000u)) return false;
      StubDialog dialog;
      uint32_t length;
      // The name is a length-prefixed UTF-16 string at an offset from the resource base;
      // characters above 0x7F become '?'.
      size_t at = base_ + (name & 0x7FFFFFFFu);
      if (!b_.U16(at, length)) return false;
      for (uint32_t k = 0; k < length; k++) {
        uint32_t c;
        if (!b_.U16(at + 2 + 2 * k, c)) return false;
        dialog.Name += c < 0x80 ? static_cast<char>(c) : '?';
      }
      size_t data;
      // Only the first language of each dialog is read.
      if (!FirstData(target, data, 1) || !ReadDialogTemplate(b_, data, dialog)) return false;
      dialogs.push_back(dialog);
    }
    return true;
  }

  // Follows the first entry down to a data entry; the file offset of its data.
  bool FirstData(uint32_t target, size_t& offset, int depth) {
    if (depth > kMaxDepth) return false;
    if (target & 0x80000000u) {
      size_t directory = base_ + (target & 0x7FFFFFFFu);
      uint32_t named, numbered, name, next;
      if (!Header(directory, named, numbered) || named + numbered == 0 || !Entry(directory, 0, name, next)) return false;
      return FirstData(next, offset, depth + 1);
    }
    uint32_t rva;
    // A data entry starts with the data's address in the loaded image, which Offset turns into a
    // file position.
    return b_.U32(base_ + target, rva) && image_.Offset(rva, offset);
  }

  const Image& image_;
  const Bytes& b_;
  size_t base_;
};
}  // namespace

bool ReadStubDialogs(const std::vector<uint8_t>& data, std::vector<StubDialog>& dialogs, std::string& error) {
  dialogs.clear();
  Image image(data);
  if (!image.Open(error)) return false;
  size_t base;
  // A program without resources, or whose resource address lies in no section's raw data, has no
  // dialogs; this is not an error.
  if (image.ResourceRva() == 0 || !image.Offset(image.ResourceRva(), base)) return true;
  ResourceWalker walker(image, base);
  if (!walker.Dialogs(dialogs)) {
    // No partial list is returned on failure.
    dialogs.clear();
    error = "damaged dialog resources";
    return false;
  }
  return true;
}
