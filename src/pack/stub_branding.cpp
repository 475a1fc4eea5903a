/*
 * Checks user-supplied icon and bitmap files and puts them into a self-extractor stub's resources.
 * ParseIconFile walks the icon directory and validates each PNG or DIB image against the bytes it
 * claims. ParseBitmapFile validates a BMP and rebuilds it in resource form. SetStubLook runs both
 * checks first, then replaces the stub's icon group and icons or its bitmap data. It writes into a
 * copy that replaces the stub only when writing succeeds.
 */
#include "pack/stub_branding.h"

#include <cstring>

#include "pack/pe_resources.h"

namespace {
// Icon and BMP headers are read little-endian; LoadBig32 serves PNG, whose fields are big-endian.
uint32_t Load16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
int32_t LoadSigned32(const uint8_t* p) { return static_cast<int32_t>(Load32(p)); }
uint32_t LoadBig32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | static_cast<uint32_t>(p[3]);
}
void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An image that starts with these bytes is checked as PNG; anything else is checked as a DIB.
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Bigger than any icon or picture a dialog shows; keeps the arithmetic below
// far from overflow.
constexpr uint32_t kLargestIcon = 256, kLargestBitmap = 4096;

// Rows are padded to whole 32-bit words. Example: width 3 at 24 bits is 72 bits, (72 + 31) / 32 =
// 3 words, so 12 bytes.
uint64_t RowBytes(uint64_t width, uint32_t bits) { return (width * bits + 31) / 32 * 4; }

// The colour table's entries; -1 when the header asks for more than the depth has.
int64_t PaletteEntries(uint32_t bits, uint32_t used) {
  // Above 8 bits the table is optional and only the stated entries count. At 8 bits or fewer, a
  // count of 0 means the full table, for example 16 entries at 4 bits.
  if (bits > 8) return used <= 256 ? used : -1;
  if (used > (1u << bits)) return -1;
  return used ? used : 1u << bits;
}

bool CheckIconDib(const uint8_t* p, size_t size, std::string& why) {
  // The stated header size must be at least 40 bytes and lie inside the image, since the colour
  // table starts right after it.
  if (size < 40 || Load32(p) < 40 || Load32(p) > size) return why = "its header is cut short", false;
  const int32_t width = LoadSigned32(p + 4), height = LoadSigned32(p + 8);
  const uint32_t planes = Load16(p + 12), bits = Load16(p + 14), compression = Load32(p + 16);
  // An icon DIB's height covers the colour image and the mask together, so it must be even and at
  // most twice the icon size.
  if (width < 1 || uint32_t(width) > kLargestIcon || height < 2 || uint32_t(height) > 2 * kLargestIcon || height % 2)
    return why = "its size is not that of an icon (1 to 256 pixels, with a mask)", false;
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return why = "its colour depth is not 1, 4, 8, 24 or 32 bits", false;
  if (compression != 0) return why = "its pixels are compressed", false;
  const int64_t palette = PaletteEntries(bits, Load32(p + 32));
  if (palette < 0) return why = "its colour table is larger than its depth allows", false;
  const uint64_t h = uint32_t(height) / 2;
  // Example: a 32 x 64 header at 32 bits with no table needs 40 + 32 * (128 + 4) = 4264 bytes,
  // that is 32 colour rows of 128 bytes plus 32 mask rows of 4.
  const uint64_t need = Load32(p) + palette * 4 + h * (RowBytes(width, bits) + RowBytes(width, 1));
  if (need > size) return why = "its pixels or mask run past the image", false;
  return true;
}

bool CheckPng(const uint8_t* p, size_t size, std::string& why) {
  // The signature, then the IHDR chunk with the size.
  if (size < 33 || memcmp(p + 12, "IHDR", 4) != 0 || LoadBig32(p + 8) != 13) return why = "its PNG header is damaged", false;
  const uint32_t width = LoadBig32(p + 16), height = LoadBig32(p + 20);
  if (width < 1 || width > kLargestIcon || height < 1 || height > kLargestIcon)
    return why = "its size is not that of an icon (1 to 256 pixels)", false;
  return true;
}
}  // namespace

bool ParseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>& images, std::string& error) {
  images.clear();
  const uint8_t* f = file.data();
  const size_t n = file.size();
  // The 6-byte header holds 0, then 1 for icons, then the image count; 16-byte entries follow it.
  if (n < 6 || Load16(f) != 0 || Load16(f + 2) != 1) {
    error = "not an icon file (no icon header)";
    return false;
  }
  const uint32_t count = Load16(f + 4);
  // The whole entry table must fit in the file before any entry is read.
  if (count == 0 || count > 64 || 6 + 16 * size_t(count) > n) {
    error = count == 0 || count > 64 ? "not an icon file: it says it holds " + std::to_string(count) +
                                           " images (1 to 64)"
                                     : "not an icon file: its image list is cut short";
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* e = f + 6 + 16 * i;
    // Each entry holds width, height and colour count bytes, planes at 4, bit count at 6, image
    // size at 8 and offset at 12.
    const uint32_t size = Load32(e + 8), offset = Load32(e + 12);
    const std::string which = "image " + std::to_string(i + 1);
    // Comparing against n - offset keeps a large size from wrapping the sum; the 8-byte minimum
    // keeps the PNG signature test within the image.
    if (offset > n || n - offset < size || size < 8) {
      error = "not a valid icon: " + which + " lies outside the file";
      return false;
    }
    const uint8_t* p = f + offset;
    std::string why;
    const bool png = memcmp(p, kPngSignature, 8) == 0;
    if (!(png ? CheckPng(p, size, why) : CheckIconDib(p, size, why))) {
      error = "not a valid icon: " + which + ": " + why;
      return false;
    }
    IconImage image;
    image.Width = e[0];
    image.Height = e[1];
    image.Colors = e[2];
    image.Planes = static_cast<uint16_t>(Load16(e + 4));
    image.BitCount = static_cast<uint16_t>(Load16(e + 6));
    if (!png) {
      // The directory's own figures may be left at zero; the image has them.
      image.Planes = 1;
      image.BitCount = static_cast<uint16_t>(Load16(p + 14));
    } else if (!image.BitCount) {
      image.Planes = 1;
      image.BitCount = 32;
    }
    image.Data.assign(p, p + size);
    images.push_back(std::move(image));
  }
  return true;
}

bool ParseBitmapFile(const std::vector<uint8_t>& file, std::vector<uint8_t>& resource, std::string& error) {
  const uint8_t* f = file.data();
  const size_t n = file.size();
  // The file needs its 14-byte header starting with BM and room for at least a 40-byte info
  // header.
  if (n < 14 + 40 || f[0] != 'B' || f[1] != 'M') {
    error = "not a bitmap file (no BMP header)";
    return false;
  }
  // bitsAt is where the pixels start in the file; the info header begins right after the 14-byte
  // file header.
  const uint32_t bitsAt = Load32(f + 10), headerSize = Load32(f + 14);
  if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124) {
    error = "not a supported bitmap: its header is of an unknown kind (" + std::to_string(headerSize) + " bytes)";
    return false;
  }
  const uint8_t* h = f + 14;
  if (n - 14 < headerSize) {
    error = "not a valid bitmap: its header is cut short";
    return false;
  }
  const int32_t width = LoadSigned32(h + 4), height = LoadSigned32(h + 8);
  const uint32_t planes = Load16(h + 12), bits = Load16(h + 14), compression = Load32(h + 16);
  // A negative height marks top-down rows. Negating in unsigned arithmetic keeps INT32_MIN from
  // overflowing: it gives 0x80000000, which the size limit rejects.
  const uint32_t absHeight = height < 0 ? 0u - static_cast<uint32_t>(height) : static_cast<uint32_t>(height);
  if (width < 1 || uint32_t(width) > kLargestBitmap || absHeight < 1 || absHeight > kLargestBitmap) {
    error = "not a supported bitmap: " + std::to_string(width) + " x " + std::to_string(height) +
            " pixels (1 to 4096 each way)";
    return false;
  }
  // RLE is accepted only in its 8-bit and 4-bit forms and never top-down; bit fields only at 16 or
  // 32 bits.
  const bool rle = (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
  const bool masks = compression == 3 && (bits == 16 || bits == 32);
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      !(compression == 0 || rle || masks) || (rle && height < 0)) {
    error = "not a supported bitmap: " + std::to_string(bits) + " bits per pixel with compression " +
            std::to_string(compression) + " (1, 4, 8, 16, 24 or 32 bits; uncompressed, RLE or bit fields)";
    return false;
  }
  const int64_t palette = PaletteEntries(bits, Load32(h + 32));
  if (palette < 0) {
    error = "not a valid bitmap: its colour table is larger than its depth allows";
    return false;
  }
  // A 40-byte header is followed by the three colour masks when it has them.
  const uint64_t tableEnd = 14 + uint64_t(headerSize) + (masks && headerSize == 40 ? 12 : 0) + palette * 4;
  // RLE data has no fixed row size, so its length comes from the header's image-size field. Other
  // forms use rows times height, e.g. 100 pixels at 24 bits is 300 bytes per row.
  const uint64_t pixels = rle ? Load32(h + 20) : RowBytes(uint32_t(width), bits) * absHeight;
  // The colour table must end before the pixels, and any gap between them is left out of the copy.
  // Example: a 40-byte header at 8 bits with 256 entries ends its table at 14 + 40 + 1024 = 1078.
  if (tableEnd > bitsAt || bitsAt > n || pixels == 0 || n - bitsAt < pixels) {
    error = "not a valid bitmap: its colour table or pixels lie outside the file";
    return false;
  }
  // The resource form wants the pixels right behind the colour table.
  resource.assign(f + 14, f + tableEnd);
  resource.insert(resource.end(), f + bitsAt, f + bitsAt + pixels);
  return true;
}

bool SetStubLook(std::vector<uint8_t>& stub, const std::vector<uint8_t>& iconFile,
                 const std::vector<uint8_t>& bitmapFile, std::string& error) {
  std::vector<IconImage> icons;
  std::vector<uint8_t> bitmap;
  // Both files are checked before the stub is read, so a refused file leaves the stub untouched.
  if (!iconFile.empty() && !ParseIconFile(iconFile, icons, error)) return false;
  if (!bitmapFile.empty() && !ParseBitmapFile(bitmapFile, bitmap, error)) return false;
  std::vector<PeResource> resources;
  if (!ReadPeResources(stub, resources, error)) return false;

  // Matches only numbered type and name entries, the form the stub's icon and bitmap ids take.
  auto isOurs = [](const PeResource& r, uint32_t type, uint32_t id) {
    return r.Type.Name.empty() && r.Type.Number == type && r.Name.Name.empty() && r.Name.Number == id;
  };
  uint16_t language = 0;
  bool found = false;
  if (!icons.empty()) {
    // The icons the old group names go with it.
    std::vector<uint32_t> oldIcons;
    for (const PeResource& r : resources) {
      if (!isOurs(r, ResourceGroupIcon, StubIconId)) continue;
      found = true;
      // language ends up as the last matching group's language and is given to every new resource.
      language = r.Language;
      // Group data is a 6-byte header followed by 14-byte entries, with the icon's id at byte 12
      // of each entry.
      for (size_t at = 6; at + 14 <= r.Data.size(); at += 14) oldIcons.push_back(Load16(&r.Data[at + 12]));
    }
    if (!found) {
      error = "the stub has no icon " + std::to_string(StubIconId) + " to replace";
      return false;
    }
    std::vector<PeResource> kept;
    for (PeResource& r : resources) {
      bool drop = isOurs(r, ResourceGroupIcon, StubIconId);
      // Drops the old group and every icon it listed; icons of other groups stay, and their ids
      // stay in use.
      for (uint32_t id : oldIcons) drop = drop || isOurs(r, ResourceIcon, id);
      if (!drop) kept.push_back(std::move(r));
    }
    resources.swap(kept);
    PeResource group;
    group.Type.Number = ResourceGroupIcon;
    group.Name.Number = StubIconId;
    group.Language = language;
    group.Data.assign(6 + 14 * icons.size(), 0);
    // Header: reserved 0, type 1, then the image count.
    Store16(&group.Data[2], 1);
    Store16(&group.Data[4], static_cast<uint32_t>(icons.size()));
    uint32_t nextId = 1;
    for (size_t i = 0; i < icons.size(); i++) {
      // An id no icon that stays behind has.
      for (bool taken = true; taken; nextId++) {
        taken = false;
        for (const PeResource& r : resources) taken = taken || isOurs(r, ResourceIcon, nextId);
        if (!taken) break;
      }
      uint8_t* e = &group.Data[6 + 14 * i];
      e[0] = icons[i].Width;
      e[1] = icons[i].Height;
      e[2] = icons[i].Colors;
      Store16(e + 4, icons[i].Planes);
      Store16(e + 6, icons[i].BitCount);
      // Width, height, colours, planes and bit count come from the parsed entry; the size comes
      // from the image data itself.
      Store32(e + 8, static_cast<uint32_t>(icons[i].Data.size()));
      Store16(e + 12, nextId);
      PeResource icon;
      icon.Type.Number = ResourceIcon;
      icon.Name.Number = nextId++;
      icon.Language = language;
      icon.Data = std::move(icons[i].Data);
      resources.push_back(std::move(icon));
    }
    resources.push_back(std::move(group));
  }
  if (!bitmap.empty()) {
    found = false;
    // Every bitmap entry with the stub's id is replaced, whatever its language.
    for (PeResource& r : resources) {
      if (!isOurs(r, ResourceBitmap, StubBitmapId)) continue;
      r.Data = bitmap;
      found = true;
    }
    if (!found) {
      error = "the stub has no bitmap " + std::to_string(StubBitmapId) + " to replace";
      return false;
    }
  }
  // Rewriting a copy keeps the stub as it was when WritePeResources fails.
  std::vector<uint8_t> rewritten = stub;
  if (!WritePeResources(rewritten, resources, error)) return false;
  stub.swap(rewritten);
  return true;
}
