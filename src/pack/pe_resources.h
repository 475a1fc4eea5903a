#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reading and rewriting the resources of a PE program (32- or 64-bit), for
// putting an installer maker's own icon and picture into the self-extractor.
// The program is whatever file the user named: every offset, size and count
// is checked against the file before it is used.

// A resource's type, name or language: a number, or a name when `Name` is
// not empty.
struct ResourceId {
  uint32_t Number = 0;
  std::u16string Name;
};
bool operator==(const ResourceId& a, const ResourceId& b);

struct PeResource {
  ResourceId Type, Name;
  uint16_t Language = 0;
  uint32_t CodePage = 0;
  std::vector<uint8_t> Data;
};

// Well-known resource types.
constexpr uint32_t ResourceBitmap = 2, ResourceIcon = 3, ResourceGroupIcon = 14;

// Every resource of the program. False with `error` set when the file is no
// PE program or its resource tree is damaged.
bool ReadPeResources(const std::vector<uint8_t>& image, std::vector<PeResource>& resources, std::string& error);

// Replaces the program's resources by `resources`: a new resource section in
// the place of the old one, the section table, the image size and the data
// directory set to match (sections after it moved along, which is allowed
// only for those nothing refers to at run time), and the checksum renewed.
// False with `error` set, and the image unchanged, when that cannot be done.
bool WritePeResources(std::vector<uint8_t>& image, const std::vector<PeResource>& resources, std::string& error);

// The checksum of the optional header over `image` (the field itself counted
// as zero), and the offset of that field; false when the file is no PE.
bool PeChecksumOffset(const std::vector<uint8_t>& image, size_t& offset);
uint32_t PeChecksum(const std::vector<uint8_t>& image, size_t checksumOffset);

// The same over a file read piece by piece: the checksum covers the whole
// file, an archive appended to the program included.
class PeChecksumBuilder {
 public:
  explicit PeChecksumBuilder(size_t checksumOffset) : skip_(checksumOffset) {}
  void Add(const uint8_t* data, size_t size);
  uint32_t Finish();

 private:
  uint64_t sum_ = 0, position_ = 0;
  size_t skip_;
};
