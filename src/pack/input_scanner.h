#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

// One file or folder to archive, as found on disk.
struct InputEntry {
  std::string DiskName;           // narrow name (ANSI code page) for the file system
  std::u16string DiskWideName;    // its UTF-16 twin; empty when the narrow name is plain ASCII
  std::u16string ArchivedName;    // the name inside the archive, backslash-separated
  bool IsDir = false;
  uint64_t Size = 0;
  uint32_t Attributes = 0;
  TimeStamp Modified;
  TimeStamp Created;
  TimeStamp Accessed;
};

// Turns the paths of the command line into the list of entries to archive:
// folders are walked (each folder becomes an entry before its contents, in
// name order), wildcards in the last component are expanded, and the stored
// names are made relative so that extraction cannot leave its destination.
// Links are followed (the format has no link entries). What cannot be stored
// is passed over with a warning naming it: anything that is not a regular
// file or folder (devices, pipes, sockets, links that lead nowhere), a name
// that is not text in the system's encoding, a folder that leads back to one
// on its own path, a folder that cannot be listed. A backslash inside a
// name, which would read as a separator, is stored as "_" with a warning.
class InputScanner {
 public:
  // Given paths keep their relative folder part ("src/a.c" is stored as
  // src\a.c) unless `baseNamesOnly`, which stores each path from its last
  // component on. Without `recurse`, folders are stored without contents.
  InputScanner(bool baseNamesOnly, bool recurse) : baseNamesOnly_(baseNamesOnly), recurse_(recurse) {}

  // Files with these names (full paths) are never taken: the archive itself.
  void Exclude(const std::string& name, const std::u16string& wideName = std::u16string());
  // False with Error() when the path does not exist (a typing error is not
  // passed over: nothing is written then).
  bool AddPath(const std::u16string& path);

  std::vector<InputEntry> Entries;
  // One line (UTF-8) per entry passed over or stored otherwise than found.
  std::vector<std::string> Warnings;
  const std::string& Error() const { return error_; }

 private:
  // A path as given on the command line, in the forms the steps of AddPath use.
  struct GivenPath {
    std::string Narrow;
    std::u16string Wide;  // empty when the narrow form says it all
    std::string Shown;
    std::u16string Prefix;  // where the stored names begin
    const WideChar* WideOrNull() const;
  };
  std::u16string StoredPrefix(const std::u16string& path) const;
  bool AddMatches(const GivenPath& p);
  bool AddNamed(const GivenPath& p);
  void AddNamedFolder(const GivenPath& p, const std::u16string& prefix, uint32_t attributes, const FindData* found);
  void AddFound(const FindData& found, const std::u16string& archivedName);
  void ScanFolder(const std::string& diskName, const std::u16string& diskWide, const std::u16string& prefix);
  bool IsExcluded(const std::string& diskName, const std::u16string& diskWide) const;
  // False when an entry of that name is already listed (overlapping paths).
  bool Push(InputEntry entry);
  // The archived name with backslashes inside names as "_" (with a warning).
  std::u16string StoredName(const std::u16string& archivedName, const std::string& shown);
  // False (with a warning) for what is passed over.
  bool Acceptable(const FindData& found, const std::string& shown);
  void Warn(const std::string& shown, const std::string& what);

  bool baseNamesOnly_;
  bool recurse_;
  std::set<std::string> excluded_;  // full paths, upper-cased
  std::set<std::u16string> stored_;  // archived names taken so far
  std::vector<FileIdentity> folderPath_;  // the folders being walked, outermost first
  std::string error_;
};

// Narrow (ANSI code page) and UTF-8 forms of wide text.
std::string WideToAnsi(const std::u16string& text);
std::string WideToUtf8String(const std::u16string& text);
std::u16string Utf8ToWideString(const std::string& text);
std::u16string AnsiToWide(const std::string& text);
// An engine name (archived or on disk) as this system shows it, UTF-8: its
// separators, a real backslash inside a POSIX name, bytes of a name that are
// no text as \xHH.
std::string ShownName(const std::u16string& name);
// The same for a disk name given as narrow and wide twins.
std::string ShownDiskName(const std::string& name, const std::u16string& wideName);
