/*
 * Builds in memory a 32-bit Windows program image whose only section, ".rsrc", holds a resource
 * tree of dialog templates. Dialog() encodes each template straight away and queues it under its
 * name. Build() writes the tree in a fixed order: root, names directory, language directories,
 * data entries, name strings and templates. It leaves zeroed slots for offsets that are not known
 * yet and fills them in once every position is fixed. It then puts the headers in the first 0x200
 * bytes, with the section's raw data at file offset 0x200 mapped at RVA kRva.
 */
#pragma once
// Test support: a Windows program image built in memory, for the code that
// reads a stub's resources.
#include <cstdint>
#include <string>
#include <vector>

namespace {
// A Windows program image with nothing but dialog resources, as a linker
// would lay it out: one ".rsrc" section holding the resource tree.
class StubBuilder {
 public:
  struct Control {
    std::u16string text;  // empty with `ordinal` set: a numbered text (an icon)
    bool ordinal = false;
  };
  void Dialog(const std::string& name, const std::u16string& title, const std::vector<Control>& controls,
              bool extended) {
    dialogs_.push_back({name, Template(title, controls, extended)});
  }

  std::vector<uint8_t> Build() const {
    // The tree: root (type 5) -> names -> one language -> data entries.
    std::vector<uint8_t> r;
    const size_t names = dialogs_.size();
    // A directory is 16 bytes: 12 zero bytes, then the counts of named and numbered entries that
    // follow it.
    auto dir = [&](uint16_t named, uint16_t numbered) {
      Put(r, 0, 12);
      U16(r, named);
      U16(r, numbered);
    };
    dir(0, 1);
    U32(r, 5);
    // The high bit marks a subdirectory; 24 is the 16-byte root header plus its one 8-byte entry.
    U32(r, 0x80000000u | 24);  // the names directory follows
    dir(static_cast<uint16_t>(names), 0);
    const size_t entries = r.size();
    // One 8-byte entry per dialog name, filled in by the last loop.
    Put(r, 0, 8 * names);
    std::vector<size_t> langDirs, dataEntries, strings, templates;
    for (size_t i = 0; i < names; i++) {
      langDirs.push_back(r.size());
      dir(0, 1);
      // Language 1033; its data-entry offset sits at langDirs[i] + 20, which is 16 header bytes
      // plus the 4-byte ID.
      U32(r, 1033);
      U32(r, 0);  // patched below
    }
    for (size_t i = 0; i < names; i++) {
      dataEntries.push_back(r.size());
      // Each data entry has 16 bytes: RVA, size and two zero fields.
      Put(r, 0, 16);
    }
    for (const auto& d : dialogs_) {
      strings.push_back(r.size());
      U16(r, static_cast<uint16_t>(d.name.size()));
      // Names are length-prefixed 16-bit strings made by widening each byte, so only ASCII names
      // come out right.
      for (char c : d.name) U16(r, static_cast<uint8_t>(c));
    }
    for (const auto& d : dialogs_) {
      while (r.size() % 4) r.push_back(0);
      templates.push_back(r.size());
      r.insert(r.end(), d.data.begin(), d.data.end());
    }
    for (size_t i = 0; i < names; i++) {
      // A set high bit in the name field marks a string name, and in the offset field a
      // subdirectory.
      Set32(r, entries + 8 * i, 0x80000000u | static_cast<uint32_t>(strings[i]));
      Set32(r, entries + 8 * i + 4, 0x80000000u | static_cast<uint32_t>(langDirs[i]));
      Set32(r, langDirs[i] + 20, static_cast<uint32_t>(dataEntries[i]));
      // An RVA is kRva plus the offset in r, because the section's data begins with r.
      Set32(r, dataEntries[i], kRva + static_cast<uint32_t>(templates[i]));
      Set32(r, dataEntries[i] + 4, static_cast<uint32_t>(dialogs_[i].data.size()));
    }

    std::vector<uint8_t> image(0x200 + r.size(), 0);
    std::copy(r.begin(), r.end(), image.begin() + 0x200);
    image[0] = 'M';
    image[1] = 'Z';
    // The offset at 0x3C points to the "PE\0\0" signature at 0x40; the file header follows at 0x44
    // and the optional header at 0x58.
    Set32(image, 0x3C, 0x40);
    Set32(image, 0x40, 0x4550);
    Set16(image, 0x46, 1);         // one section
    Set16(image, 0x54, 224);       // optional header size
    Set16(image, 0x58, 0x10B);     // 32-bit program
    // Sixteen data directories of 8 bytes begin at optional-header offset 96; the resource
    // directory is entry 2, at +16.
    Set32(image, 0x58 + 92, 16);   // data directories
    Set32(image, 0x58 + 96 + 16, kRva);
    Set32(image, 0x58 + 96 + 20, static_cast<uint32_t>(r.size()));
    // The section header follows the 224-byte optional header; its virtual size, address, raw size
    // and raw offset come next.
    const size_t section = 0x58 + 224;
    memcpy(&image[section], ".rsrc", 5);
    Set32(image, section + 8, static_cast<uint32_t>(r.size()));
    Set32(image, section + 12, kRva);
    Set32(image, section + 16, static_cast<uint32_t>(r.size()));
    Set32(image, section + 20, 0x200);
    return image;
  }

 private:
  static constexpr uint32_t kRva = 0x3000;
  struct Entry {
    std::string name;
    std::vector<uint8_t> data;
  };
  static void Put(std::vector<uint8_t>& v, uint8_t b, size_t n) { v.insert(v.end(), n, b); }
  static void U16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }
  static void U32(std::vector<uint8_t>& v, uint32_t x) {
    U16(v, static_cast<uint16_t>(x));
    U16(v, static_cast<uint16_t>(x >> 16));
  }
  static void Set16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
  }
  static void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    Set16(v, at, static_cast<uint16_t>(x));
    Set16(v, at + 2, static_cast<uint16_t>(x >> 16));
  }
  static void Str(std::vector<uint8_t>& v, const std::u16string& s) {
    for (char16_t c : s) U16(v, c);
    U16(v, 0);
  }
  static std::vector<uint8_t> Template(const std::u16string& title, const std::vector<Control>& controls,
                                       bool extended) {
    std::vector<uint8_t> t;
    const uint32_t style = 0x80C800C0u;  // popup, caption, system menu, DS_SETFONT | DS_MODALFRAME
    if (extended) {
      // The extended header has version 1 and signature 0xFFFF, then help ID, extended style and
      // style; the plain one has style, then extended style.
      U16(t, 1);
      U16(t, 0xFFFF);
      U32(t, 0);
      U32(t, 0);
      U32(t, style);
    } else {
      U32(t, style);
      U32(t, 0);
    }
    // Item count, then x, y, width and height, all zero.
    U16(t, static_cast<uint16_t>(controls.size()));
    Put(t, 0, 8);
    U16(t, 0);  // menu
    U16(t, 0);  // class
    Str(t, title);
    // An 8-point font, required by DS_SETFONT; the extended form also writes weight 400, italic 0
    // and charset 1.
    U16(t, 8);
    if (extended) {
      U16(t, 400);
      t.push_back(0);
      t.push_back(1);
    }
    Str(t, u"MS Shell Dlg");
    uint16_t id = 100;
    for (const Control& c : controls) {
      while (t.size() % 4) t.push_back(0);
      if (extended) U32(t, 0);
      U32(t, 0x50000000u);
      U32(t, 0);
      Put(t, 0, 8);
      // Control IDs run from 100, 32 bits wide in the extended form and 16 bits in the plain one.
      if (extended)
        U32(t, id++);
      else
        U16(t, id++);
      // 0xFFFF followed by 0x0080 names the predefined button class by ordinal.
      U16(t, 0xFFFF);
      U16(t, 0x0080);  // a button
      if (c.ordinal) {
        U16(t, 0xFFFF);
        U16(t, 101);
      } else {
        Str(t, c.text);
      }
      if (extended) {
        // The plain form writes a zero creation-data size instead.
        U16(t, 2);  // two bytes of creation data
        U16(t, 0xABCD);
      } else {
        U16(t, 0);
      }
    }
    return t;
  }
  std::vector<Entry> dialogs_;
};
}  // namespace
