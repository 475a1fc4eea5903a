// The script interpreter and its actions on real windows, files, links and
// registry values: each test runs RunScript phases the way the start dialog
// does, on a hidden dialog that has the destination box (id 101).
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/command_line.h"
#include "app/script_parser.h"
#include "app/win32/actions.h"
#include "app/win32/script.h"
#include "core/error_state.h"
#include "core/messages.h"
#include "platform/file_system.h"
#include "support/fake_frontend.h"
#include "unit/platform/platform_test_util.h"

namespace {
// Started as a Setup or Presetup program, this test program only writes its
// command line (and its current folder) to the file named by this variable.
const char RecordVariable[] = "QEL_RECORD_ARGS";
// A global whose constructor runs before any test. When RecordVariable is set, this process was
// started by a script's Setup or Presetup, so it writes its record and exits without running a
// test; otherwise it does nothing.
struct RecordWhenStartedAsSetup {
  RecordWhenStartedAsSetup() {
    char path[MAX_PATH];
    if (!GetEnvironmentVariableA(RecordVariable, path, sizeof path)) return;
    // Give a waiting parent something to wait for.
    Sleep(300);
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);
    // One write of two newline-ended lines. WaitForFile waits for a newline, so an empty,
    // just-created file is not taken as the record.
    std::string line = std::string(GetCommandLineA()) + "\n" + folder + "\n";
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written;
    WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
    // Exits here so the started copy never runs the tests.
    ExitProcess(0);
  }
} recordWhenStartedAsSetup;

// Resets every App field the scripts in this file change, and RunState, so each case starts from
// defaults. The fixture calls it before and after each test, and the table tests call it between
// cases.
void ResetScriptState() {
  FreeScriptTexts();
  App.DefaultDestination[0] = 0;
  App.TempModeOn = App.TempQuestionDeclined = App.SavePathOn = App.ReplaceAll = App.SkipAll = false;
  App.SilentMode = 0;
  App.SilentFromCommandLine = false;
  App.SwitchTail[0] = 0;
  RunState = Running;
}

// Returns TRUE only for WM_INITDIALOG, so the dialog manager sets the default focus; every other
// message gets default handling.
INT_PTR CALLBACK QuietDialog(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// A hidden modeless dialog with a drop-down combo box of id 101, built from a
// template in memory.
class StartWindow {
 public:
  StartWindow() {
    // The template is built in a zeroed vector of 64 WORDs, so every field not set below is zero.
    std::vector<WORD> t(64, 0);
    DLGTEMPLATE* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
    d->style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    d->cdit = 1;
    d->cx = 200;
    d->cy = 100;
    size_t w = sizeof(DLGTEMPLATE) / 2 + 3;  // no menu, default class, empty title
    w = (w + 1) & ~static_cast<size_t>(1);    // items start on a DWORD
    DLGITEMTEMPLATE* item = reinterpret_cast<DLGITEMTEMPLATE*>(&t[w]);
    item->style = WS_CHILD | WS_VISIBLE | CBS_DROPDOWN | WS_VSCROLL;
    item->x = 5;
    item->y = 5;
    item->cx = 150;
    item->cy = 60;
    item->id = 101;
    w += sizeof(DLGITEMTEMPLATE) / 2;
    // 0xFFFF followed by a class atom selects a predefined control class instead of a class name.
    t[w++] = 0xFFFF;
    t[w++] = 0x0085;  // the combo box class
    t[w++] = 0;       // no text
    t[w++] = 0;       // no creation data
    // There is no parent, and without WS_VISIBLE the dialog stays hidden until a test shows it.
    window_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), d, nullptr, QuietDialog, 0);
  }
  ~StartWindow() { DestroyWindow(window_); }
  HWND handle() const { return window_; }
  // Returns the dialog's caption, which the Title and License commands set.
  std::string Title() const {
    char text[1024];
    GetWindowTextA(window_, text, sizeof text);
    return text;
  }
  std::string Destination() const {
    char text[1024];
    GetDlgItemTextA(window_, 101, text, sizeof text);
    return text;
  }
  // Returns the strings in the combo box's drop-down list, in their order.
  std::vector<std::string> DestinationList() const {
    std::vector<std::string> list;
    LRESULT n = SendDlgItemMessageA(window_, 101, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
      char text[1024];
      SendDlgItemMessageA(window_, 101, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      list.push_back(text);
    }
    return list;
  }

 private:
  HWND window_;
};

std::string ReadRegistryString(HKEY root, const char* key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "<absent>";
  char value[1024];
  // One byte is held back so that a terminator can be added, since a stored REG_SZ need not end
  // with one.
  DWORD size = sizeof value - 1, type = 0;
  LONG result = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(k);
  // A failed query or a value that is not REG_SZ reads as "<absent>", the same as a missing key.
  if (result != ERROR_SUCCESS || type != REG_SZ) return "<absent>";
  value[size] = 0;
  return value;
}

void DeleteRegistryValue(HKEY root, const char* key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
  RegDeleteValueA(k, name);
  RegCloseKey(k);
}

// The programs folder from the registry, used to predict where a relative Path lands.
std::string ProgramFilesDir() {
  return ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
}

// A scratch folder that is the current folder for the test's lifetime.
class Destination {
 public:
  // Makes a temporary folder the current folder, since the script's Delete, Setup and Shortcut
  // commands work relative to it.
  Destination() {
    GetCurrentDirectoryA(sizeof saved_, saved_);
    SetCurrentDirectoryA(dir_.path().c_str());
  }
  // The destructor body runs before dir_ is destroyed, so the process has left the folder by the
  // time it is removed.
  ~Destination() { SetCurrentDirectoryA(saved_); }
  std::string operator/(const std::string& rel) const { return dir_ / rel; }
  const std::string& path() const { return dir_.path(); }

 private:
  char saved_[MAX_PATH];
  TempDir dir_;
};

bool Exists(const std::string& name) { return GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Polls every 100 ms, up to seconds × 10 times, and returns "<absent>" when no complete record
// appears.
std::string WaitForFile(const std::string& name, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    std::string s = TempDir::ReadFile(name);
    if (s != "<absent>" && s.find('\n') != std::string::npos) return s;
    Sleep(100);
  }
  return "<absent>";
}

// The parts of a shell link file that a shortcut sets, read from its bytes.
struct LinkFile {
  std::string localPath, description, workingDir, arguments, icon;
  int iconIndex = -1;
};

bool ParseLink(const std::string& bytes, LinkFile* link) {
  // Little-endian readers that return 0 past the end of the bytes, so a short file reads as zeros.
  auto u16 = [&](size_t at) { return at + 2 <= bytes.size() ? uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8) : 0; };
  auto u32 = [&](size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  // A link file starts with its header size, 0x4C; the flags are at 0x14 and the icon index at
  // 0x38.
  if (bytes.size() < 0x4C || u32(0) != 0x4C) return false;
  uint32_t flags = u32(0x14);
  link->iconIndex = static_cast<int32_t>(u32(0x38));
  size_t pos = 0x4C;
  // The optional item ID list is a 16-bit size followed by that many bytes.
  if (flags & 0x1) pos += 2 + u16(pos);  // item id list
  if (flags & 0x2) {                     // link info
    // The link info block starts with its total size. Its flags at +8 tell whether a local base
    // path is present, and the path's offset within the block is at +16.
    uint32_t size = u32(pos);
    if (u32(pos + 8) & 1) link->localPath = bytes.c_str() + pos + u32(pos + 16);
    pos += size;
  }
  bool unicode = flags & 0x80;
  // The optional strings come in this fixed order, each present when its flag bit, from 0x4
  // upward, is set. The second string is read past but not kept.
  std::string* strings[] = {&link->description, nullptr, &link->workingDir, &link->arguments, &link->icon};
  for (int i = 0; i < 5; i++) {
    if (!(flags & (0x4u << i))) continue;
    // Each string starts with a 16-bit character count; in Unicode files each character takes two
    // bytes.
    size_t count = u16(pos);
    pos += 2;
    std::string text;
    for (size_t c = 0; c < count; c++) {
      if (unicode) {
        uint16_t unit = u16(pos + 2 * c);
        // Non-ASCII characters become '?'; the expected strings in these tests are ASCII.
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
      } else {
        text += bytes[pos + c];
      }
    }
    pos += unicode ? 2 * count : count;
    // Some writers count the terminator too.
    while (!text.empty() && text.back() == 0) text.pop_back();
    if (strings[i]) *strings[i] = text;
  }
  // Returns false when the strings ran past the end of the file.
  return pos <= bytes.size();
}

std::string SpecialFolder(int id) {
  char path[MAX_PATH] = "";
  // Leaves the path empty if the folder cannot be found; the tests check that it is not empty
  // before using it.
  SHGetSpecialFolderPathA(nullptr, path, id, FALSE);
  return path;
}

// Answers the first message box with this title and keeps its text.
struct MessageBoxAnswer {
  const char* title;
  int button;
  char text[2048];
  bool seen;
};
// Runs on its own thread, because the message box blocks the thread running the script. Every 50
// ms, for about ten seconds, it looks for a dialog-class window with the title, copies its text
// and posts the button's command. If no box appears, seen stays false.
DWORD WINAPI AnswerMessageBox(void* parameter) {
  MessageBoxAnswer* a = static_cast<MessageBoxAnswer*>(parameter);
  for (int i = 0; i < 200; i++) {
    HWND box = FindWindowA("#32770", a->title);
    if (box) {
      GetDlgItemTextA(box, 0xFFFF, a->text, sizeof a->text);
      a->seen = true;
      // Posted rather than sent, so this thread does not wait on the box's message loop.
      PostMessageA(box, WM_COMMAND, a->button, 0);
      return 0;
    }
    Sleep(50);
  }
  return 0;
}

class Script : public ::testing::Test {
 protected:
  void SetUp() override { ResetScriptState(); }
  void TearDown() override { ResetScriptState(); }
  // Runs the phases in the given order on the same text, as the start dialog does.
  static void Run(HWND window, const char* text, std::initializer_list<ScriptPhase> phases) {
    for (ScriptPhase phase : phases) RunScript(window, text, phase);
  }
};
}  // namespace

TEST_F(Script, TitleTextAndPathInPhaseZero) {
  std::string pf = ProgramFilesDir();
  ASSERT_FALSE(pf.empty());
  // A trailing backslash, so the expected folders below compose the same way the script does.
  if (pf.back() != '\\') pf += '\\';
  // A value with a blank before it stays relative, and "Path" with no value gives the programs
  // folder itself. A lower-case name is still the command, and quotes are removed from an absolute
  // path.
  struct Case {
    const char* script;
    std::string destination;
  } cases[] = {
      {"Path=C:\\x", "C:\\x"},
      {"Path= C:\\x", pf + " C:\\x"},
      {"Path = C:\\x", ""},  // blanks around the name: not a command
      {"Path", pf},
      {"path=My App", pf + "My App"},
      {"Path=\"D:\\Quoted Folder\"", "D:\\Quoted Folder"},
  };
  for (const Case& c : cases) {
    ResetScriptState();
    StartWindow w;
    // The destination is set in DialogReady, after CommentRead; both the combo box and
    // App.DefaultDestination must match.
    Run(w.handle(), c.script, {ScriptPhase::CommentRead, ScriptPhase::DialogReady});
    EXPECT_EQ(w.Destination(), c.destination) << c.script;
    EXPECT_EQ(std::string(App.DefaultDestination), c.destination) << c.script;
  }

  StartWindow w;
  ResetScriptState();
  const char* script = "Title=My Installer\nText=first\nx=y\ntext=second\nTitle=Ignored in phase 1\n";
  // CommentRead sets neither the title nor the text.
  Run(w.handle(), script, {ScriptPhase::CommentRead});
  EXPECT_EQ(w.Title(), "");
  EXPECT_EQ(App.ScriptText, nullptr);
  Run(w.handle(), script, {ScriptPhase::DialogReady});
  EXPECT_EQ(w.Title(), "Ignored in phase 1");  // every Title of phase 0; the last wins
  ASSERT_NE(App.ScriptText, nullptr);
  // Only the lines named Text, in either case, are joined; the x=y line adds nothing.
  EXPECT_STREQ(App.ScriptText, "first<br>second");
}

TEST_F(Script, SilentAndOverwriteActInEveryPhase) {
  struct Case {
    const char* script;
    int silent;
    bool replace, skip;
  } cases[] = {
      {"Silent", 2, false, false},         {"Silent=1", 1, false, false},     {"Silent=5", 5, false, false},
      {"Overwrite", 0, true, false},       {"Overwrite=0", 0, false, false},  {"Overwrite=2", 0, false, true},
      {"Overwrite=1\nOverwrite=x", 0, true, false},
      {"Text\n{\n<b>Hello</b>\nSilent=1\n}\n", 1, false, false},  // block lines are commands too
  };
  for (const Case& c : cases) {
    // Silent and Overwrite give the same result whichever of these three phases runs them.
    for (ScriptPhase phase : {ScriptPhase::CommentRead, ScriptPhase::LicenseDialog, ScriptPhase::AfterDialog}) {
      ResetScriptState();
      RunScript(nullptr, c.script, phase);
      EXPECT_EQ(App.SilentMode, c.silent) << c.script << " phase " << static_cast<int>(phase);
      EXPECT_EQ(App.ReplaceAll, c.replace) << c.script;
      EXPECT_EQ(App.SkipAll, c.skip) << c.script;
    }
  }
  ResetScriptState();
  App.SilentMode = 1;
  App.SilentFromCommandLine = true;
  // A Silent mode taken from the command line is not changed by the script.
  RunScript(nullptr, "Silent=0", ScriptPhase::CommentRead);
  EXPECT_EQ(App.SilentMode, 1);  // a /s on the command line wins
}

// Many short Text lines, in every phase: the reading is linear (it once
// took minutes at this size).
TEST_F(Script, ManyTextLinesGoThrough) {
  std::string script;
  for (int i = 0; i < 320000; i++) script += "Text=x\r\n";
  // Runs all eight phases over the same text. The expected length, 5 × 320000 − 4, shows that the
  // texts were gathered in one phase only, not once per phase.
  for (ScriptPhase phase : {ScriptPhase::CommentRead, ScriptPhase::DialogReady, ScriptPhase::LicenseDialog,
                            ScriptPhase::LicenseAccepted, ScriptPhase::InstallPressed, ScriptPhase::BeforeExtraction,
                            ScriptPhase::AfterExtraction, ScriptPhase::AfterDialog})
    RunScript(nullptr, script.c_str(), phase);
  ASSERT_NE(App.ScriptText, nullptr);
  EXPECT_EQ(strlen(App.ScriptText), 320000u * 5 - 4);
  EXPECT_EQ(std::string(App.ScriptText, 11), "x<br>x<br>x");

  // Many License lines: the last one's block is the text, read once.
  script.clear();
  // License lines alternate with and without a value and end with one that has none; the only
  // braced block follows them.
  for (int i = 0; i < 320000; i++) script += i % 2 ? "License\r\n" : "License=Terms\r\n";
  script += "{\r\nThe terms.\r\n}\r\n";
  RunScript(nullptr, script.c_str(), ScriptPhase::LicenseDialog);
  ASSERT_NE(App.LicenseText, nullptr);
  EXPECT_STREQ(App.LicenseText, "The terms.\r\n");
}

TEST_F(Script, TextBlockAndLicence) {
  StartWindow w;
  const char* script =
      "Text\n{\n<h1>Welcome</h1>   \nPress Install.\n}\nLicense=Licence agreement\n{\nTerms line 1\nTerms line 2\n}\n"
      "License\n{\nSecond licence\n}\n";
  Run(w.handle(), script, {ScriptPhase::CommentRead, ScriptPhase::DialogReady});
  ASSERT_NE(App.ScriptText, nullptr);
  // The block is read with trailing blanks cut and CRLF line ends; there is no licence text before
  // the LicenseDialog phase.
  EXPECT_STREQ(App.ScriptText, "<h1>Welcome</h1>\r\nPress Install.\r\n");
  EXPECT_EQ(App.LicenseText, nullptr);
  RunScript(w.handle(), script, ScriptPhase::LicenseDialog);
  EXPECT_EQ(w.Title(), "Licence agreement");  // an empty License value keeps the title
  ASSERT_NE(App.LicenseText, nullptr);
  // With two License commands, the text is the block of the last one.
  EXPECT_STREQ(App.LicenseText, "Second licence\r\n");
}

TEST_F(Script, DeleteWithWildcardsStaysInTheDestination) {
  Destination d;
  // Creates files in the destination and a subfolder, plus a folder whose name matches *.tmp and
  // holds files of its own.
  for (const char* name : {"a.tmp", "b.TMP", "keep.txt", "ro.tmp", "sub\\gone.txt", "sub\\stay.txt",
                           "old.tmp\\inner.txt", "old.tmp\\deeper\\x.bin"}) {
    CreatePath((d / name).c_str(), nullptr, true);
    TempDir::WriteFile(d / name, "data");
  }
  // A read-only match must still be deleted.
  SetFileAttributesA((d / "ro.tmp").c_str(), FILE_ATTRIBUTE_READONLY);
  // A sibling of the destination that a parent reference would reach.
  std::string outside = d.path() + "_outside.tmp";
  TempDir::WriteFile(outside, "keep me");
  std::string outsideName = outside.substr(outside.rfind('\\') + 1);
  // Mixes a wildcard, a relative path, parent references by name and by wildcard, an absolute
  // system file and a pattern that matches nothing.
  std::string script = "Delete=*.tmp\nDelete=sub\\gone.txt\nDelete=..\\" + outsideName +
                       "\nDelete=..\\*.tmp\nDelete=C:\\windows\\win.ini\nDelete=missing*\n";

  RunScript(nullptr, script.c_str(), ScriptPhase::DialogReady);  // Delete acts in phase 2 only
  EXPECT_TRUE(Exists(d / "a.tmp"));
  RunScript(nullptr, script.c_str(), ScriptPhase::BeforeExtraction);
  // The wildcard matches without regard to case and removes the read-only file and the matching
  // folder with its contents. The named file in sub goes, and its sibling stays.
  for (const char* gone : {"a.tmp", "b.TMP", "ro.tmp", "old.tmp", "sub\\gone.txt"}) EXPECT_FALSE(Exists(d / gone)) << gone;
  for (const char* kept : {"keep.txt", "sub\\stay.txt"}) EXPECT_TRUE(Exists(d / kept)) << kept;
  // Neither the sibling reached through the parent folder nor the absolute path is touched.
  EXPECT_EQ(TempDir::ReadFile(outside), "keep me");
  EXPECT_TRUE(Exists("C:\\windows\\win.ini"));
  DeleteFileA(outside.c_str());
}

// The message of `id` as logged for `argument`.
std::string Logged(int id, const std::string& argument) {
  // Fills the first %s of the English message with the argument, as the log line shows it.
  std::string text = EnglishText(id);
  size_t at = text.find("%s");
  return text.replace(at, 2, argument);
}

TEST_F(Script, DeleteRefusesAndSaysWhy) {
  Destination d;
  TempDir::WriteFile(d / "qel_mine.tmp", "x");
  // Each refusal uses a name that matches nothing, so only the logged reason is compared. Refused:
  // leaving the destination by parent, rooted or drive-relative path, any name in a drive's root
  // with or without a wildcard, and the documents, profile, Windows and programs folders. The last
  // case deletes in the scratch folder and logs nothing.
  struct Case {
    std::string destination;
    const char* value;
    int message;  // 0: deletes, says nothing
  } cases[] = {
      {d.path(), "..\\qel_absent*", MsgDeleteLeavesDestination},
      {d.path(), "\\qel_absent*", MsgDeleteLeavesDestination},
      {d.path(), "C:qel_absent*", MsgDeleteLeavesDestination},
      {"C:\\", "qel_absent_>", MsgDeleteInRoot},
      {"C:\\", "qel_absent", MsgDeleteInRoot},
      {SpecialFolder(CSIDL_PERSONAL), "qel_absent*", MsgDeleteInProtectedFolder},
      {SpecialFolder(CSIDL_PROFILE), "qel_absent*", MsgDeleteInProtectedFolder},
      {SpecialFolder(CSIDL_WINDOWS), "qel_absent*", MsgDeleteInProtectedFolder},
      {SpecialFolder(CSIDL_PROGRAM_FILES), "qel_absent*", MsgDeleteInProtectedFolder},
      {d.path(), "qel_mine*", 0},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.destination.empty()) << c.value;
    // A fresh fake front end per case collects only that case's log lines.
    ScopedFakeFrontend fake;
    // Delete works in the current folder, so each case enters its destination and returns to the
    // scratch folder afterwards.
    ASSERT_TRUE(SetCurrentDirectoryA(c.destination.c_str())) << c.destination;
    RunScript(nullptr, (std::string("Delete=") + c.value).c_str(), ScriptPhase::BeforeExtraction);
    SetCurrentDirectoryA(d.path().c_str());
    std::vector<std::string> lines;
    for (const FakeFrontend::Line& line : fake->lines) lines.push_back(line.text);
    std::vector<std::string> expected;
    if (c.message) expected.push_back(Logged(c.message, c.value));
    EXPECT_EQ(lines, expected) << c.destination << " " << c.value;
  }
  // Only the allowed case removed its file.
  EXPECT_FALSE(Exists(d / "qel_mine.tmp"));
}

TEST_F(Script, SetupGetsTheSwitchTailAndPresetupIsWaitedFor) {
  Destination d;
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, sizeof self);
  // A copy of this test program serves as the Setup program. Started with RecordVariable in its
  // environment, it records its command line and exits.
  ASSERT_TRUE(CopyFileA(self, (d / "helper.exe").c_str(), FALSE));
  std::string record = d / "record.txt";
  // Set in this process so that the started programs inherit it.
  SetEnvironmentVariableA(RecordVariable, record.c_str());

  // Setup: the destination's program by its full path, /x and then the tail.
  strcpy(App.SwitchTail, " /s");
  RunScript(nullptr, "Setup=helper.exe /x", ScriptPhase::DialogReady);
  // Setup does nothing in DialogReady.
  EXPECT_FALSE(Exists(record));
  RunScript(nullptr, "Setup=helper.exe /x", ScriptPhase::AfterDialog);
  // Setup is started without being waited for, so the record is polled for up to 20 seconds.
  std::string seen = WaitForFile(record, 20);
  EXPECT_NE(seen.find("helper.exe"), std::string::npos) << seen;
  // The command line holds the program's full path in the destination.
  EXPECT_NE(seen.find(d.path()), std::string::npos) << seen;
  EXPECT_NE(seen.find("/x /s"), std::string::npos) << seen;
  DeleteFileA(record.c_str());

  // Presetup: found with ".exe" added, waited for while the window is hidden.
  App.SwitchTail[0] = 0;
  StartWindow w;
  ShowWindow(w.handle(), SW_SHOWNOACTIVATE);
  // The program's name is quoted and has no extension, and quoted arguments are passed on as
  // written.
  RunScript(w.handle(), "Presetup=\"helper\" -p \"two words\"", ScriptPhase::InstallPressed);
  // The record is read at once, because RunScript returned only after the Presetup program ended.
  seen = TempDir::ReadFile(record);
  EXPECT_NE(seen.find("-p \"two words\""), std::string::npos) << seen;
  // The window hidden during the wait is shown again afterwards.
  EXPECT_TRUE(IsWindowVisible(w.handle()));
  DeleteFileA(record.c_str());

  // A Presetup program that is not there runs nothing.
  RunScript(w.handle(), "Presetup=absent -p", ScriptPhase::InstallPressed);
  // Gives any program that did start time to write its record.
  Sleep(500);
  EXPECT_FALSE(Exists(record));
  SetEnvironmentVariableA(RecordVariable, nullptr);
}

TEST_F(Script, InfSetupIsInstalled) {
  Destination d;
  const char* key = "Software\\Tovrel SFX Test";
  RegDeleteKeyA(HKEY_CURRENT_USER, key);
  // An INF whose DefaultInstall section adds one string value under HKEY_CURRENT_USER.
  TempDir::WriteFile(d / "setup.inf",
                     "[Version]\r\nSignature=\"$Chicago$\"\r\n\r\n[DefaultInstall]\r\nAddReg=Values\r\n\r\n"
                     "[Values]\r\nHKCU,\"Software\\Tovrel SFX Test\",\"FromInf\",,\"installed\"\r\n");
  // The system installs the INF in another process, so the value is polled for up to 10 seconds.
  RunScript(nullptr, "Setup=setup.inf", ScriptPhase::AfterDialog);
  std::string value;
  for (int i = 0; i < 100 && (value = ReadRegistryString(HKEY_CURRENT_USER, key, "FromInf")) == "<absent>"; i++)
    Sleep(100);
  EXPECT_EQ(value, "installed");
  RegDeleteKeyA(HKEY_CURRENT_USER, key);
  // The installing process may still be running in the destination.
  Sleep(1000);
}

TEST_F(Script, TempModeCreatesAFreshFolderAndRemovesIt) {
  Destination d;
  std::string temp = d / "tmp";
  CreateDirectoryA(temp.c_str(), nullptr);
  CreateDirectoryA((temp + "\\QelSFX0").c_str(), nullptr);   // taken by a folder
  TempDir::WriteFile(temp + "\\QelSFX1", "a file");          // taken by a file
  char savedTmp[MAX_PATH] = "";
  GetEnvironmentVariableA("TMP", savedTmp, sizeof savedTmp);
  SetEnvironmentVariableA("TMP", temp.c_str());

  StartWindow w;
  const char* script = "Path=C:\\ignored\nTempMode\n";
  // TempMode replaces the Path destination with a new numbered folder under TMP and sets Silent
  // mode 2. Numbers 0 and 1 are taken by a folder and a file, so number 2 is used.
  Run(w.handle(), script, {ScriptPhase::CommentRead, ScriptPhase::DialogReady, ScriptPhase::LicenseAccepted});
  EXPECT_TRUE(App.TempModeOn);
  EXPECT_EQ(App.SilentMode, 2);
  std::string folder = temp + "\\QelSFX2";
  EXPECT_EQ(w.Destination(), folder);
  // Made at once, before any extraction: nobody else can own or fill it.
  EXPECT_TRUE(Exists(folder));
  RunScript(w.handle(), script, ScriptPhase::LicenseAccepted);  // a second pass keeps the same folder
  EXPECT_EQ(w.Destination(), folder);
  EXPECT_FALSE(Exists(temp + "\\QelSFX3"));

  // Extracted into, then removed with its contents.
  ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
  TempDir::WriteFile(folder + "\\payload.bin", "x");
  CreateDirectoryA((folder + "\\sub").c_str(), nullptr);
  TempDir::WriteFile(folder + "\\sub\\more.bin", "x");
  // Called with the folder as the current folder, as after extraction. The folder goes with its
  // contents, while the older folder that only shares the name pattern stays.
  RemoveTempFolder();
  EXPECT_FALSE(Exists(folder));
  EXPECT_TRUE(Exists(temp + "\\QelSFX0"));

  // A folder that only has the name is never removed.
  ResetScriptState();
  std::string foreign = temp + "\\QelSFXmine";
  CreateDirectoryA(foreign.c_str(), nullptr);
  TempDir::WriteFile(foreign + "\\important.txt", "x");
  // The new run makes its folder again under the freed number 2, but the current folder is now one
  // the run did not make.
  Run(w.handle(), "TempMode", {ScriptPhase::CommentRead, ScriptPhase::LicenseAccepted});
  ASSERT_TRUE(SetCurrentDirectoryA(foreign.c_str()));
  RemoveTempFolder();
  EXPECT_TRUE(Exists(foreign + "\\important.txt"));
  EXPECT_FALSE(Exists(folder));  // the new, never used folder went away
  SetCurrentDirectoryA(d.path().c_str());
  SetEnvironmentVariableA("TMP", savedTmp[0] ? savedTmp : nullptr);
}

TEST_F(Script, TempModeQuestion) {
  Destination d;
  std::string temp = d / "tmp";
  CreateDirectoryA(temp.c_str(), nullptr);
  char savedTmp[MAX_PATH] = "";
  GetEnvironmentVariableA("TMP", savedTmp, sizeof savedTmp);
  SetEnvironmentVariableA("TMP", temp.c_str());
  // The question and title come either from an '@' split or from two arguments, the first quoted
  // around its comma; backslash-n in the value becomes a line break in the box. IDNO declines,
  // which cancels the run.
  struct Case {
    const char* script;
    const char* title;
    const char* question;
    int button;
  } cases[] = {
      {"TempMode=Start the tool?\\nIt is small.@Tool launcher", "Tool launcher", "Start the tool?\nIt is small.", IDNO},
      {"TempMode=\"Run it, now?\",Second title", "Second title", "Run it, now?", IDYES},
  };
  for (const Case& c : cases) {
    ResetScriptState();
    StartWindow w;
    MessageBoxAnswer answer{c.title, c.button, "", false};
    // Started before the phases, because the message box blocks RunScript until the helper answers
    // it.
    HANDLE thread = CreateThread(nullptr, 0, AnswerMessageBox, &answer, 0, nullptr);
    Run(w.handle(), c.script, {ScriptPhase::CommentRead, ScriptPhase::DialogReady, ScriptPhase::LicenseAccepted});
    // The helper ends after answering, or after about ten seconds.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_TRUE(answer.seen) << c.script;
    EXPECT_STREQ(answer.text, c.question);
    bool declined = c.button == IDNO;
    EXPECT_EQ(App.TempQuestionDeclined, declined);
    EXPECT_EQ(static_cast<int>(RunState), declined ? CancelRequested : Running);
    std::string folder = w.Destination();
    // The folder is made even when the question is declined.
    EXPECT_TRUE(Exists(folder));
    // Declined: nothing is extracted, and the empty folder goes.
    RemoveTempFolder();
    EXPECT_FALSE(Exists(folder));
  }

  // Started with /s: no question at all.
  ResetScriptState();
  App.SilentMode = 1;
  App.SilentFromCommandLine = true;
  StartWindow w;
  // With Silent from the command line, no box is shown and the mode stays 1; the folder made is
  // removed afterwards.
  Run(w.handle(), "TempMode=Never asked?@Nobody",
      {ScriptPhase::CommentRead, ScriptPhase::DialogReady, ScriptPhase::LicenseAccepted});
  EXPECT_FALSE(App.TempQuestionDeclined);
  EXPECT_EQ(App.SilentMode, 1);
  RemoveTempFolder();
  SetEnvironmentVariableA("TMP", savedTmp[0] ? savedTmp : nullptr);
}

TEST_F(Script, ShortcutsAreSavedLinks) {
  Destination d;
  // Creates target files in the destination, one of them inside a folder.
  TempDir::WriteFile(d / "notepad.exe", "x");
  CreateDirectoryA((d / "bin").c_str(), nullptr);
  TempDir::WriteFile(d / "bin\\tool.exe", "x");
  std::string programs = SpecialFolder(CSIDL_PROGRAMS), startup = SpecialFolder(CSIDL_STARTUP);
  ASSERT_FALSE(programs.empty());
  // The fields are location, target with arguments, subfolder, description, link name and icon.
  // The first target is quoted as a whole with an empty name, so the link is named after the
  // target text. The second has a switch glued to the target and a lower-case location. The third
  // uses doubled quotes in a quoted field and a name already ending in .lnk.
  const char* script =
      "Shortcut=P, \"notepad.exe readme.txt\", QelSFX Test, Read me, , shell32.dll\n"
      "Shortcut=p, bin\\tool.exe/x -y, QelSFX Test\\Nested, , My Tool\n"
      "Shortcut=T, \"\"\"bin\\tool.exe\"\" --quoted\", , , Quoted.lnk\n";
  // InstallPressed creates nothing; the links are made in AfterExtraction.
  RunScript(nullptr, script, ScriptPhase::InstallPressed);
  EXPECT_FALSE(Exists(programs + "\\QelSFX Test"));
  RunScript(nullptr, script, ScriptPhase::AfterExtraction);

  // The working folder is the target's folder, and the arguments keep the blank after a quoted
  // target.
  struct Expected {
    std::string link, target, arguments, workingDir, description, icon;
  } expected[] = {
      {programs + "\\QelSFX Test\\notepad.exe readme.txt.lnk", d / "notepad.exe", "readme.txt", d.path(), "Read me",
       "shell32.dll"},
      {programs + "\\QelSFX Test\\Nested\\My Tool.lnk", d / "bin\\tool.exe", "/x -y", d / "bin", "", ""},
      {startup + "\\Quoted.lnk", d / "bin\\tool.exe", " --quoted", d / "bin", "", ""},
  };
  for (const Expected& e : expected) {
    std::string bytes = TempDir::ReadFile(e.link);
    ASSERT_NE(bytes, "<absent>") << e.link;
    LinkFile link;
    ASSERT_TRUE(ParseLink(bytes, &link)) << e.link;
    // Paths are compared without regard to case, since the link may store them in another case.
    EXPECT_EQ(CompareNoCase(link.localPath.c_str(), e.target.c_str()), 0) << link.localPath;
    EXPECT_EQ(link.arguments, e.arguments) << e.link;
    EXPECT_EQ(CompareNoCase(link.workingDir.c_str(), e.workingDir.c_str()), 0) << link.workingDir;
    EXPECT_EQ(link.description, e.description) << e.link;
    EXPECT_EQ(link.icon, e.icon) << e.link;

    // The system's own reading of the link agrees on the target.
    IShellLinkA* shell = nullptr;
    CoInitialize(nullptr);
    // The system's shell link object loads the file and reports its target, which is checked
    // against the same path.
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                           reinterpret_cast<void**>(&shell))));
    IPersistFile* file = nullptr;
    shell->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, e.link.c_str(), -1, wide, MAX_PATH);
    EXPECT_TRUE(SUCCEEDED(file->Load(wide, STGM_READ)));
    char target[MAX_PATH] = "";
    shell->GetPath(target, sizeof target, nullptr, 0);
    EXPECT_EQ(CompareNoCase(target, e.target.c_str()), 0) << target;
    file->Release();
    shell->Release();
    CoUninitialize();
    DeleteFileA(e.link.c_str());
  }
  RemoveDirectoryA((programs + "\\QelSFX Test\\Nested").c_str());
  RemoveDirectoryA((programs + "\\QelSFX Test").c_str());
}

TEST_F(Script, ShortcutsStayUnderTheirLocation) {
  Destination d;
  TempDir::WriteFile(d / "tool.exe", "x");
  std::string programs = SpecialFolder(CSIDL_PROGRAMS);
  // The parent of the Programs folder, where a climbing subfolder would land.
  std::string above = programs.substr(0, programs.rfind('\\'));
  ScopedFakeFrontend fake;
  // Subfolders that climb out or name a drive, and link names that are a device name or contain a
  // colon, are refused with a logged message. A name with parent steps keeps only its last
  // component.
  const char* script =
      "Shortcut=P, tool.exe, ..\\QelSFX Up, , climbs\n"
      "Shortcut=P, tool.exe, QelSFX Test\\..\\..\\QelSFX Up, , climbs later\n"
      "Shortcut=P, tool.exe, C:\\QelSFX Up, , drive\n"
      "Shortcut=P, tool.exe, QelSFX Test, , NUL\n"
      "Shortcut=P, tool.exe, QelSFX Test, , ab:c\n"
      "Shortcut=P, tool.exe, QelSFX Test, , ..\\..\\kept name\n";
  RunScript(nullptr, script, ScriptPhase::AfterExtraction);
  EXPECT_FALSE(Exists(above + "\\QelSFX Up"));
  EXPECT_FALSE(Exists("C:\\QelSFX Up"));
  // The name with a colon did not make a file named after its first part.
  EXPECT_FALSE(Exists(programs + "\\QelSFX Test\\ab"));
  // Only the last component of a name counts: that one is made, in place.
  std::string kept = programs + "\\QelSFX Test\\kept name.lnk";
  EXPECT_TRUE(Exists(kept));
  std::vector<std::string> lines;
  for (const FakeFrontend::Line& line : fake->lines) lines.push_back(line.text);
  std::vector<std::string> expected = {Logged(MsgShortcutOutsideLocation, "climbs"),
                                       Logged(MsgShortcutOutsideLocation, "climbs later"),
                                       Logged(MsgShortcutOutsideLocation, "drive"),
                                       Logged(MsgShortcutOutsideLocation, "NUL"),
                                       Logged(MsgShortcutOutsideLocation, "ab:c")};
  EXPECT_EQ(lines, expected);
  DeleteFileA(kept.c_str());
  RemoveDirectoryA((programs + "\\QelSFX Test").c_str());
}

TEST_F(Script, SavePathRemembersTheChosenFolderAcrossRuns) {
  const char* key = "Software\\Tovrel SFX";
  const char* script = "Path=QelSFX Remembered\nSavePath\n";
  std::string pf = ProgramFilesDir();
  // Composed the way ComposeDestination joins a relative Path.
  std::string proposed = pf + (pf.back() == '\\' ? "" : "\\") + "QelSFX Remembered";
  std::string valueName = proposed;
  // The same mapping as MakeSavedValueName, giving the name of the registry value for that folder.
  for (char& c : valueName)
    if (c == ':' || c == '\\' || c == '/') c = '%';
  // Removed first, so a value left by an earlier run does not change the result.
  DeleteRegistryValue(HKEY_CURRENT_USER, key, valueName.c_str());

  {  // First run: the script's folder is proposed; the user picks another.
    StartWindow w;
    Run(w.handle(), script, {ScriptPhase::CommentRead, ScriptPhase::DialogReady});
    EXPECT_TRUE(App.SavePathOn);
    EXPECT_EQ(w.Destination(), proposed);
    // Before anything is saved, the list holds only the script's folder.
    EXPECT_EQ(w.DestinationList(), std::vector<std::string>{proposed});
    // With SavePath on, the picked folder is written under HKEY_CURRENT_USER, in a value named
    // after the script's folder.
    SaveDestination("C:\\Chosen Place");
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, valueName.c_str()), "C:\\Chosen Place");
  }
  ResetScriptState();
  {  // Second run: the chosen folder comes back; the script's own stays in the list.
    StartWindow w;
    Run(w.handle(), script, {ScriptPhase::CommentRead, ScriptPhase::DialogReady});
    EXPECT_EQ(w.Destination(), "C:\\Chosen Place");
    // The saved folder is proposed and added to the list after the script's own folder.
    EXPECT_EQ(w.DestinationList(), (std::vector<std::string>{proposed, "C:\\Chosen Place"}));
  }
  ResetScriptState();
  {  // Without SavePath nothing is read or written.
    StartWindow w;
    Run(w.handle(), "Path=QelSFX Remembered", {ScriptPhase::CommentRead, ScriptPhase::DialogReady});
    EXPECT_EQ(w.Destination(), proposed);
    SaveDestination("C:\\Other");
    // The value is still the first run's, because SaveDestination wrote nothing.
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, key, valueName.c_str()), "C:\\Chosen Place");
  }
  DeleteRegistryValue(HKEY_CURRENT_USER, key, valueName.c_str());
}
