#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/resource_ids.h"

// The installer maker's own look: an icon file (.ico) and a bitmap file
// (.bmp) checked and put into a self-extractor stub in the place of its own
// icon and bitmap.

// The stub's resource ids (the self-extractor loads them by these).
constexpr uint32_t StubIconId = IdAppIcon, StubBitmapId = IdAppBitmap;

// Each check: false with `error` saying what is wrong with the file.
// `images` receives the icon's images as stored in the file.
struct IconImage {
  uint8_t Width, Height, Colors;
  uint16_t Planes, BitCount;
  std::vector<uint8_t> Data;  // a PNG file or a DIB with its mask
};
bool ParseIconFile(const std::vector<uint8_t>& file, std::vector<IconImage>& images, std::string& error);
// The bitmap as a resource holds it: the file without its 14-byte header,
// the pixels right after the colour table.
bool ParseBitmapFile(const std::vector<uint8_t>& file, std::vector<uint8_t>& resource, std::string& error);

// Replaces the stub's icon or bitmap (empty files: left as they are). False
// with `error` set, and the stub unchanged, when a file is refused or the
// stub cannot be rewritten.
bool SetStubLook(std::vector<uint8_t>& stub, const std::vector<uint8_t>& iconFile,
                 const std::vector<uint8_t>& bitmapFile, std::string& error);
