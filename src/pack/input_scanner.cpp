/*
 * Turns given paths into the entry list. AddPath normalises a path, derives its narrow, wide,
 * shown and prefix forms, and sends masks to AddMatches and plain names to AddNamed. All of these
 * pass what they find to AddFound, which filters unusable kinds, exclusions and folder loops,
 * fixes the stored name, lists the entry through Push and, for folders, calls ScanFolder, which
 * calls AddFound for each child in turn. stored_ drops duplicate archived names across all AddPath
 * calls, and folderPath_ is a stack of folder identities pushed and popped around each scan.
 * Exclude only affects entries found after it is called.
 */
#include "pack/input_scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypt/secure_zero.h"
#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {

// The pointer stays valid only while the string is unchanged.
const WideChar* W(const std::u16string& s) { return reinterpret_cast<const WideChar*>(s.c_str()); }

// Reads up to the first zero unit.
std::u16string FromBuffer(const WideChar* p) { return std::u16string(reinterpret_cast<const char16_t*>(p)); }

// A found entry, without the large fixed buffers of FindData.
struct Child {
  std::string DiskName;
  std::u16string DiskWide;
  std::u16string Name;
  // Points into a FindData owned by ScanFolder's found vector, so a Child must not outlive that
  // vector.
  FindData* Data;
};

InputEntry EntryOf(const FindData& found, const std::u16string& archivedName) {
  InputEntry e;
  e.DiskName = found.Name;
  e.DiskWideName = FromBuffer(found.WideName);
  e.ArchivedName = archivedName;
  e.IsDir = found.IsDir;
  // Folders always get size 0.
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
  // Two bytes per unit plus terminator room. The copy ends at the first zero byte.
  std::vector<char> buffer(text.size() * 2 + 2);
  WideToChar(W(text), buffer.data(), static_cast<int>(buffer.size()));
  std::string out = buffer.data();
  // Passwords pass through here too.
  SecureZero(buffer.data(), buffer.size());
  return out;
}

std::u16string AnsiToWide(const std::string& text) {
  // At most one wide unit per byte, plus terminator room.
  std::vector<WideChar> buffer(text.size() + 2);
  CharToWide(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
  std::u16string out = FromBuffer(buffer.data());
  SecureZero(buffer.data(), buffer.size() * sizeof(WideChar));
  return out;
}

std::string WideToUtf8String(const std::u16string& text) {
  // Three bytes per unit at most, plus terminator room.
  std::vector<char> buffer(text.size() * 3 + 2);
  WideToUtf8(W(text), buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

std::u16string Utf8ToWideString(const std::string& text) {
  std::vector<WideChar> buffer(text.size() + 2);
  Utf8ToWide(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
  return FromBuffer(buffer.data());
}

std::string ShownName(const std::u16string& name) {
  std::u16string shown;
  for (size_t i = 0; i < name.size(); i++) {
    char16_t c = name[i];
    // A valid pair is kept whole, so its second half, which lies in DC00..DFFF, cannot fall into
    // the \xHH branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      shown += c;
      shown += name[++i];
    } else if (c == EscapedBackslash) {
      shown += u'\\';
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      static const char digits[] = "0123456789ABCDEF";
      shown += u"\\x";
      shown += static_cast<char16_t>(digits[(c >> 4) & 15]);
      shown += static_cast<char16_t>(digits[c & 15]);
    } else if (c == u'\\') {
      shown += static_cast<char16_t>(SystemPathSeparator);
    } else {
      shown += c;
    }
  }
  return WideToUtf8String(shown);
}

std::string ShownDiskName(const std::string& name, const std::u16string& wideName) {
  // The wide name is preferred when present, since the narrow one may be lossy.
  return ShownName(wideName.empty() ? AnsiToWide(name) : wideName);
}

namespace {
std::string FullPathKey(const std::string& name, const std::u16string& wideName) {
  char full[MaxNameLength];
  ToFullPath(name.c_str(), full);
  // Windows file names ignore case; so does this test, on every system.
  for (char* p = full; *p; p++) *p = static_cast<char>(ToUpperAnsi(static_cast<uint8_t>(*p)));
  // Names beyond the ANSI code page differ in their wide name part only.
  std::string key = full;
  if (!wideName.empty()) key += "|" + WideToUtf8String(FromBuffer(PointToName(W(wideName))));
  return key;
}

std::string ReasonText() {
  char text[256];
  SystemErrorText(LastSystemError(), text, sizeof text);
  return WideToUtf8String(AnsiToWide(text));
}
}  // namespace

void InputScanner::Exclude(const std::string& name, const std::u16string& wideName) {
  // IsExcluded builds its key the same way, so an exclusion matches only when name and wide name
  // are given in the same forms the entries carry.
  excluded_.insert(FullPathKey(name, wideName));
}

bool InputScanner::IsExcluded(const std::string& diskName, const std::u16string& diskWide) const {
  // With no exclusions, the full-path work is skipped.
  if (excluded_.empty()) return false;
  return excluded_.count(FullPathKey(diskName, diskWide)) != 0;
}

void InputScanner::Warn(const std::string& shown, const std::string& what) { Warnings.push_back(shown + ": " + what); }

std::u16string InputScanner::StoredName(const std::u16string& archivedName, const std::string& shown) {
  std::u16string stored = archivedName;
  bool changed = false;
  for (char16_t& c : stored) {
    // EscapedBackslash is a real backslash inside a name component. Storing it would add a
    // separator, so it becomes '_'.
    if (c == EscapedBackslash) {
      c = u'_';
      changed = true;
    }
  }
  if (changed) Warn(shown, "a backslash in the name is stored as _");
  return stored;
}

bool InputScanner::Acceptable(const FindData& found, const std::string& shown) {
  // The checks run in this order, so only the first matching reason is warned.
  if (found.IsBrokenLink) {
    Warn(shown, "a link that leads nowhere (or round in a circle); skipped");
    return false;
  }
  if (found.IsSpecial) {
    Warn(shown, "not a regular file or folder (a device, pipe or socket); skipped");
    return false;
  }
  if (HasUndecodableBytes(found.WideName)) {
    Warn(shown, "the name is not valid UTF-8; skipped");
    return false;
  }
  return true;
}

bool InputScanner::Push(InputEntry e) {
  // Only the attribute bits that extraction can set again are kept: a
  // reparse point, for one, arrives as the plain file or folder it shows.
  e.Attributes &= FileAttributeReadOnly | FileAttributeHidden | FileAttributeSystem | FileAttributeDirectory |
                  FileAttributeArchive | FileAttributeNormal | 0x100 /* temporary */ | 0x2000 /* not indexed */;
  // The second entry with a taken archived name is dropped without a warning. Returning false
  // stops AddFound from walking the same folder again, as happens when both "a" and "a\b" are
  // given.
  if (!stored_.insert(e.ArchivedName).second) return false;
  Entries.push_back(std::move(e));
  return true;
}

void InputScanner::AddFound(const FindData& found, const std::u16string& archivedName) {
  InputEntry e = EntryOf(found, archivedName);
  const std::string shown = ShownDiskName(e.DiskName, e.DiskWideName);
  if (!Acceptable(found, shown)) return;
  // Exclusions apply to files only; folders are always walked.
  if (!e.IsDir && IsExcluded(e.DiskName, e.DiskWideName)) return;
  if (e.IsDir) {
    FileIdentity id;
    // Without an identity, no loop check is possible and the folder is taken.
    if (GetFileIdentity(e.DiskName.c_str(), e.DiskWideName.empty() ? nullptr : W(e.DiskWideName), &id)) {
      // A folder whose identity matches one being walked leads back to an ancestor. Walking it
      // would recurse without end.
      for (const FileIdentity& outer : folderPath_) {
        if (outer == id) {
          Warn(shown, "leads back to a folder on its own path; skipped");
          return;
        }
      }
    }
  }
  e.ArchivedName = StoredName(archivedName, shown);
  // Copies are kept because e is moved into Entries by Push.
  bool isDir = e.IsDir;
  std::string disk = e.DiskName;
  std::u16string wide = e.DiskWideName;
  std::u16string stored = e.ArchivedName;
  if (!Push(std::move(e))) return;
  // The folder is pushed before it is walked, so its entry precedes its contents.
  if (isDir && recurse_) ScanFolder(disk, wide, stored);
}

void InputScanner::ScanFolder(const std::string& diskName, const std::u16string& diskWide,
                              const std::u16string& prefix) {
  const std::string shown = ShownDiskName(diskName, diskWide);
  DirScan scan;
  if (!diskWide.empty()) {
    std::u16string mask = diskWide + u"\\*";
    // The check leaves room for the terminator in a buffer of MaxNameLength.
    if (mask.size() >= static_cast<size_t>(MaxNameLength)) {
      Warn(shown, "the path is too long; its contents are skipped");
      return;
    }
    scan.SetMaskWide(W(mask));
  } else {
    std::string mask = diskName + "\\*";
    if (mask.size() >= static_cast<size_t>(MaxNameLength)) {
      Warn(shown, "the path is too long; its contents are skipped");
      return;
    }
    scan.SetMask(mask.c_str());
  }
  FileIdentity id;
  bool known = GetFileIdentity(diskName.c_str(), diskWide.empty() ? nullptr : W(diskWide), &id);
  // The identity is pushed only when known, and popped under the same condition. The early returns
  // above happen before the push, so the stack stays balanced.
  if (known) folderPath_.push_back(id);
  // Name order makes archives of the same tree identical from run to run.
  std::vector<std::unique_ptr<FindData>> found;
  // The folder is read in full before anything is added, so the children can be sorted.
  for (;;) {
    std::unique_ptr<FindData> fd(new FindData());
    if (!scan.Next(fd.get())) break;
    found.push_back(std::move(fd));
  }
  // Entries read before the failure are still added below.
  if (scan.Failed()) Warn(shown, "cannot read the folder: " + ReasonText() + "; its contents are skipped");
  std::vector<Child> children;
  children.reserve(found.size());
  for (auto& fd : found) {
    Child c;
    c.DiskName = fd->Name;
    c.DiskWide = FromBuffer(fd->WideName);
    // The sort key and stored name are the last component, wide when the scan gave a wide name.
    c.Name = c.DiskWide.empty() ? AnsiToWide(PointToName(fd->Name)) : FromBuffer(PointToName(fd->WideName));
    c.Data = fd.get();
    children.push_back(std::move(c));
  }
  // Sorting compares UTF-16 unit values, not locale order.
  std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.Name < b.Name; });
  for (const Child& c : children) {
    // An empty prefix, for a root or ".", stores children at the top level.
    std::u16string archived = prefix.empty() ? c.Name : prefix + u"\\" + c.Name;
    AddFound(*c.Data, archived);
  }
  if (known) folderPath_.pop_back();
}

namespace {

// Forward slashes as backslashes; trailing separators name the same folder,
// except for a root itself.
std::u16string NormalisedPath(const std::u16string& given) {
  std::u16string path = given;
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  while (path.size() > 1 && path.back() == u'\\' && !(path.size() == 3 && path[1] == u':')) path.pop_back();
  return path;
}

// "a//b" and "a/./b" name a\b.
std::u16string WithoutEmptyParts(const std::u16string& name) {
  std::u16string clean;
  // The <= also processes the part after a trailing separator. ".." parts are kept; "a\\.\b"
  // becomes "a\b".
  for (size_t i = 0; i <= name.size();) {
    size_t end = name.find(u'\\', i);
    if (end == std::u16string::npos) end = name.size();
    std::u16string part = name.substr(i, end - i);
    if (!part.empty() && part != u".") clean += (clean.empty() ? u"" : u"\\") + part;
    i = end + 1;
  }
  return clean;
}

}  // namespace

const WideChar* InputScanner::GivenPath::WideOrNull() const { return Wide.empty() ? nullptr : W(Wide); }

bool InputScanner::AddPath(const std::u16string& given) {
  const std::u16string path = NormalisedPath(given);
  if (path.empty()) {
    error_ = "empty path";
    return false;
  }
  GivenPath p;
  p.Narrow = WideToAnsi(path);
  // The wide form is kept only when the path is not printable ASCII, the same rule InputEntry
  // follows.
  p.Wide = IsPrintableAscii(W(path)) ? std::u16string() : path;
  p.Shown = ShownName(path);
  p.Prefix = StoredPrefix(path);
  if (IsWildcard(p.Narrow.c_str(), p.WideOrNull())) return AddMatches(p);
  return AddNamed(p);
}

// Where the stored names begin: the safe relative part of the path, or just
// its last component.
std::u16string InputScanner::StoredPrefix(const std::u16string& path) const {
  std::vector<WideChar> buffer(path.size() + 2);
  std::u16string prefix;
  if (baseNamesOnly_) {
    // SafeRelativePath's result is assumed to fit a buffer two units longer than the path.
    prefix = FromBuffer(PointToName(W(path)));
  } else {
    SafeRelativePath(W(path), buffer.data());
    prefix = FromBuffer(buffer.data());
  }
  prefix = WithoutEmptyParts(prefix);
  // A prefix of "." or ".." becomes empty, so the contents are stored at the top level.
  if (IsDotName(prefix)) prefix.clear();
  return prefix;
}

// A mask: every match in name order, stored beside the mask's folder part.
bool InputScanner::AddMatches(const GivenPath& p) {
  std::u16string folderPrefix;
  // Matches are stored beside the mask's folder part: prefix "src\*.c" with match "a.c" gives
  // "src\a.c".
  size_t cut = p.Prefix.find_last_of(u'\\');
  if (cut != std::u16string::npos) folderPrefix = p.Prefix.substr(0, cut);
  DirScan scan;
  if (!p.Wide.empty())
    scan.SetMaskWide(W(p.Wide));
  else
    scan.SetMask(p.Narrow.c_str());
  std::vector<std::pair<std::u16string, std::unique_ptr<FindData>>> found;
  for (;;) {
    std::unique_ptr<FindData> fd(new FindData());
    if (!scan.Next(fd.get())) break;
    std::u16string name = fd->WideName[0] ? FromBuffer(PointToName(fd->WideName)) : AnsiToWide(PointToName(fd->Name));
    found.emplace_back(name, std::move(fd));
  }
  // A mask with no match is an error, not a warning.
  if (found.empty()) {
    error_ = "no files match " + p.Shown;
    return false;
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& f : found) {
    std::u16string archived = folderPrefix.empty() ? f.first : folderPrefix + u"\\" + f.first;
    AddFound(*f.second, archived);
  }
  return true;
}

// A file or folder named as it is. What cannot be stored is passed over with
// a warning; what is not there at all is an error.
bool InputScanner::AddNamed(const GivenPath& p) {
  uint32_t attributes = GetAttributes(p.Narrow.c_str(), p.WideOrNull());
  // Unreadable attributes on a link name mean a dangling or circular link. That is warned and
  // passed over, not treated as an error.
  if (attributes == InvalidFileAttributes && IsLinkName(p.Narrow.c_str(), p.WideOrNull())) {
    Warn(p.Shown, "a link that leads nowhere (or round in a circle); skipped");
    return true;
  }
  if (attributes == InvalidFileAttributes) {
    error_ = "cannot find " + p.Shown;
    return false;
  }
  std::unique_ptr<FindData> fd(new FindData());
  // FastFind may give no data, for instance for roots and ".". That is acceptable for a folder but
  // an error for a file.
  bool haveData = FastFind(p.Narrow.c_str(), p.WideOrNull(), fd.get());
  if (haveData && !Acceptable(*fd, p.Shown)) return true;
  // The stored name comes from the given path rather than a found entry, so it is checked here
  // separately.
  if (HasUndecodableBytes(W(p.Prefix))) {
    Warn(p.Shown, "the name is not valid UTF-8; skipped");
    return true;
  }
  const std::u16string prefix = StoredName(p.Prefix, p.Shown);
  if (IsDirAttribute(attributes)) {
    AddNamedFolder(p, prefix, attributes, haveData ? fd.get() : nullptr);
    return true;
  }
  if (!haveData) {
    error_ = "cannot read " + p.Shown;
    return false;
  }
  // Only a folder may have an empty prefix, meaning the top level; a file needs a name of its own.
  if (prefix.empty()) {
    error_ = "no name to store for " + p.Shown;
    return false;
  }
  InputEntry e = EntryOf(*fd, prefix);
  // The disk names come from the given path rather than from the found data.
  e.DiskName = p.Narrow;
  e.DiskWideName = p.Wide;
  e.IsDir = false;
  if (IsExcluded(e.DiskName, e.DiskWideName)) return true;
  // A duplicate of an already listed name is dropped by Push here.
  Push(std::move(e));
  return true;
}

// `found` is null for roots and ".", which have no entry of their own to
// read times from.
void InputScanner::AddNamedFolder(const GivenPath& p, const std::u16string& prefix, uint32_t attributes,
                                  const FindData* found) {
  // With an empty prefix there is no folder entry, and the contents are scanned even without
  // recurse_. Deeper folders then follow recurse_ in AddFound.
  if (!prefix.empty()) {
    InputEntry e;
    if (found) {
      e = EntryOf(*found, prefix);
    } else {
      e.ArchivedName = prefix;
      e.Attributes = attributes;
    }
    e.DiskName = p.Narrow;
    e.DiskWideName = p.Wide;
    e.IsDir = true;
    // The contents are scanned even when Push rejects a duplicate folder entry. Their own
    // duplicates are then dropped by Push.
    Push(std::move(e));
    if (!recurse_) return;
  }
  ScanFolder(p.Narrow, p.Wide, prefix);
}
