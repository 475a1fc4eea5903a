/*
 * Non-Windows build of the NTFS capture calls: capture is reported as unavailable, and each read
 * fails with an error saying it needs Windows.
 */
#include "pack/ntfs_capture.h"

bool CanCaptureNtfs() { return false; }

bool ReadSecurityDescriptor(const std::string&, const std::u16string&, std::vector<uint8_t>&, std::string& error) {
  error = "security descriptors can only be read on Windows";
  return false;
}

bool ListDataStreams(const std::string&, const std::u16string&, std::vector<std::u16string>&, std::string& error) {
  error = "alternate data streams can only be read on Windows";
  return false;
}
