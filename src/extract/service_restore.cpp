/*
 * Restores the security descriptor ("ACL") and alternate data streams ("STM") that service blocks
 * carry for the entry extracted last. RestoreService picks the handler by the block's service
 * name, and takes ACL blocks only when the options ask for security. ApplySecurity checks the
 * stored descriptor's layout byte by byte before the system sees it, and asks once per process for
 * the security and restore privileges. WriteStream builds "host:stream" from the host name and the
 * stored UTF-16LE name, refuses names that leave the host, and puts the host's times and read-only
 * bit back afterwards. Every system call goes through Calls(), which UseNtfsCalls can replace.
 */
#include "extract/service_restore.h"

#include <cstring>

#include "core/error_state.h"
#include "core/exit_codes.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/system.h"

// PrivilegesTried is set before the request is made, so a failed request is never repeated.
// SecurityPrivilegeHeld decides whether ApplySecurity includes the SACL.
bool PrivilegesTried = false;
bool SecurityPrivilegeHeld = false;

namespace {
const NtfsCalls* OverrideCalls = nullptr;

const NtfsCalls* Calls() { return OverrideCalls ? OverrideCalls : SystemNtfsCalls(); }

constexpr uint32_t PrivilegeEnabled = 2;
constexpr uint32_t OwnerGroupDacl = 0x7;
constexpr uint32_t SaclInformation = 0x8;

// Little-endian loads. Load32 widens the top byte first, so shifting it by 24 cannot reach the
// sign bit of int.
uint32_t Load16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Load32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Offset 0 means the SID is absent. Otherwise it needs revision 1, at most 15 sub-authorities, and
// 8 + 4*count bytes from the offset: a count of 2 needs 16 bytes.
bool SidFits(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < 8 || d[offset] != 1) return false;
  uint32_t count = d[offset + 1];
  return count <= 15 && size - offset >= 8 + 4 * count;
}

// The ACL's own size (bytes 2-3) must fit within the descriptor. Each ACE's size (its bytes 2-3)
// must be at least 4 and fit within what is left. Example: aclSize 28 with one 20-byte ACE gives
// pos 8, room 28 - 8 = 20, so it fits.
bool AclFits(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset == 0) return true;
  if (offset > size || size - offset < 8) return false;
  const uint8_t* acl = d + offset;
  uint32_t aclSize = Load16(acl + 2);
  if (aclSize < 8 || aclSize > size - offset) return false;
  uint32_t pos = 8;
  for (uint32_t i = 0, count = Load16(acl + 4); i < count; i++) {
    // pos never passes aclSize, because every aceSize is at most aclSize - pos. So this
    // subtraction cannot wrap.
    if (aclSize - pos < 4) return false;
    uint32_t aceSize = Load16(acl + pos + 2);
    if (aceSize < 4 || aceSize > aclSize - pos) return false;
    pos += aceSize;
  }
  return true;
}

// Example: "nul .txt" stops at the dot with end 4, trimming the blank gives 3, and "NUL" matches.
// Bases shorter than 3 or longer than 7 units match no device, and base holds 7 plus the
// terminator.
bool IsDeviceName(const WideChar* s, size_t n) {
  // The system ignores what follows a dot and trailing blanks when it looks
  // for a device name.
  size_t end = 0;
  while (end < n && s[end] != '.') end++;
  while (end > 0 && s[end - 1] == ' ') end--;
  char base[8];
  if (end < 3 || end > 7) return false;
  for (size_t i = 0; i < end; i++) {
    WideChar c = s[i];
    if (c >= 0x80) return false;
    base[i] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  base[end] = 0;
  static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* d : Devices)
    if (strcmp(base, d) == 0) return true;
  // COM1 to COM9 and LPT1 to LPT9.
  return end == 4 && (memcmp(base, "COM", 3) == 0 || memcmp(base, "LPT", 3) == 0) && base[3] >= '1' &&
         base[3] <= '9';
}
}  // namespace

void UseNtfsCalls(const NtfsCalls* calls) { OverrideCalls = calls; }

bool DescriptorFits(const uint8_t* d, size_t size) {
  // Revision 1, self-relative (control bit 0x8000), offsets within the bytes.
  if (size < 20 || d[0] != 1 || !(Load16(d + 2) & 0x8000)) return false;
  // Owner at 4, group at 8, SACL at 12, DACL at 16, each checked against the same byte count.
  return SidFits(d, size, Load32(d + 4)) && SidFits(d, size, Load32(d + 8)) && AclFits(d, size, Load32(d + 12)) &&
         AclFits(d, size, Load32(d + 16));
}

bool StreamNameAcceptable(const WideChar* units, size_t count) {
  // A lone ":" (count 1) names no stream and is refused.
  if (count < 2 || units[0] != ':') return false;
  for (size_t i = 1; i < count; i++) {
    WideChar c = units[i];
    if (c < 0x20 || c == '\\' || c == '/' || c == ':') return false;
  }
  return !IsDeviceName(units + 1, count - 1);
}

void EnablePrivileges() {
  if (PrivilegesTried) return;
  PrivilegesTried = true;
  const NtfsCalls* calls = Calls();
  intptr_t token = 0;
  if (!calls->OpenAdjustToken(&token)) return;
  uint64_t luid = 0;
  // Success also needs LastError to be 0, because the adjust call can return true without granting
  // the privilege. The restore privilege's result is not checked.
  if (calls->LookupPrivilege("SeSecurityPrivilege", &luid) && calls->AdjustPrivilege(token, luid, PrivilegeEnabled) &&
      calls->LastError() == 0)
    SecurityPrivilegeHeld = true;
  if (calls->LookupPrivilege("SeRestorePrivilege", &luid)) calls->AdjustPrivilege(token, luid, PrivilegeEnabled);
  calls->CloseToken(token);
}

void ApplySecurity(ArchiveReader& reader, const char* name, const WideChar* wideName) {
  if (NtMajorVersion() == 0) return;
  const NtfsCalls* calls = Calls();
  // A claimed size no descriptor can have would only cost memory.
  if (reader.ServiceHead.UnpackedSizeLow > MaxDescriptorSize) {
    SetErrorCode(ExitWarning);
    return;
  }
  GrowArray<uint8_t> descriptor;
  if (!reader.ReadServiceData(&descriptor, nullptr)) return;
  // Applied as stored or not at all: a descriptor that does not parse is
  // never repaired, and never handed to a system that would read past it.
  if (!DescriptorFits(descriptor.Data, descriptor.Size()) || !calls->IsValidDescriptor(descriptor.Data)) {
    SetErrorCode(ExitWarning);
    return;
  }
  EnablePrivileges();
  // The SACL is set only while the security privilege is held.
  uint32_t information = OwnerGroupDacl | (SecurityPrivilegeHeld ? SaclInformation : 0);
  bool ok = wideName != nullptr ? calls->SetSecurityW(wideName, information, descriptor.Data)
                                : calls->SetSecurityA(name, information, descriptor.Data);
  if (!ok) SetErrorCode(ExitWarning);
}

void WriteStream(ArchiveReader& reader, const char* name, const WideChar* wideName) {
  if (NtMajorVersion() == 0) return;
  const NtfsCalls* calls = Calls();
  WideChar host[MaxNameLength];
  // A non-empty wide name is preferred. A failed narrow conversion leaves an empty host.
  if (wideName != nullptr && wideName[0] != 0) {
    WideCopyBounded(host, wideName, MaxNameLength);
  } else if (!CharToWide(name, host, MaxNameLength)) {
    host[0] = 0;
  }

  WideChar path[StreamPathUnits];
  path[0] = 0;
  // "a:name" would name drive A. An empty host has nothing written past its
  // terminator.
  if (host[0] != 0 && host[1] == 0) {
    path[0] = '.';
    path[1] = '\\';
    path[2] = 0;
  }
  WideAppend(path, host);
  size_t length = WideLength(path);
  const GrowArray<uint8_t>& data = reader.ServiceHead.ServiceData;
  // The stored name is UTF-16LE pairs, so an odd final byte is dropped. Length plus name must
  // leave room for the terminator in StreamPathUnits.
  size_t n = data.Size() / 2;
  if (length + n >= StreamPathUnits) {
    SetErrorCode(ExitDataError);
    return;
  }
  for (size_t i = 0; i < n; i++) path[length + i] = static_cast<WideChar>(data[2 * i] | (data[2 * i + 1] << 8));
  path[length + n] = 0;

  char narrowPath[StreamPathUnits * 2];
  if (!WideToChar(path, narrowPath, sizeof narrowPath)) narrowPath[0] = 0;
  // A name that would reach another file than the host is refused as a name
  // that cannot be created, before anything is touched.
  if (!StreamNameAcceptable(path + length, n)) {
    if (!narrowPath[0]) WideToChar(host, narrowPath, sizeof narrowPath);
    for (char* p = narrowPath; *p; p++)
      if (static_cast<uint8_t>(*p) < 0x20) *p = '_';
    SetErrorCode(ExitCreateError);
    ReportCreateError(nullptr, narrowPath);
    return;
  }

  // Attributes and times are read before the stream is written. The read-only bit is cleared so
  // the stream can be created, then the times are set back and the bit is restored last.
  FindData found;
  bool hostFound = FastFind(name, wideName, &found);
  bool readOnly = hostFound && (found.Attributes & FileAttributeReadOnly);
  if (readOnly) SetAttributesByName(name, wideName, found.Attributes & ~FileAttributeReadOnly);
  {
    DiskFile stream;
    if (stream.CreateOrReport(narrowPath, path) && reader.ReadServiceData(nullptr, &stream)) stream.Close();
  }
  if (hostFound) {
    DiskFile file;
    if (file.Open(name, wideName, true, true)) {
      calls->SetRawTimes(file.Handle, found.RawCreationTime, found.RawAccessTime, found.RawWriteTime);
      file.Close();
    }
  }
  if (readOnly) SetAttributesByName(name, wideName, found.Attributes);
}

void RestoreService(ExtractOptions& options, ArchiveReader& reader, const char* name, const WideChar* wideName) {
  // A null Calls() result means there is nothing to call, so both kinds of block are skipped.
  if (Calls() == nullptr) return;
  const char* service = reader.ServiceHead.Name;
  if (options.RestoreSecurity && strcmp(service, "ACL") == 0) ApplySecurity(reader, name, wideName);
  if (strcmp(service, "STM") == 0) WriteStream(reader, name, wideName);
}
