#include "pack/input_scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypt/secure_zero.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

const WideChar* W(const std::u16string& s) { return reinterpret_cast<const WideChar*>(s.c_str()); }

std::u16string FromBuffer(const WideChar* p) { return std::u16string(reinterpret_cast<const char16_t*>(p)); }

// A found entry, without the large fixed buffers of FindData.
struct Child {
  std::string DiskName;
  std::u16string DiskWide;
  std::u16string Name;
  FindData* Data;
};

InputEntry EntryOf(const FindData& found, const std::u16string& archivedName) {
  InputEntry e;
  e.DiskName = found.Name;
  e.DiskWideName = FromBuffer(found.WideName);
  e.ArchivedName = archivedName;
  e.IsDir = found.IsDir;
  e.Size = found.IsDir ? 0 : found.Size;
  e.Attributes = found.Attributes;
  e.Modified = found.ModifiedTime;
  e.Created = found.CreatedTime;
  e.Accessed = found.AccessedTime;
  return e;
}

bool IsDotName(const std::u16string& s) { return s == u"." || s == u".."; }

}  // namespace

std::string WideToAnsi(const std::u16string& text) {
  std::vector<char> buffer(text.size() * 2 + 2);
  WideToChar(W(text), buffer.data(), static_cast<int>(buffer.size()));
  std::string out = buffer.data();
  // Passwords pass through here too.
  SecureZero(buffer.data(), buffer.size());
  return out;
}

std::u16string AnsiToWide(const std::string& text) {
  std::vector<WideChar> buffer(text.size() + 2);
  CharToWide(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
  std::u16string out = FromBuffer(buffer.data());
  SecureZero(buffer.data(), buffer.size() * sizeof(WideChar));
  return out;
}

std::string WideToUtf8String(const std::u16string& text) {
  std::vector<char> buffer(text.size() * 3 + 2);
  WideToUtf8(W(text), buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

std::u16string Utf8ToWideString(const std::string& text) {
  std::vector<WideChar> buffer(text.size() + 2);
  Utf8ToWide(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
  return FromBuffer(buffer.data());
}

namespace {
std::string FullPathKey(const std::string& name) {
  char full[MaxNameLength];
  ToFullPath(name.c_str(), full);
  // Windows file names ignore case; so does this test, on every system.
  for (char* p = full; *p; p++) *p = static_cast<char>(ToUpperAnsi(static_cast<uint8_t>(*p)));
  return full;
}
}  // namespace

void InputScanner::Exclude(const std::string& name) { excluded_.insert(FullPathKey(name)); }

bool InputScanner::IsExcluded(const std::string& diskName, const std::u16string& diskWide) const {
  if (excluded_.empty()) return false;
  return excluded_.count(FullPathKey(diskName)) != 0;
}

bool InputScanner::Push(InputEntry e) {
  // Only the attribute bits that extraction can set again are kept: a
  // reparse point, for one, arrives as the plain file or folder it shows.
  e.Attributes &= FileAttributeReadOnly | FileAttributeHidden | FileAttributeSystem | FileAttributeDirectory |
                  FileAttributeArchive | FileAttributeNormal | 0x100 /* temporary */ | 0x2000 /* not indexed */;
  if (!stored_.insert(e.ArchivedName).second) return false;
  Entries.push_back(std::move(e));
  return true;
}

bool InputScanner::AddFound(const FindData& found, const std::u16string& archivedName) {
  InputEntry e = EntryOf(found, archivedName);
  if (!e.IsDir && IsExcluded(e.DiskName, e.DiskWideName)) return true;
  bool isDir = e.IsDir;
  std::string disk = e.DiskName;
  std::u16string wide = e.DiskWideName;
  if (!Push(std::move(e))) return true;
  if (isDir && recurse_) return ScanFolder(disk, wide, archivedName);
  return true;
}

bool InputScanner::ScanFolder(const std::string& diskName, const std::u16string& diskWide,
                              const std::u16string& prefix) {
  DirScan scan;
  if (!diskWide.empty()) {
    std::u16string mask = diskWide + u"\\*";
    if (mask.size() >= static_cast<size_t>(MaxNameLength)) {
      error_ = "path too long: " + diskName;
      return false;
    }
    scan.SetMaskWide(W(mask));
  } else {
    std::string mask = diskName + "\\*";
    if (mask.size() >= static_cast<size_t>(MaxNameLength)) {
      error_ = "path too long: " + diskName;
      return false;
    }
    scan.SetMask(mask.c_str());
  }
  // Name order makes archives of the same tree identical from run to run.
  std::vector<std::unique_ptr<FindData>> found;
  for (;;) {
    std::unique_ptr<FindData> fd(new FindData());
    if (!scan.Next(fd.get())) break;
    found.push_back(std::move(fd));
  }
  std::vector<Child> children;
  children.reserve(found.size());
  for (auto& fd : found) {
    Child c;
    c.DiskName = fd->Name;
    c.DiskWide = FromBuffer(fd->WideName);
    c.Name = c.DiskWide.empty() ? AnsiToWide(PointToName(fd->Name)) : FromBuffer(PointToName(fd->WideName));
    c.Data = fd.get();
    children.push_back(std::move(c));
  }
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.Name < b.Name; });
  for (const Child& c : children) {
    std::u16string archived = prefix.empty() ? c.Name : prefix + u"\\" + c.Name;
    if (!AddFound(*c.Data, archived)) return false;
  }
  return true;
}

bool InputScanner::AddPath(const std::u16string& given) {
  std::u16string path = given;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  // Trailing separators name the same folder, except for a root itself.
  while (path.size() > 1 && path.back() == u'\\' && !(path.size() == 3 && path[1] == u':')) path.pop_back();
  if (path.empty()) {
    error_ = "empty path";
    return false;
  }
  std::string narrow = WideToAnsi(path);
  std::u16string wide = IsPrintableAscii(W(path)) ? std::u16string() : path;
  const std::string shown = WideToUtf8String(given);

  // Where the stored names begin: the safe relative part of the path, or just
  // its last component.
  std::vector<WideChar> buffer(path.size() + 2);
  std::u16string prefix;
  if (baseNamesOnly_) {
    prefix = FromBuffer(PointToName(W(path)));
  } else {
    SafeRelativePath(W(path), buffer.data());
    prefix = FromBuffer(buffer.data());
  }
  // "a//b" and "a/./b" name a\b.
  std::u16string clean;
  for (size_t i = 0; i <= prefix.size();) {
    size_t end = prefix.find(u'\\', i);
    if (end == std::u16string::npos) end = prefix.size();
    std::u16string part = prefix.substr(i, end - i);
    if (!part.empty() && part != u".") clean += (clean.empty() ? u"" : u"\\") + part;
    i = end + 1;
  }
  prefix = clean;
  if (IsDotName(prefix)) prefix.clear();

  if (IsWildcard(narrow.c_str(), wide.empty() ? nullptr : W(wide))) {
    std::u16string folderPrefix;
    size_t cut = prefix.find_last_of(u'\\');
    if (cut != std::u16string::npos) folderPrefix = prefix.substr(0, cut);
    DirScan scan;
    if (!wide.empty())
      scan.SetMaskWide(W(wide));
    else
      scan.SetMask(narrow.c_str());
    std::vector<std::pair<std::u16string, std::unique_ptr<FindData>>> found;
    for (;;) {
      std::unique_ptr<FindData> fd(new FindData());
      if (!scan.Next(fd.get())) break;
      std::u16string name = fd->WideName[0] ? FromBuffer(PointToName(fd->WideName))
                                            : AnsiToWide(PointToName(fd->Name));
      found.emplace_back(name, std::move(fd));
    }
    if (found.empty()) {
      error_ = "no files match " + shown;
      return false;
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) {
      std::u16string archived = folderPrefix.empty() ? f.first : folderPrefix + u"\\" + f.first;
      if (!AddFound(*f.second, archived)) return false;
    }
    return true;
  }

  uint32_t attributes = GetAttributes(narrow.c_str(), wide.empty() ? nullptr : W(wide));
  if (attributes == InvalidFileAttributes) {
    error_ = "cannot find " + shown;
    return false;
  }
  std::unique_ptr<FindData> fd(new FindData());
  bool haveData = FastFind(narrow.c_str(), wide.empty() ? nullptr : W(wide), fd.get());
  if (IsDirAttribute(attributes)) {
    if (!prefix.empty()) {
      InputEntry e;
      if (haveData) {
        e = EntryOf(*fd, prefix);
      } else {
        // Roots and "." have no entry of their own to read times from.
        e.ArchivedName = prefix;
        e.Attributes = attributes;
      }
      e.DiskName = narrow;
      e.DiskWideName = wide;
      e.IsDir = true;
      Push(std::move(e));
      if (!recurse_) return true;
    }
    return ScanFolder(narrow, wide, prefix);
  }
  if (!haveData) {
    error_ = "cannot read " + shown;
    return false;
  }
  if (prefix.empty()) {
    error_ = "no name to store for " + shown;
    return false;
  }
  InputEntry e = EntryOf(*fd, prefix);
  e.DiskName = narrow;
  e.DiskWideName = wide;
  e.IsDir = false;
  if (IsExcluded(e.DiskName, e.DiskWideName)) return true;
  Push(std::move(e));
  return true;
}
