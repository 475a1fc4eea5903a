#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"
#include "platform/containers.h"

// What an installer run put on the machine, so that its uninstaller can take
// exactly that off again. The record is written by the installer beside the
// uninstaller, and read back by it as hostile input: anybody who can write
// the install folder can write the record, so nothing it names may lead
// outside the install folder, the shortcut folders or the registry entries
// the uninstaller owns. app/win32/uninstall carries it out.

// The product named by the script's Uninstall= line.
constexpr size_t ProductTextSize = 256;
struct UninstallProduct {
  WideChar DisplayName[ProductTextSize];
  WideChar Publisher[ProductTextSize];
  WideChar Version[ProductTextSize];
};

// Reads "DISPLAY NAME[, PUBLISHER[, VERSION]]" (arguments as the script's
// other commands split them). Control characters become blanks, each text is
// trimmed and cut to ProductTextSize-1. False when there is no display name.
bool ParseUninstallValue(const char* value, UninstallProduct* product);

// The name of the program's entry under the system's Uninstall key: the
// display name's letters, digits, blanks, dots, '-' and '_', the rest as '_';
// when anything was changed, cut or the name is empty, "_" and the CRC-32 of
// the whole display name follow, so that two names never share an entry by
// accident. Never holds a backslash: it cannot name another key.
constexpr size_t UninstallKeySize = 80;
void MakeUninstallKey(const WideChar* displayName, WideChar* out);
// What MakeUninstallKey can produce, and nothing else.
bool IsSafeUninstallKey(const WideChar* key);

enum class UninstallItem : uint8_t {
  File,        // a file the installer created: removed unless changed since
  KeptFile,    // a file that replaced one that was there before: stays
  Folder,      // a folder the installer made: removed when empty. Folders are
               // made, and listed, before the folders inside them, so taken
               // in reverse order the inner ones are gone first.
  Shortcut,    // a .lnk below one of the shortcut folders, by Location
  SavedValue,  // the SavePath value (its name) under the saved-destination key
};

// The shortcut folders a record may name.
enum ShortcutFolder : uint8_t {
  ShortcutDesktop = 'd',
  ShortcutPrograms = 'p',
  ShortcutStartMenu = 's',
  ShortcutStartup = 't',
};

struct UninstallEntry {
  UninstallItem Item;
  uint8_t Location;  // ShortcutFolder, for a Shortcut
  uint32_t Crc;      // of a file's contents, as written by the installer
  uint64_t Size;
  uint32_t NameOffset;  // into UninstallRecord::Names
};

// Limits a record is read within (and written within).
constexpr size_t MaxRecordBytes = 64u << 20;
constexpr size_t MaxRecordName = MaxNameLength - 64;  // room for the folder in front

class UninstallRecord {
 public:
  UninstallRecord() = default;
  UninstallRecord(const UninstallRecord&) = delete;
  UninstallRecord& operator=(const UninstallRecord&) = delete;

  WideChar Key[UninstallKeySize] = {};
  UninstallProduct Product = {};
  // Installed for every user: the registry entries are the machine's and
  // the shortcuts in the common folders.
  bool AllUsers = false;
  // How many folders, the install folder and those above it, an install
  // made on its way: they go when empty.
  uint32_t MadeLevels = 0;

  GrowArray<UninstallEntry> Entries;
  GrowArray<WideChar> Names;

  const WideChar* NameOf(const UninstallEntry& entry) const { return Names.Data + entry.NameOffset; }
  // Adds an entry, or updates the one of the same kind and name (letters
  // compared without case): a file keeps the newest size and check value,
  // and stays one the installer created once any run created it. False
  // (nothing added) for a name the reader would refuse.
  bool Add(UninstallItem item, const WideChar* name, uint64_t size = 0, uint32_t crc = 0, uint8_t location = 0);
  // Takes every entry of `newer` (a later install of the same product) and
  // its product texts and scope; the made levels of the first install stay.
  void Merge(const UninstallRecord& newer);

  // The record as UTF-16LE text with a byte-order mark.
  void Write(GrowArray<uint8_t>* out) const;
  // Reads a record; all or nothing: a record with one line that is damaged,
  // unknown or names anything outside its bounds is refused whole, and
  // `badLine` (1-based, 0 for the file as a whole) says where. After a
  // refusal the entries read so far are meaningless and must not be used.
  bool Read(const uint8_t* data, size_t size, size_t* badLine);

 private:
  int Find(UninstallItem item, const WideChar* name, uint8_t location) const;
  uint32_t StoreName(const WideChar* name);
  bool HeaderComplete(const bool* seen) const;
  GrowArray<int32_t> index_;  // open addressing over Entries, -1 free
  void Rehash();
};

// True for a name that stays below the folder it is taken from: relative,
// no empty, "." or ".." component (nor dots and blanks only), no colon,
// wildcard or control character, and shorter than MaxRecordName.
bool IsRecordName(const WideChar* name);

// What becomes of a file the record lists, given what is on disk now.
enum class FileVerdict {
  Remove,    // as the installer left it
  Missing,   // gone already
  Changed,   // changed since: kept, and named in the log
  Kept,      // replaced a file that was there before the install: kept
};
FileVerdict DecideFile(const UninstallEntry& entry, bool exists, uint64_t size, uint32_t crc);
