#include "app/win32/uninstall.h"

#include <cstring>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/script_bounds.h"
#include "app/script_parser.h"
#include "app/uninstall_record.h"
#include "app/win32/actions.h"
#include "app/win32/log_file.h"
#include "archive/archive_reader.h"
#include "core/crc32.h"
#include "core/error_state.h"
#include "core/exit_codes.h"
#include "core/frontend.h"
#include "core/messages.h"
#include "extract/extraction_log.h"
#include "platform/charset.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {
const char UninstallKeyBase[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr uint32_t MaxMadeLevels = 8;
constexpr int StringTextSizeW = 256;  // LoadText's texts, widened

wchar_t* W(WideChar* p) { return reinterpret_cast<wchar_t*>(p); }
const wchar_t* W(const WideChar* p) { return reinterpret_cast<const wchar_t*>(p); }

bool Join(WideChar* out, const WideChar* folder, const wchar_t* name) {
  size_t a = WideLength(folder), b = WideLength(reinterpret_cast<const WideChar*>(name));
  if (a + 1 + b >= MaxNameLength) return false;
  memcpy(out, folder, a * sizeof(WideChar));
  out[a] = '\\';
  memcpy(out + a + 1, name, (b + 1) * sizeof(WideChar));
  return true;
}

// A folder's name without a trailing separator (a root keeps it).
void DropTrailingSeparator(WideChar* name) {
  size_t n = WideLength(name);
  if (n > 3 && IsPathSeparator(name[n - 1])) name[n - 1] = 0;
}

// The program's own file and the folder it lies in.
bool OwnNames(WideChar* program, WideChar* folder) {
  DWORD n = GetModuleFileNameW(nullptr, W(program), MaxNameLength);
  if (n == 0 || n >= MaxNameLength) return false;
  WideCopyBounded(folder, program, MaxNameLength);
  // The folder without a trailing separator, as every name is joined to it.
  // The system gives the program's full name: there is a folder in it.
  PointToName(folder)[-1] = 0;
  return true;
}

// The first `limit` bytes of a file, or (whole) all of it when it holds no
// more than that.
bool ReadFileHead(const WideChar* name, GrowArray<uint8_t>* out, size_t limit, bool whole) {
  HANDLE h = CreateFileW(W(name), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // One byte more than wanted tells a file that is too long.
  DWORD got = 0;
  out->SetSize(limit + 1);
  bool ok = ReadFile(h, out->Data, static_cast<DWORD>(limit + 1), &got, nullptr) && !(whole && got > limit);
  out->SetSize(ok && got <= limit ? got : limit);
  CloseHandle(h);
  return ok;
}

// Writes a file of its own beside `name` and moves it over `name`: whatever
// stood there, a link planted in the folder included, is replaced, never
// written through.
bool WriteFileReplacing(const WideChar* name, const void* data, size_t size) {
  WideChar temporary[MaxNameLength];
  char suffix[24];
  FormatString(suffix, sizeof suffix, ".%u.new", static_cast<unsigned>(GetCurrentProcessId()));
  size_t n = WideLength(name), k = strlen(suffix);
  if (n + k >= MaxNameLength) return false;
  memcpy(temporary, name, n * sizeof(WideChar));
  for (size_t i = 0; i <= k; i++) temporary[n + i] = static_cast<uint8_t>(suffix[i]);
  HANDLE h = CreateFileW(W(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
  ok = CloseHandle(h) && ok;
  ok = ok && MoveFileExW(W(temporary), W(name), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileW(W(temporary));
  return ok;
}

// Where the archive starts in the program's own file, as the extraction
// finds it; 0 when the file carries none.
uint32_t ArchiveOffset(const GrowArray<uint8_t>& head) {
  for (size_t i = 1; i + MarkerSize <= head.Size(); i++)
    if (head[i] == 'Q' && ArchiveReader::IsMarker(head.Data + i)) return static_cast<uint32_t>(i);
  return 0;
}

uint32_t Load32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The copy ends where the archive began, before a signature the installer
// may carry at its end: its entry in the header is cleared, so that the
// uninstaller is plainly unsigned rather than signed with a broken signature.
void ClearSignatureEntry(uint8_t* image, size_t size) {
  if (size < 0x40) return;
  uint32_t pe = Load32(image + 0x3C);
  if (pe > size || size - pe < 24 + 2) return;
  if (Load32(image + pe) != 0x00004550) return;
  const uint8_t* optional = image + pe + 24;
  uint32_t magic = optional[0] | optional[1] << 8;
  size_t directories = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
  size_t entry = pe + 24 + directories + 4 * 8;
  if (!directories || entry + 8 > size) return;
  memset(image + entry, 0, 8);
}

// A text of the message table with its one "%s" replaced by a wide text.
void FormatWide(WideChar* out, size_t size, int message, const WideChar* argument) {
  const WideChar* format = LoadTextWide(message);
  size_t n = 0;
  for (const WideChar* p = format; *p && n + 1 < size; p++) {
    if (p[0] == '%' && p[1] == 's') {
      for (const WideChar* a = argument; *a && n + 1 < size; a++) out[n++] = *a;
      p++;
    } else {
      out[n++] = *p;
    }
  }
  out[n] = 0;
}

void LogLine(bool error, int message, const WideChar* name) {
  WideChar line[MaxNameLength + 256];
  FormatWide(line, MaxNameLength + 256, message, name);
  WriteLogLine(error, line);
}
}  // namespace

// ---- The installer's side ----

namespace {
// The name as the record keeps it: the extraction's names are relative to
// the install folder already (anything else is no record name and is left
// out). Our own two files are the uninstaller's business, never entries.
bool RecordName(const char* name, const WideChar* wideName, WideChar* out) {
  if (wideName && wideName[0])
    WideCopyBounded(out, wideName, MaxNameLength);
  else if (!CharToWide(name, out, MaxNameLength))
    return false;
  return CompareNoCaseWide(out, reinterpret_cast<const WideChar*>(UNINSTALL_PROGRAM)) != 0 &&
         CompareNoCaseWide(out, reinterpret_cast<const WideChar*>(UNINSTALL_RECORD)) != 0;
}

class RecordLog final : public ExtractionLog {
 public:
  void FileWritten(const char* name, const WideChar* wideName, uint64_t size, uint32_t crc, bool replaced) override {
    WideChar relative[MaxNameLength];
    if (App.Record && RecordName(name, wideName, relative))
      App.Record->Add(replaced ? UninstallItem::KeptFile : UninstallItem::File, relative, size, crc);
  }
  void FolderMade(const char* name, const WideChar* wideName) override {
    WideChar relative[MaxNameLength];
    if (App.Record && RecordName(name, wideName, relative)) App.Record->Add(UninstallItem::Folder, relative);
  }
};
RecordLog gLog;

// Value names are plain ASCII: kept narrow, made wide here.
void SetValue(HKEY key, const char* name, const WideChar* text) {
  WideChar wide[32];
  CharToWide(name, wide, 32);
  RegSetValueExW(key, W(wide), 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                 static_cast<DWORD>((WideLength(text) + 1) * sizeof(WideChar)));
}

void SetNumber(HKEY key, const char* name, DWORD value) {
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The entry's key: the KEY is ASCII by construction (MakeUninstallKey).
bool UninstallKeyPath(const WideChar* key, char* out) {
  char narrow[UninstallKeySize];
  if (!WideToCharExact(key, narrow, UninstallKeySize)) return false;
  FormatString(out, MaxNameLength, "%s%s", UninstallKeyBase, narrow);
  return true;
}

bool Register(const UninstallRecord& record, const WideChar* program) {
  char path[MaxNameLength];
  if (!UninstallKeyPath(record.Key, path)) return false;
  HKEY key = nullptr;
  // An installer for every user that got no rights after all is listed for
  // its user, where the uninstaller looks next.
  if (!(record.AllUsers && RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                           nullptr) == ERROR_SUCCESS) &&
      RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
          ERROR_SUCCESS)
    return false;
  WideChar command[MaxNameLength + 16];
  size_t n = WideLength(program);
  command[0] = '"';
  memcpy(command + 1, program, n * sizeof(WideChar));
  command[n + 1] = '"';
  command[n + 2] = 0;
  SetValue(key, "UninstallString", command);
  static const WideChar Quiet[] = {' ', '/', 'q', 'u', 'i', 'e', 't', 0};
  memcpy(command + n + 2, Quiet, sizeof Quiet);
  SetValue(key, "QuietUninstallString", command);
  SetValue(key, "DisplayIcon", program);
  SetValue(key, "DisplayName", record.Product.DisplayName);
  if (record.Product.Version[0]) SetValue(key, "DisplayVersion", record.Product.Version);
  if (record.Product.Publisher[0]) SetValue(key, "Publisher", record.Product.Publisher);
  SetValue(key, "InstallLocation", App.InstallFolder);
  uint64_t total = 0;
  for (size_t i = 0; i < record.Entries.Size(); i++) total += record.Entries[i].Size;
  total = (total >> 10) + ((total & 1023) != 0);  // in KB, as the list of programs shows it
  SetNumber(key, "EstimatedSize", total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(total));
  RegCloseKey(key);
  return true;
}
}  // namespace

void NoteUninstallValue(const char* value) { App.UninstallWanted = ParseUninstallValue(value, &App.Product); }

ExtractionLog* BeginInstallRecord(const char* destination) {
  DestroyObject(App.Record);
  App.Record = nullptr;
  if (!App.UninstallWanted || App.TempModeOn) return nullptr;
  App.Record = CreateObject<UninstallRecord>();
  if (!App.Record) return nullptr;
  // The folders of the destination that are not there yet, the destination
  // first: the uninstaller takes them away again once they are empty.
  WideChar folder[MaxNameLength];
  App.MadeFolderLevels = 0;
  char full[MaxNameLength];
  ToFullPath(destination, full);
  if (CharToWide(full, folder, MaxNameLength)) {
    DropTrailingSeparator(folder);
    while (App.MadeFolderLevels < MaxMadeLevels && !IsRootFolder(folder) &&
           GetFileAttributesW(W(folder)) == INVALID_FILE_ATTRIBUTES) {
      App.MadeFolderLevels++;
      WideChar* name = PointToName(folder);
      if (name <= folder + 1) break;
      // "C:" is no full folder name: IsRootFolder ends the walk there.
      name[-1] = 0;
    }
  }
  App.InstallFolder[0] = 0;
  return &gLog;
}

ExtractionLog* InstallRecordLog() {
  if (!App.Record) return nullptr;
  // The extraction writes into the current folder: that is the install folder.
  DWORD n = GetCurrentDirectoryW(MaxNameLength, W(App.InstallFolder));
  if (n == 0 || n >= MaxNameLength) return nullptr;
  DropTrailingSeparator(App.InstallFolder);
  return &gLog;
}

void NoteShortcut(int folderId, const WideChar* relativeLink) {
  uint8_t location = folderId == FolderDesktop     ? ShortcutDesktop
                     : folderId == FolderPrograms  ? ShortcutPrograms
                     : folderId == FolderStartMenu ? ShortcutStartMenu
                                                   : ShortcutStartup;
  if (App.Record) App.Record->Add(UninstallItem::Shortcut, relativeLink, 0, 0, location);
}

void NoteSavedValue(const char* valueName) {
  WideChar wide[MaxNameLength];
  if (App.Record && CharToWide(valueName, wide, MaxNameLength)) App.Record->Add(UninstallItem::SavedValue, wide);
}

void FinishInstallRecord() {
  if (!App.Record || !App.UninstallWanted || App.TempModeOn || !App.InstallFolder[0]) return;
  UninstallRecord& fresh = *App.Record;
  fresh.Product = App.Product;
  MakeUninstallKey(App.Product.DisplayName, fresh.Key);
  fresh.AllUsers = ForAllUsers();
  fresh.MadeLevels = App.MadeFolderLevels;

  WideChar program[MaxNameLength], recordName[MaxNameLength], own[MaxNameLength], ownFolder[MaxNameLength];
  bool ok = Join(program, App.InstallFolder, UNINSTALL_PROGRAM) && Join(recordName, App.InstallFolder, UNINSTALL_RECORD) &&
            OwnNames(own, ownFolder);
  // A second install of the same program: one record for both, so that one
  // uninstall removes the newest state. A record of another program, or one
  // that cannot be read, is replaced.
  UninstallRecord* merged = CreateObject<UninstallRecord>();
  UninstallRecord* written = &fresh;
  GrowArray<uint8_t> bytes;
  size_t badLine;
  if (ok && merged && ReadFileHead(recordName, &bytes, MaxRecordBytes, true) &&
      merged->Read(bytes.Data, bytes.Size(), &badLine) && CompareWide(merged->Key, fresh.Key) == 0) {
    merged->Merge(fresh);
    written = merged;
  }
  GrowArray<uint8_t> head;
  uint32_t offset = 0;
  if (ok) ok = ReadFileHead(own, &head, MarkerSearchBuffer, false) && (offset = ArchiveOffset(head)) != 0;
  if (ok) {
    ClearSignatureEntry(head.Data, offset);
    ok = WriteFileReplacing(program, head.Data, offset);
  }
  if (ok) {
    written->Write(&bytes);
    ok = WriteFileReplacing(recordName, bytes.Data, bytes.Size());
  }
  if (ok) ok = Register(*written, program);
  if (!ok) {
    char narrow[MaxNameLength];
    if (!WideToChar(recordName, narrow, MaxNameLength)) narrow[0] = 0;
    ReportMessage(nullptr, MsgCannotCreate, narrow);
    SetErrorCode(ExitCreateError);
  }
  DestroyObject(merged);
  DestroyObject(App.Record);
  App.Record = nullptr;
}

// ---- The uninstaller's side ----

bool IsUninstaller() {
  WideChar program[MaxNameLength], folder[MaxNameLength], record[MaxNameLength];
  if (!OwnNames(program, folder) || !Join(record, folder, UNINSTALL_RECORD)) return false;
  GrowArray<uint8_t> head;
  // Any archive at all, even one too damaged to open, makes this an
  // installer; only then is the record beside it looked at.
  if (!ReadFileHead(program, &head, MarkerSearchBuffer, false) || ArchiveOffset(head) != 0 ||
      (head.Size() >= MarkerSize && ArchiveReader::IsMarker(head.Data)))
    return false;
  DWORD attributes = GetFileAttributesW(W(record));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {
struct Outcome {
  bool Restart = false;  // something is removed at the next start
  bool Failed = false;   // something could not be removed at all
  bool Kept = false;     // a file changed since was kept
};

// Deletes a file now, or at the next start when it is in use.
void DeleteOrSchedule(Outcome& o, const WideChar* full, const WideChar* shown) {
  SetFileAttributesW(W(full), FILE_ATTRIBUTE_NORMAL);
  if (DeleteFileW(W(full))) return;
  if (MoveFileExW(W(full), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    LogLine(false, MsgUninstallScheduled, shown);
    o.Restart = true;
    return;
  }
  LogLine(true, MsgUninstallCannotRemove, shown);
  o.Failed = true;
}

// The file's contents as they are now: false when it is gone, or is no plain
// file any more (a folder, a link).
enum class Found { Missing, File, Other, Unreadable };
Found Inspect(const WideChar* full, uint64_t* size, uint32_t* crc) {
  HANDLE h = CreateFileW(W(full), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS |
                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::Missing : Found::Unreadable;
  }
  BY_HANDLE_FILE_INFORMATION info;
  Found found = Found::Other;
  if (GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    found = Found::File;
    uint32_t value = 0xFFFFFFFFu;
    uint8_t buffer[16384];
    uint64_t total = 0;
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
        found = Found::Unreadable;
        break;
      }
      if (got == 0) break;
      value = Crc32Update(value, buffer, got);
      total += got;
    }
    *crc = ~value;
    *size = total;
  }
  CloseHandle(h);
  return found;
}

void RemoveFiles(const UninstallRecord& record, const WideChar* folder, Outcome& o) {
  size_t base = WideLength(folder);
  for (size_t i = 0; i < record.Entries.Size(); i++) {
    const UninstallEntry& e = record.Entries[i];
    if (e.Item != UninstallItem::File && e.Item != UninstallItem::KeptFile) continue;
    const WideChar* name = record.NameOf(e);
    WideChar full[MaxNameLength];
    if (!Join(full, folder, W(name))) continue;
    // A link or junction put on the way since would lead the removal out.
    if (HasLinkBelow(full, base)) {
      LogLine(true, MsgUninstallCannotRemove, name);
      o.Failed = true;
      continue;
    }
    uint64_t size = 0;
    uint32_t crc = 0;
    Found found = Inspect(full, &size, &crc);
    if (found == Found::Unreadable) {
      // Held open by a program that lets nobody read it: what it holds now
      // cannot be told, so it is not taken.
      LogLine(true, MsgUninstallCannotRemove, name);
      o.Failed = true;
      continue;
    }
    FileVerdict verdict = DecideFile(e, found != Found::Missing, size, crc);
    if (found == Found::Other && verdict == FileVerdict::Remove) verdict = FileVerdict::Changed;
    if (found == Found::Other && e.Item == UninstallItem::File) verdict = FileVerdict::Changed;
    if (verdict == FileVerdict::Remove) {
      DeleteOrSchedule(o, full, name);
    } else if (verdict == FileVerdict::Changed) {
      LogLine(false, MsgUninstallKeptChanged, name);
      o.Kept = true;
    }
  }
}

// Removes an empty folder that is no link; one that is still in use goes at
// the next start.
// A junction put there since goes itself; what it leads to is never entered.
void RemoveEmptyFolder(const WideChar* full, bool scheduleWhenBusy) {
  if (RemoveDirectoryW(W(full)) || !scheduleWhenBusy) return;
  MoveFileExW(W(full), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void RemoveShortcuts(const UninstallRecord& record, Outcome& o) {
  for (size_t i = 0; i < record.Entries.Size(); i++) {
    const UninstallEntry& e = record.Entries[i];
    if (e.Item != UninstallItem::Shortcut) continue;
    int id = e.Location == ShortcutDesktop    ? FolderDesktop
             : e.Location == ShortcutPrograms ? FolderPrograms
             : e.Location == ShortcutStartMenu ? FolderStartMenu
                                               : FolderStartup;
    WideChar location[MaxNameLength], full[MaxNameLength];
    const WideChar* name = record.NameOf(e);
    if (!ShortcutFolderPath(id, location, record.AllUsers) || !Join(full, location, W(name))) continue;
    size_t base = WideLength(location);
    if (HasLinkBelow(full, base)) continue;
    DWORD attributes = GetFileAttributesW(W(full));
    if (attributes == INVALID_FILE_ATTRIBUTES) continue;
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    DeleteOrSchedule(o, full, name);
    // The shortcut's own folders, up to the location, when nothing else is in them.
    for (;;) {
      WideChar* last = PointToName(full);
      if (last <= full + base + 1) break;
      last[-1] = 0;
      if (!RemoveDirectoryW(W(full))) break;
    }
  }
}

void RemoveSavedValues(const UninstallRecord& record) {
  for (size_t i = 0; i < record.Entries.Size(); i++) {
    const UninstallEntry& e = record.Entries[i];
    if (e.Item != UninstallItem::SavedValue) continue;
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      if (root == HKEY_LOCAL_MACHINE && !record.AllUsers) continue;
      HKEY key;
      if (RegOpenKeyExA(root, SavedPathKey, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
      // The value's name was made narrow (from the Path) in the first place.
      char name[MaxNameLength];
      if (WideToCharExact(record.NameOf(e), name, MaxNameLength)) RegDeleteValueA(key, name);
      DWORD subkeys = 1, values = 1;
      RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr);
      RegCloseKey(key);
      // The key goes with the last value in it.
      if (subkeys == 0 && values == 0) RegDeleteKeyA(root, SavedPathKey);
    }
  }
}

// The program's entry in the list of installed programs, only when it is
// this folder's: a record naming another program's key removes nothing.
void Unregister(const UninstallRecord& record, const WideChar* folder) {
  char path[MaxNameLength];
  if (!UninstallKeyPath(record.Key, path)) return;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    if (root == HKEY_LOCAL_MACHINE && !record.AllUsers) continue;
    HKEY key;
    if (RegOpenKeyExA(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) continue;
    WideChar location[MaxNameLength];
    DWORD size = sizeof location - sizeof(WideChar), type = 0;
    bool ours = RegQueryValueExW(key, L"InstallLocation", nullptr, &type, reinterpret_cast<BYTE*>(location), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ;
    RegCloseKey(key);
    if (!ours) continue;
    location[size / sizeof(WideChar)] = 0;
    // Compared as folders, not names: a short name or another drive letter
    // for it is still this folder.
    FileIdentity a, b;
    if (GetFileIdentity(nullptr, location, &a) && GetFileIdentity(nullptr, folder, &b) && a == b)
      RegDeleteKeyA(root, path);
  }
}

int Box(const WideChar* text, const WideChar* title, UINT flags) {
  return MessageBoxW(nullptr, W(text), W(title), flags | MB_SETFOREGROUND);
}

[[noreturn]] void EndUninstall(int code) {
  CloseLogFile(code);
  ExitProcessNow(code);
}
}  // namespace

void RunUninstaller() {
  const bool quiet = App.QuietRun || App.SilentMode == 1;
  WideChar program[MaxNameLength], folder[MaxNameLength], recordName[MaxNameLength];
  if (!OwnNames(program, folder) ||
      !Join(recordName, folder, UNINSTALL_RECORD))
    EndUninstall(ExitOpenError);
  UninstallRecord* record = CreateObject<UninstallRecord>();
  if (!record) EndUninstall(ExitNoMemory);
  GrowArray<uint8_t> bytes;
  size_t badLine = 0;
  if (!ReadFileHead(recordName, &bytes, MaxRecordBytes, true)) {
    LogLine(true, MsgCannotOpen, recordName);
    EndUninstall(ExitOpenError);
  }
  if (!record->Read(bytes.Data, bytes.Size(), &badLine)) {
    // Changed by hand or by someone else: nothing in it is trusted.
    char narrow[MaxNameLength];
    WideChar line[MaxNameLength + 256];
    if (!WideToChar(recordName, narrow, MaxNameLength)) narrow[0] = 0;
    FormatString(line, MaxNameLength + 256, LoadTextWide(MsgUninstallRecordDamaged), narrow, static_cast<unsigned>(badLine));
    WriteLogLine(true, line);
    if (!quiet) Box(line, LoadTextWide(MsgError), MB_ICONEXCLAMATION);
    EndUninstall(ExitDataError);
  }
  const WideChar* title = record->Product.DisplayName;
  WideChar text[2048];
  if (!quiet) {
    FormatWide(text, 2048, MsgUninstallQuestion, title);
    if (Box(text, title, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) EndUninstall(ExitCancelled);
  }
  // Out of the folder, which cannot go while it is the current one.
  WideChar system[MaxNameLength];
  if (GetSystemDirectoryW(W(system), MaxNameLength) - 1u < MaxNameLength - 1u) SetCurrentDirectoryW(W(system));

  Outcome outcome;
  RemoveShortcuts(*record, outcome);
  RemoveFiles(*record, folder, outcome);
  for (size_t i = record->Entries.Size(); i-- > 0;) {
    WideChar full[MaxNameLength];
    const UninstallEntry& e = record->Entries[i];
    if (e.Item == UninstallItem::Folder && Join(full, folder, W(record->NameOf(e))))
      RemoveEmptyFolder(full, outcome.Restart);
  }
  RemoveSavedValues(*record);
  Unregister(*record, folder);

  // Last, the uninstaller itself: a running program cannot always delete
  // its own file, and then it goes, with the folders it leaves empty, at the
  // next start. That alone asks for no restart: nothing of the program is
  // left to run.
  DeleteFileW(W(recordName));
  bool selfLeft = !DeleteFileW(W(program));
  if (selfLeft) MoveFileExW(W(program), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  WideChar made[MaxNameLength];
  WideCopyBounded(made, folder, MaxNameLength);
  for (uint32_t level = 0; level < record->MadeLevels && !IsRootFolder(made); level++) {
    if (!RemoveDirectoryW(W(made))) {
      if (!selfLeft && !outcome.Restart) break;
      MoveFileExW(W(made), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    }
    WideChar* name = PointToName(made);
    if (name <= made + 1) break;
    name[-1] = 0;
  }

  int code = outcome.Failed ? ExitWarning : outcome.Restart ? ExitRestartNeeded : ExitOk;
  FormatWide(text, 2048, MsgUninstallDone, title);
  LogLine(false, MsgUninstallDone, title);
  if (outcome.Restart) WriteLogLine(false, LoadTextWide(MsgUninstallRestart));
  if (!quiet) {
    // The log names the kept files; the message only says that there are.
    size_t n = WideLength(text);
    for (int id : {MsgUninstallRestart, MsgUninstallSomeKept}) {
      if (!(id == MsgUninstallRestart ? outcome.Restart : outcome.Kept) || n + StringTextSizeW + 2 >= 2048) continue;
      text[n++] = '\n';
      text[n++] = '\n';
      for (const WideChar* t = LoadTextWide(id); *t && n + 1 < 2048; t++) text[n++] = *t;
      text[n] = 0;
    }
    Box(text, title, outcome.Failed ? MB_ICONEXCLAMATION : MB_ICONINFORMATION);
  }
  EndUninstall(code);
}
