/*
 * Binds the platform-neutral NtfsCalls table to Win32 for privilege changes on the process token,
 * security descriptors and file times. Tokens travel as intptr_t, and LUIDs and file times travel
 * as 64-bit integers, so callers never see Windows types. The token that OpenAdjustToken yields is
 * what AdjustPrivilege takes and CloseToken releases. SystemNtfsCalls hands out the one static
 * table.
 */
#include <windows.h>

#include "platform/ntfs_calls.h"

namespace {
bool OpenAdjustToken(intptr_t* token) {
  HANDLE h = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &h)) return false;
  *token = reinterpret_cast<intptr_t>(h);
  return true;
}

bool LookupPrivilege(const char* name, uint64_t* luid) {
  LUID value;
  if (!LookupPrivilegeValueA(nullptr, name, &value)) return false;
  *luid = (static_cast<uint64_t>(static_cast<uint32_t>(value.HighPart)) << 32) | value.LowPart;
  return true;
}

bool AdjustPrivilege(intptr_t token, uint64_t luid, uint32_t attributes) {
  TOKEN_PRIVILEGES privileges;
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid.LowPart = static_cast<DWORD>(luid);
  privileges.Privileges[0].Luid.HighPart = static_cast<LONG>(luid >> 32);
  privileges.Privileges[0].Attributes = attributes;
  // True does not mean the privilege was granted, since Windows then sets ERROR_NOT_ALL_ASSIGNED,
  // which LastError reports.
  return AdjustTokenPrivileges(reinterpret_cast<HANDLE>(token), FALSE, &privileges, 0, nullptr, nullptr) != 0;
}

uint32_t LastError() { return GetLastError(); }
void CloseToken(intptr_t token) { CloseHandle(reinterpret_cast<HANDLE>(token)); }

bool IsValidDescriptor(const void* descriptor) {
  return IsValidSecurityDescriptor(const_cast<void*>(descriptor)) != 0;
}

bool SetSecurityA(const char* name, uint32_t information, const void* descriptor) {
  return SetFileSecurityA(name, information, const_cast<void*>(descriptor)) != 0;
}

bool SetSecurityW(const WideChar* name, uint32_t information, const void* descriptor) {
  return SetFileSecurityW(reinterpret_cast<const wchar_t*>(name), information, const_cast<void*>(descriptor)) != 0;
}

FILETIME ToFiletime(FileTime t) {
  FILETIME f;
  f.dwLowDateTime = static_cast<DWORD>(t);
  f.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return f;
}

bool SetRawTimes(FileHandle handle, FileTime created, FileTime accessed, FileTime written) {
  FILETIME c = ToFiletime(created), a = ToFiletime(accessed), w = ToFiletime(written);
  return SetFileTime(reinterpret_cast<HANDLE>(handle), &c, &a, &w) != 0;
}

// Aggregate initialisation: the order must match the order of the NtfsCalls fields.
const NtfsCalls Calls = {OpenAdjustToken, LookupPrivilege, AdjustPrivilege,   LastError, CloseToken,
                         IsValidDescriptor, SetSecurityA,  SetSecurityW, SetRawTimes};
}  // namespace

const NtfsCalls* SystemNtfsCalls() { return &Calls; }
