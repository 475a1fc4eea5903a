/*
 * Tests the PE resource reader and writer on a small program built byte by byte, and the icon and
 * bitmap parsers used to brand stubs. The round trip writes six resources, reads them back, and
 * checks how the resource section and the sections after it moved. Damaged headers and hostile
 * resource trees must fail. A refused write must also set an error and leave the program
 * unchanged. A last test, run only when QEL_STUBS lists files, replaces the icon and picture in
 * real stubs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/pe_resources.h"
#include "pack/stub_branding.h"

namespace {
// Reads little-endian. The top byte is widened to uint32_t before the shift, because an
// int-promoted byte of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}
void Set16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Set16(v, at, x & 0xffff);
  Set16(v, at + 2, x >> 16);
}

// A program as a linker lays one out: code, resources, relocations, with the
// usual alignments (0x200 in the file, 0x1000 in memory).
constexpr size_t kOptional = 0x58, kDirectories = kOptional + 96, kTable = kOptional + 224;
// kOptional is 0x58: the signature sits at 0x40, then 4 bytes, then the 20-byte file header. The
// data directories start 96 bytes into the PE32 optional header, and the section table starts 224
// bytes in, matching the optional size written at 0x54. Each section entry is 40 bytes; the fields
// used are 8 virtual size, 12 virtual address, 16 raw size, 20 raw offset and 36 flags.
size_t SectionField(int i, size_t field) { return kTable + 40 * i + field; }

std::vector<uint8_t> HandMadeProgram() {
  // 0x800 bytes: headers below 0x200, then .text, .rsrc and .reloc, each 0x200 long in the file at
  // 0x200, 0x400 and 0x600. They are mapped at 0x1000, 0x2000 and 0x3000, each with a virtual size
  // of 0x100.
  std::vector<uint8_t> p(0x800, 0);
  p[0] = 'M';
  p[1] = 'Z';
  Set32(p, 0x3C, 0x40);
  Set32(p, 0x40, 0x4550);
  // 0x46 is the section count and 0x54 the optional header size.
  Set16(p, 0x46, 3);
  Set16(p, 0x54, 224);
  // 0x10B marks PE32. The alignments are 0x1000 in memory and 0x200 in the file, SizeOfImage
  // covers the header page and three section pages, and 16 data directories are declared.
  Set16(p, kOptional, 0x10B);
  Set32(p, kOptional + 32, 0x1000);
  Set32(p, kOptional + 36, 0x200);
  Set32(p, kOptional + 56, 0x4000);  // SizeOfImage
  Set32(p, kOptional + 92, 16);
  // Directory entries are 8 bytes each, so +16 is entry 2, the resources, and +40 is entry 5, the
  // base relocations.
  Set32(p, kDirectories + 16, 0x2000);  // resources
  Set32(p, kDirectories + 20, 16);
  Set32(p, kDirectories + 40, 0x3000);  // relocations
  Set32(p, kDirectories + 44, 8);
  const char* names[] = {".text", ".rsrc", ".reloc"};
  // The flags mean code, initialized data, and initialized data with the discardable bit
  // 0x02000000. One damage case below clears that bit on .reloc.
  const uint32_t flags[] = {0x60000020, 0x40000040, 0x42000040};
  for (int i = 0; i < 3; i++) {
    memcpy(&p[SectionField(i, 0)], names[i], strlen(names[i]));
    Set32(p, SectionField(i, 8), 0x100);
    Set32(p, SectionField(i, 12), 0x1000 * (i + 1));
    Set32(p, SectionField(i, 16), 0x200);
    Set32(p, SectionField(i, 20), 0x200 * (i + 1));
    Set32(p, SectionField(i, 36), flags[i]);
  }
  memset(&p[0x200], 0xC3, 0x100);         // code
  // A relocation block with page 0x1000 and size 8, so a header only. The round trip finds 0x1000
  // at the block's new file offset, which shows the bytes moved unchanged.
  Set32(p, 0x600, 0x1000);                // a relocation block
  Set32(p, 0x604, 8);
  // An overlay byte past every section's raw data.
  p.push_back('!');                       // bytes after the last section stay behind it
  return p;
}

PeResource Resource(uint32_t type, const std::u16string& name, uint32_t number, uint16_t language, size_t size,
                    uint8_t fill) {
  PeResource r;
  r.Type.Number = type;
  r.Name.Name = name;
  // A named resource gets number 0; only an empty name keeps the given number.
  r.Name.Number = name.empty() ? number : 0;
  r.Language = language;
  // Filling each resource with a distinct byte lets the read-back match each one by its content.
  r.Data.assign(size, fill);
  return r;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A path that cannot be opened yields an empty vector, which the stub test skips.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// An icon file with one 32 x 32 image of `bits` per pixel (a DIB with its mask).
std::vector<uint8_t> IconFile(uint32_t bits = 4, int width = 32) {
  // The colour table holds 4 bytes per entry, with 2^bits entries up to 8 bits, and rows are
  // padded to 4 bytes. For 4 bits at width 32 that gives 64 palette bytes, an XOR row of 16 bytes
  // and an AND row of 4, so the image is 40 + 64 + 32 * 20 = 744 bytes.
  const size_t palette = bits <= 8 ? (4u << bits) : 0;
  const size_t xorRow = (width * bits + 31) / 32 * 4, andRow = (width + 31) / 32 * 4;
  const size_t image = 40 + palette + width * (xorRow + andRow);
  // A 6-byte directory header, one 16-byte entry, then the image.
  std::vector<uint8_t> f(6 + 16 + image, 0);
  Set16(f, 2, 1);
  Set16(f, 4, 1);
  // Width and height are single bytes, so a width of 256 is stored as 0.
  f[6] = f[7] = static_cast<uint8_t>(width);
  Set16(f, 10, 1);
  Set16(f, 12, bits);
  Set32(f, 14, static_cast<uint32_t>(image));
  // The image starts at 22, right after the entry. Its BITMAPINFOHEADER gives twice the width as
  // the height, because the colour rows and the AND mask rows are stacked.
  Set32(f, 18, 22);
  Set32(f, 22, 40);
  Set32(f, 26, width);
  Set32(f, 30, 2 * width);
  Set16(f, 34, 1);
  Set16(f, 36, bits);
  return f;
}

// A bitmap file: `bits` per pixel, uncompressed, with a full colour table.
std::vector<uint8_t> BitmapFile(int width, int height, uint32_t bits = 8) {
  const size_t palette = bits <= 8 ? (4u << bits) : 0;
  // A negative height marks a top-down bitmap, so the row count uses its magnitude; rows are
  // padded to 4 bytes.
  const size_t pixels = (width * bits + 31) / 32 * 4 * (height < 0 ? -height : height);
  // Every byte starts as 0x5A, so header fields left unset, the colour table and the pixels all
  // hold 0x5A.
  std::vector<uint8_t> f(14 + 40 + palette + pixels, 0x5A);
  f[0] = 'B';
  f[1] = 'M';
  Set32(f, 2, static_cast<uint32_t>(f.size()));
  Set32(f, 10, static_cast<uint32_t>(14 + 40 + palette));
  Set32(f, 14, 40);
  Set32(f, 18, width);
  Set32(f, 22, height);
  Set16(f, 26, 1);
  Set16(f, 28, bits);
  // Compression 0 means uncompressed, and a colour count of 0 means the full table.
  Set32(f, 30, 0);
  Set32(f, 46, 0);
  return f;
}
}  // namespace

TEST(PeResources, WrittenTreeReadsBackAndTheLayoutFollows) {
  std::vector<uint8_t> program = HandMadeProgram();
  // Resource types here are manifest, dialog, bitmap and icon. The list has two names, two
  // languages of bitmap 101, a 9000-byte bitmap that cannot fit the section's 0x1000-byte page,
  // and an empty icon resource.
  std::vector<PeResource> in = {
      Resource(24, u"", 1, 1033, 300, 'm'),         Resource(5, u"STARTDLG", 0, 1033, 40, 'd'),
      Resource(5, u"LICENSEDLG", 0, 1033, 50, 'l'), Resource(2, u"", 101, 0, 9000, 'b'),
      Resource(2, u"", 101, 1031, 7, 'g'),          Resource(3, u"", 1, 0, 0, 0),
  };
  std::string error;
  // The write rewrites the program in place and moves what follows the resources.
  ASSERT_TRUE(WritePeResources(program, in, error)) << error;
  std::vector<PeResource> out;
  ASSERT_TRUE(ReadPeResources(program, out, error)) << error;
  ASSERT_EQ(out.size(), in.size());
  // Matched as a set, since the read order differs from the write order.
  for (const PeResource& r : in) {
    bool found = false;
    for (const PeResource& o : out)
      found = found || (o.Type == r.Type && o.Name == r.Name && o.Language == r.Language && o.Data == r.Data);
    EXPECT_TRUE(found) << r.Type.Number << "/" << r.Name.Number;
  }
  // Names come before numbers and each half is in order: the loader halves.
  EXPECT_EQ(out[0].Type.Number, 2u);
  EXPECT_EQ(out.back().Type.Number, 24u);
  EXPECT_EQ(out[3].Name.Name, u"LICENSEDLG");

  // The section grew past 0x1000: the relocations moved one page and their
  // bytes one file unit per 0x200 the resources grew, the code stayed.
  const uint32_t rsrcSize = Get32(program, SectionField(1, 8));
  EXPECT_EQ(Get32(program, kDirectories + 20), rsrcSize);
  // The raw size is the virtual size rounded up to 0x200; for example, 0x2310 becomes 0x2400.
  EXPECT_EQ(Get32(program, SectionField(1, 16)), (rsrcSize + 0x1FF) / 0x200 * 0x200);
  // Rounded up to the page: a section size of 0x2310 would put the relocations at 0x2000 + 0x3000
  // = 0x5000, and the relocation directory must follow them there.
  const uint32_t relocVa = 0x2000 + (rsrcSize + 0xFFF) / 0x1000 * 0x1000;
  EXPECT_EQ(Get32(program, SectionField(2, 12)), relocVa);
  EXPECT_EQ(Get32(program, kDirectories + 40), relocVa);
  // The resources still start at 0x400, so the relocations come right after their raw size.
  const uint32_t relocRaw = 0x400 + Get32(program, SectionField(1, 16));
  EXPECT_EQ(Get32(program, SectionField(2, 20)), relocRaw);
  // The block's bytes moved as they were; its page 0x1000 names the code, which stayed in place.
  EXPECT_EQ(Get32(program, relocRaw), 0x1000u);
  EXPECT_EQ(program.back(), '!');
  EXPECT_EQ(Get32(program, SectionField(0, 12)), 0x1000u);
  EXPECT_EQ(program[0x200], 0xC3);
  // The relocation section's 0x100 bytes take one page, so the image ends one page after it.
  EXPECT_EQ(Get32(program, kOptional + 56), relocVa + 0x1000);
  size_t checksum;
  // The stored checksum must match one recomputed over the new bytes, and it must be nonzero where
  // the hand-made header had zero.
  ASSERT_TRUE(PeChecksumOffset(program, checksum));
  EXPECT_EQ(Get32(program, checksum), PeChecksum(program, checksum));
  EXPECT_NE(Get32(program, checksum), 0u);
}

TEST(PeResources, DamagedOrUnusualProgramsAreRefused) {
  // Offsets below: 0x41 is the second byte of the PE signature, 0x3C the header offset and 0x46
  // the section count. Directory entries sit at +8 imports, +16 resources, +32 certificates and
  // +40 relocations. 0x2010 lies inside .rsrc and 0x1010 inside .text.
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"cut after the DOS header", [](std::vector<uint8_t>& p) { p.resize(0x50); }},
      {"no PE signature", [](std::vector<uint8_t>& p) { p[0x41] = 'X'; }},
      {"header offset past the end", [](std::vector<uint8_t>& p) { Set32(p, 0x3C, 0xFFFFFFF0); }},
      {"section table past the end", [](std::vector<uint8_t>& p) { Set16(p, 0x46, 0xFFFF); }},
      {"raw data past the end", [](std::vector<uint8_t>& p) { Set32(p, SectionField(1, 20), 0xFFFFFF00); }},
      {"file alignment of zero", [](std::vector<uint8_t>& p) { Set32(p, kOptional + 36, 0); }},
      {"resources outside every section", [](std::vector<uint8_t>& p) { Set32(p, kDirectories + 16, 0x9000); }},
      {"resources inside the code", [](std::vector<uint8_t>& p) { Set32(p, kDirectories + 16, 0x1010); }},
      {"a signed program", [](std::vector<uint8_t>& p) { Set32(p, kDirectories + 32, 0x600); }},
      {"a section after the resources that must stay", [](std::vector<uint8_t>& p) {
         // Drops the discardable bit that .reloc had, leaving it plain initialized data.
         Set32(p, SectionField(2, 36), 0x40000040);
       }},
      {"a table behind the resources", [](std::vector<uint8_t>& p) { Set32(p, kDirectories + 8, 0x3000); }},
      {"relocations inside the resources", [](std::vector<uint8_t>& p) { Set32(p, kDirectories + 40, 0x2010); }},
      {"resources with no bytes in the file", [](std::vector<uint8_t>& p) { Set32(p, SectionField(1, 16), 0); }},
      {"resources over the headers", [](std::vector<uint8_t>& p) { Set32(p, SectionField(1, 20), 0); }},
  };
  // One small resource, so any refusal comes from the damaged program.
  const std::vector<PeResource> one = {Resource(2, u"", 101, 0, 10, 1)};
  for (const Case& c : cases) {
    std::vector<uint8_t> program = HandMadeProgram();
    c.damage(program);
    // Kept to check that a refused write leaves every byte as it was.
    const std::vector<uint8_t> before = program;
    std::string error;
    EXPECT_FALSE(WritePeResources(program, one, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_EQ(program, before) << c.what;
  }
}

TEST(PeResources, HostileTreesEndInAnError) {
  // Each tree is put into the resource section of the hand-made program.
  auto withTree = [](const std::vector<uint32_t>& words) {
    std::vector<uint8_t> p = HandMadeProgram();
    for (size_t i = 0; i < words.size(); i++) Set32(p, 0x400 + 4 * i, words[i]);
    // The resource directory size becomes the whole 0x200 raw section, so every limit is the end
    // of the section.
    Set32(p, kDirectories + 20, 0x200);
    return p;
  };
  // 0x00400000 asks for 64 numbered entries, which take 16 + 64 * 8 = 528 bytes, past 0x200. In
  // the data case, the words at 0x48 form a data entry at RVA 0x2000 with 0x10000 bytes.
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
  } cases[] = {
      // The root names itself as its own subdirectory at every level.
      {"a directory that contains itself", {0, 0, 0, 1, 3, 0x80000000u}},
      {"an entry count past the section", {0, 0, 0, 0x00400000u}},
      {"data past its section", {0, 0, 0, 1, 3, 0x80000018u, 0, 0, 0, 1, 1, 0x80000030u, 0, 0, 0, 1, 0, 0x48,
                                 0x2000, 0x10000, 0, 0}},
      {"a name string past the section", {0, 0, 0, 0x10000u, 0x800001F0u, 0x80000018u}},
      {"a data entry where a directory must be", {0, 0, 0, 1, 3, 0x18}},
  };
  for (const Case& c : cases) {
    std::vector<PeResource> out;
    std::string error;
    // Only failure is checked; the self-containing tree must end with an error rather than loop.
    EXPECT_FALSE(ReadPeResources(withTree(c.words), out, error)) << c.what;
  }
}

TEST(StubBranding, IconAndBitmapFilesAreChecked) {
  std::vector<IconImage> images;
  std::vector<uint8_t> resource;
  std::string error;
  // Five depths, from 1 to 32 bits per pixel, must all be accepted.
  for (uint32_t bits : {1u, 4u, 8u, 24u, 32u}) EXPECT_TRUE(ParseIconFile(IconFile(bits), images, error)) << bits;
  // The list holds one image after five parses, so each parse replaces its contents; the last
  // parse had 32 bits.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].BitCount, 32);
  // Width 256 is stored as 0 in the directory.
  EXPECT_TRUE(ParseIconFile(IconFile(32, 256), images, error)) << error;

  // Icon damage offsets: 4 is the image count, 14 and 18 are the entry's size and offset. In the
  // DIB at 22, 26 is the width, 36 bits per pixel, 38 compression and 54 the colour count, where
  // 17 exceeds the 16 colours a 4-bit image can have.
  struct IconCase {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } icons[] = {
      {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
      {"a bitmap's header", [](std::vector<uint8_t>& f) { f = BitmapFile(4, 4); }},
      {"no images", [](std::vector<uint8_t>& f) { Set16(f, 4, 0); }},
      {"more entries than the file holds", [](std::vector<uint8_t>& f) { Set16(f, 4, 60); }},
      {"image past the end", [](std::vector<uint8_t>& f) { Set32(f, 18, 0xFFFFFFF0); }},
      {"image size past the end", [](std::vector<uint8_t>& f) { Set32(f, 14, 0x7FFFFFFF); }},
      {"mask cut off", [](std::vector<uint8_t>& f) {
         // Cuts the last AND row and shrinks the entry's size to match, f.size() - 22 being
         // everything after the header and entry, so only the mask is short.
         f.resize(f.size() - 4);
         Set32(f, 14, static_cast<uint32_t>(f.size() - 22));
       }},
      {"a huge width", [](std::vector<uint8_t>& f) { Set32(f, 26, 0x40000000); }},
      {"a negative width", [](std::vector<uint8_t>& f) { Set32(f, 26, 0xFFFFFFE0); }},
      {"3 bits per pixel", [](std::vector<uint8_t>& f) { Set16(f, 36, 3); }},
      {"compressed pixels", [](std::vector<uint8_t>& f) { Set32(f, 38, 1); }},
      {"a colour table too large", [](std::vector<uint8_t>& f) { Set32(f, 54, 17); }},
      {"a PNG without its header", [](std::vector<uint8_t>& f) {
         const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
         // The PNG signature replaces the DIB header, with no PNG header following it.
         memcpy(&f[22], sig, 8);
       }},
  };
  for (const IconCase& c : icons) {
    // Each case starts from a fresh 4-bit, 32 by 32 icon.
    std::vector<uint8_t> f = IconFile();
    c.damage(f);
    // Cleared so that a nonempty error must come from this call.
    error.clear();
    EXPECT_FALSE(ParseIconFile(f, images, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }

  // Width 92 needs row padding at some depths: at 1 bit a row is 92 bits, 11.5 bytes, padded to
  // 12.
  for (uint32_t bits : {1u, 4u, 8u, 24u, 32u})
    EXPECT_TRUE(ParseBitmapFile(BitmapFile(92, 302, bits), resource, error)) << bits << " " << error;
  // Height -3 makes the bitmap top-down; 7 pixels at 8 bits pad to 8-byte rows.
  EXPECT_TRUE(ParseBitmapFile(BitmapFile(7, -3), resource, error)) << error;  // top-down
  // A gap before the pixels is closed up: they follow the colour table.
  std::vector<uint8_t> gap = BitmapFile(4, 2, 8);
  // Puts 16 bytes of 0xEE after the 1024-byte table and moves the pixel offset past them.
  gap.insert(gap.begin() + 14 + 40 + 1024, 16, 0xEE);
  Set32(gap, 10, 14 + 40 + 1024 + 16);
  ASSERT_TRUE(ParseBitmapFile(gap, resource, error)) << error;
  // The resource drops the 14-byte file header and the gap: 40 header bytes, 1024 table bytes and
  // two 4-byte rows.
  EXPECT_EQ(resource.size(), 40u + 1024 + 8);
  // The first pixel byte is 0x5A, not 0xEE.
  EXPECT_EQ(resource[40 + 1024], 0x5A);

  // Bitmap damage offsets: 10 pixel offset, 14 header size (12 is the old OS/2 core header), 18
  // width, 22 height, 26 planes, 28 bits, 30 compression (1 RLE8, 2 RLE4, 4 JPEG), 34 image size
  // and 46 colour count. Offset 60 lies inside the table, which runs from 54 to 1078.
  struct BitmapCase {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } bitmaps[] = {
      {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
      {"an icon", [](std::vector<uint8_t>& f) { f = IconFile(); }},
      {"an old OS/2 header", [](std::vector<uint8_t>& f) { Set32(f, 14, 12); }},
      {"a header size past the file", [](std::vector<uint8_t>& f) { Set32(f, 14, 124), f.resize(100); }},
      {"pixels cut short", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }},
      {"pixel offset past the end", [](std::vector<uint8_t>& f) { Set32(f, 10, 0xFFFFFFFF); }},
      {"pixel offset inside the colour table", [](std::vector<uint8_t>& f) { Set32(f, 10, 60); }},
      {"zero width", [](std::vector<uint8_t>& f) { Set32(f, 18, 0); }},
      {"the smallest height", [](std::vector<uint8_t>& f) { Set32(f, 22, 0x80000000u); }},
      {"a huge height", [](std::vector<uint8_t>& f) { Set32(f, 22, 100000); }},
      {"2 bits per pixel", [](std::vector<uint8_t>& f) { Set16(f, 28, 2); }},
      {"two planes", [](std::vector<uint8_t>& f) { Set16(f, 26, 2); }},
      {"JPEG inside", [](std::vector<uint8_t>& f) { Set32(f, 30, 4); }},
      {"RLE4 on 8 bits", [](std::vector<uint8_t>& f) { Set32(f, 30, 2); }},
      {"RLE without its size", [](std::vector<uint8_t>& f) { Set32(f, 30, 1), Set32(f, 34, 0); }},
      {"RLE larger than the file", [](std::vector<uint8_t>& f) { Set32(f, 30, 1), Set32(f, 34, 0x7FFFFFFF); }},
      {"a colour table too large", [](std::vector<uint8_t>& f) { Set32(f, 46, 257); }},
  };
  for (const BitmapCase& c : bitmaps) {
    // A fresh 4 by 4, 8-bit bitmap: 14 + 40 + 1024 + 16 = 1094 bytes.
    std::vector<uint8_t> f = BitmapFile(4, 4, 8);
    c.damage(f);
    error.clear();
    EXPECT_FALSE(ParseBitmapFile(f, resource, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// The real stubs, when this build has them next to it (QEL_STUBS names them, separated by commas).
TEST(StubBranding, RealStubsTakeANewIconAndPicture) {
  const char* list = getenv("QEL_STUBS");
  if (!list || !*list) GTEST_SKIP() << "QEL_STUBS is not set";
  std::string paths = list;
  // Splits on commas. An empty piece reads as an empty file and is skipped, and a trailing comma
  // ends the loop.
  for (size_t start = 0; start < paths.size();) {
    size_t end = paths.find(',', start);
    if (end == std::string::npos) end = paths.size();
    const std::string path = paths.substr(start, end - start);
    start = end + 1;
    std::vector<uint8_t> stub = ReadFile(path);
    if (stub.empty()) continue;
    std::vector<PeResource> before, after;
    std::string error;
    ASSERT_TRUE(ReadPeResources(stub, before, error)) << path << ": " << error;
    // A 200 by 400, 24-bit picture and a 48-pixel, 32-bit icon.
    const std::vector<uint8_t> bitmap = BitmapFile(200, 400, 24), icon = IconFile(32, 48);
    ASSERT_TRUE(SetStubLook(stub, icon, bitmap, error)) << path << ": " << error;
    ASSERT_TRUE(ReadPeResources(stub, after, error)) << path << ": " << error;
    size_t icons = 0, groups = 0;
    for (const PeResource& r : after) {
      if (r.Type.Number == ResourceBitmap && r.Name.Number == StubBitmapId) {
        // The bitmap resource is the file without its 14-byte header.
        EXPECT_EQ(r.Data, std::vector<uint8_t>(bitmap.begin() + 14, bitmap.end())) << path;
      }
      // Every icon resource counts, whatever its name, so exactly one may remain.
      icons += r.Type.Number == ResourceIcon;
      if (r.Type.Number == ResourceGroupIcon && r.Name.Number == StubIconId) {
        groups++;
        // A group of one: a 6-byte header and a 14-byte entry whose first byte, the width, is 48.
        ASSERT_EQ(r.Data.size(), 6u + 14);
        EXPECT_EQ(r.Data[6], 48);
      }
    }
    EXPECT_EQ(icons, 1u) << path;
    EXPECT_EQ(groups, 1u) << path;
    // Everything else is as it was.
    EXPECT_EQ(after.size(), before.size() - 1) << path;  // the old group had two icons
    // The three replaced types are skipped; every other resource must match on type, name and
    // data, and language is not compared.
    for (const PeResource& r : before) {
      if (r.Type.Number == ResourceBitmap || r.Type.Number == ResourceIcon || r.Type.Number == ResourceGroupIcon)
        continue;
      bool kept = false;
      for (const PeResource& a : after) kept = kept || (a.Type == r.Type && a.Name == r.Name && a.Data == r.Data);
      EXPECT_TRUE(kept) << path << " type " << r.Type.Number;
    }
  }
}
