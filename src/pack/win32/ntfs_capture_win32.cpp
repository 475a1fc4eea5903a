#include <windows.h>

#include "pack/ntfs_capture.h"
#include "platform/format_string.h"
#include "platform/system.h"

namespace {
std::string Reason() {
  char text[256];
  SystemErrorText(GetLastError(), text, sizeof text);
  return text;
}

std::wstring WideOf(const std::string& name, const std::u16string& wide) {
  if (!wide.empty()) return std::wstring(wide.begin(), wide.end());
  int n = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}
}  // namespace

bool CanCaptureNtfs() { return true; }

bool ReadSecurityDescriptor(const std::string& name, const std::u16string& wide, std::vector<uint8_t>& out,
                            std::string& error) {
  // The SACL is left out: reading it needs a privilege an archiver should
  // not ask for, and the extractor sets it only when it holds that privilege.
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                    DACL_SECURITY_INFORMATION;
  std::wstring path = WideOf(name, wide);
  DWORD need = 0;
  out.assign(256, 0);
  for (int tries = 0; tries < 4; tries++) {
    if (GetFileSecurityW(path.c_str(), what, out.data(), static_cast<DWORD>(out.size()), &need)) {
      if (need > out.size() || !IsValidSecurityDescriptor(out.data())) break;
      out.resize(GetSecurityDescriptorLength(out.data()));
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || need <= out.size()) break;
    out.assign(need, 0);
  }
  error = "cannot read the security descriptor: " + Reason();
  return false;
}

bool ListDataStreams(const std::string& name, const std::u16string& wide, std::vector<std::u16string>& out,
                     std::string& error) {
  out.clear();
  std::wstring path = WideOf(name, wide);
  // The stream calls came with Vista; the build targets older systems, so
  // they are looked up where they are used.
  struct StreamData {
    LARGE_INTEGER StreamSize;
    WCHAR cStreamName[MAX_PATH + 36];
  } data;
  using FirstStream = HANDLE(WINAPI*)(LPCWSTR, int, LPVOID, DWORD);
  using NextStream = BOOL(WINAPI*)(HANDLE, LPVOID);
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto findFirst = reinterpret_cast<FirstStream>(reinterpret_cast<void*>(GetProcAddress(kernel, "FindFirstStreamW")));
  auto findNext = reinterpret_cast<NextStream>(reinterpret_cast<void*>(GetProcAddress(kernel, "FindNextStreamW")));
  if (!findFirst || !findNext) {
    error = "this system cannot list alternate data streams";
    return false;
  }
  HANDLE find = findFirst(path.c_str(), 0 /* FindStreamInfoStandard */, &data, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_HANDLE_EOF) return true;  // no streams at all (a folder)
    error = "cannot list the streams: " + Reason();
    return false;
  }
  do {
    // ":name:$DATA"; other types and the unnamed "::$DATA" stay behind.
    std::wstring s = data.cStreamName;
    const std::wstring type = L":$DATA";
    if (s.size() > type.size() + 1 && s.compare(s.size() - type.size(), type.size(), type) == 0) {
      s.resize(s.size() - type.size());
      out.push_back(std::u16string(s.begin(), s.end()));
    }
  } while (findNext(find, &data));
  DWORD last = GetLastError();
  FindClose(find);
  if (last != ERROR_HANDLE_EOF) {
    SetLastError(last);
    error = "cannot list the streams: " + Reason();
    return false;
  }
  return true;
}
