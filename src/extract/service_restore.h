#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "platform/charset.h"
#include "platform/ntfs_calls.h"

// Security descriptors ("ACL") and alternate data streams ("STM") of the
// entry extracted last, applied when the engine meets their service block.

// Process-wide: the privilege request was made / the security privilege (and
// with it the right to set the SACL) was granted.
extern bool PrivilegesTried;
extern bool SecurityPrivilegeHeld;

// Stream path buffer, terminator included.
constexpr size_t StreamPathUnits = 1026;
// Larger than any self-relative descriptor can be (its ACLs have 16-bit sizes).
constexpr uint32_t MaxDescriptorSize = 0x40000;

void RestoreService(ExtractOptions& options, ArchiveReader& reader, const char* name, const WideChar* wideName);
void ApplySecurity(ArchiveReader& reader, const char* name, const WideChar* wideName);
void WriteStream(ArchiveReader& reader, const char* name, const WideChar* wideName);
void EnablePrivileges();

// A self-relative descriptor whose every part lies within its `size` bytes.
bool DescriptorFits(const uint8_t* descriptor, size_t size);
// A stored stream name that stays within its host: a colon, then a name
// without separators, further colons or control characters, and not a
// device name.
bool StreamNameAcceptable(const WideChar* units, size_t count);

// Replaces the system's calls (tests); null goes back to the system's.
void UseNtfsCalls(const NtfsCalls* calls);
