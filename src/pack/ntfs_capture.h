#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reading what NTFS keeps beside a file's data: its security descriptor and
// its alternate data streams. Only the Windows build can; elsewhere the
// switches that ask for them are refused.
bool CanCaptureNtfs();

// The self-relative security descriptor (owner, group and DACL) of a file
// or folder. False with `error` when it cannot be read.
bool ReadSecurityDescriptor(const std::string& name, const std::u16string& wide, std::vector<uint8_t>& out,
                            std::string& error);

// The names of the file's alternate data streams as the archive stores
// them: ":name", without the ":$DATA" type. The unnamed data stream is not
// listed. False with `error` when they cannot be listed.
bool ListDataStreams(const std::string& name, const std::u16string& wide, std::vector<std::u16string>& out,
                     std::string& error);
