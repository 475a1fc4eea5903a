#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"

// The system calls behind restoring security descriptors and alternate data
// streams. The engine reaches them only through this table, so that a test
// can watch the exact arguments: a lenient system (Wine) accepts wrong
// information flags without a word.
struct NtfsCalls {
  // OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES).
  bool (*OpenAdjustToken)(intptr_t* token);
  // LookupPrivilegeValueA(no system name, name); the LUID as one number.
  bool (*LookupPrivilege)(const char* name, uint64_t* luid);
  // AdjustTokenPrivileges(token, FALSE, {1, {luid, attributes}}, 0, 0, 0).
  bool (*AdjustPrivilege)(intptr_t token, uint64_t luid, uint32_t attributes);
  uint32_t (*LastError)();
  void (*CloseToken)(intptr_t token);
  // IsValidSecurityDescriptor; called only on bytes already known to hold
  // every part the descriptor points at.
  bool (*IsValidDescriptor)(const void* descriptor);
  bool (*SetSecurityA)(const char* name, uint32_t information, const void* descriptor);
  bool (*SetSecurityW)(const WideChar* name, uint32_t information, const void* descriptor);
  // SetFileTime with the three times exactly as the system reported them.
  bool (*SetRawTimes)(FileHandle handle, FileTime created, FileTime accessed, FileTime written);
};

// The system's table, or null where files have neither security descriptors
// nor streams (POSIX): there both kinds of service block are skipped.
const NtfsCalls* SystemNtfsCalls();
