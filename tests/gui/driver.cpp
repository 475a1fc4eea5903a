// qelgui_driver: plays a person at the keyboard for a Windows program. It
// starts the program, waits for its dialogs, reads their texts, types into
// fields, presses buttons and waits for the exit code, printing one line per
// thing it saw so that a test can compare them. Nothing here is part of the
// products; it only talks to their windows through ordinary window messages.
//
//   qelgui_driver [--cwd DIR] [--timeout SEC] [--out FILE] [--shots DIR] [--timing]
//                 [--desktop NAME] [--tail TEXT] [--limited] (--scenario FILE | --steps "STEP; STEP; ...")
//                 -- PROGRAM [ARGS...]
//
// --keep-open FILE FLAG holds FILE open (shared for reading only) until FLAG,
// which it creates once it holds the file, is gone.
//
// --tail puts TEXT after the quoted program name exactly as it stands (no
// quoting), as a deployment tool writes a line such as /D=C:\My Folder.
//
// --limited starts the program with the user's token without administrator
// rights (the linked token of an elevated one), as a normal start under UAC.
//
// --desktop runs the program on a desktop that Wine draws as one window of its
// own (started beforehand with "explorer /desktop=NAME,WxH"): its dialogs then
// get captions for screenshots, and closing one costs no wait for a window
// manager that a bare X server does not have. Wine closes such a desktop when
// its last program ends, so the test keeps one driver on it that only waits:
//   explorer /desktop=NAME,WxH qelgui_driver --hold FILE   (until FILE is gone)
//
// Steps (one per line or separated by ';'; '#' starts a comment; text in
// double quotes, with \" and \\ as the only escapes):
//   wait KIND|"Title" [SEC]   wait for a visible dialog; it becomes the current one
//   title "text"              the current dialog's caption must be this
//   expect ID "text"          control ID must hold exactly this text
//   contains ID "text"        control ID must contain this text
//   read ID                   print TEXT ID "..."
//   waitfor ID "text" [SEC]   wait until control ID holds exactly this text
//   log                       print the lines of control 103 as LOG lines
//   logcontains "text"        some line of control 103 must contain this text
//   dump                      print every control of the current dialog
//   geometry                  print GEOMETRY w h LTR|RTL: the dialog's client
//                             size and its layout direction
//   enabled ID | disabled ID  the control must be in this state
//   shows "text"              some control of the dialog holds exactly this text
//                             (the text of a message box)
//   progress                  print PROGRESS n (control 104)
//   waitprogress N [SEC]      wait until the progress bar stands at N or more
//   set ID "text"             type into a field (WM_SETTEXT)
//   click ID                  press a button (BM_CLICK); for a button that ends
//                             a prompt, wait until the prompt is gone
//   cancel | close            Escape (IDCANCEL) | the close box (SC_CLOSE)
//   gone [SEC]                wait until the current dialog has disappeared
//   folder "path"             in the folder browser: select the folder, press OK
//   file "path"               in the open-file dialog: type the name, press OK
//   shot NAME                 hand over for a screenshot (with --shots)
//   exit N [SEC]              wait for the program's end; its exit code must be N
// KIND is one of STARTDLG GETPASSWORD1 ASKNEXTVOL REPLACEFILEDLG RENAMEDLG
// LICENSEDLG FOLDERBROWSER OPENFILE, recognised by control ids and classes
// (the captions of the start and licence dialogs come from the archive's script).
//
// Output lines: DIALOG, TEXT, LOG, CONTROL, GEOMETRY, PROGRESS, SHOT, SEEN (a window that
// showed while waiting for the end), EXIT, FAIL. The
// driver's own exit code is 0 when every step held, 1 when one failed, 2 on a
// usage error. A program still running after a failure is ended, so that a
// broken run never hangs the test.
#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

using std::string;
using std::vector;
using std::wstring;

FILE* gOut = nullptr;
bool gTiming = false;
DWORD gStartTick = 0;

string Utf8(const wstring& w) {
  if (w.empty()) return string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

wstring Wide(const string& s) {
  if (s.empty()) return wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// Texts are printed in double quotes with the same two escapes the scenarios
// use, plus \r and \n so that one text stays on one line.
string Quote(const wstring& w) {
  string s = "\"";
  for (char c : Utf8(w)) {
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\n') {
      s += "\\n";
    } else {
      s += c;
    }
  }
  return s + "\"";
}

void Line(const string& text) {
  printf("%s\n", text.c_str());
  fflush(stdout);
  if (gOut) {
    fprintf(gOut, "%s\n", text.c_str());
    fflush(gOut);
  }
}

void Timing(const string& what) {
  if (!gTiming) return;
  char buf[64];
  snprintf(buf, sizeof buf, " %lu ms", static_cast<unsigned long>(GetTickCount() - gStartTick));
  Line("ELAPSED " + what + buf);
}

// ---- scenario text ------------------------------------------------------

struct Step {
  int line = 0;
  vector<string> words;
};

bool Tokenize(const string& text, vector<Step>& steps, string& error) {
  Step cur;
  int line = 1;
  size_t i = 0;
  auto flush = [&]() {
    if (!cur.words.empty()) steps.push_back(cur);
    cur = Step();
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      flush();
      line++;
      i++;
    } else if (c == ';') {
      flush();
      i++;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      i++;
    } else if (c == '#') {
      while (i < text.size() && text[i] != '\n') i++;
    } else if (c == '"') {
      string word;
      i++;
      for (;;) {
        if (i >= text.size()) {
          error = "line " + std::to_string(line) + ": unterminated quote";
          return false;
        }
        char d = text[i++];
        if (d == '"') break;
        if (d == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) d = text[i++];
        word += d;
      }
      if (cur.words.empty()) cur.line = line;
      cur.words.push_back(word);
    } else {
      string word;
      while (i < text.size() && !strchr(" \t\r\n;\"", text[i])) word += text[i++];
      if (cur.words.empty()) cur.line = line;
      cur.words.push_back(word);
    }
  }
  flush();
  return true;
}

// ---- windows of the program --------------------------------------------

wstring ClassOf(HWND w) {
  wchar_t buf[256] = {};
  GetClassNameW(w, buf, 256);
  return buf;
}

// WM_GETTEXT crosses the process boundary with its buffer; GetWindowText
// would only give the caption the window manager keeps, not an edit's text.
wstring TextOf(HWND w) {
  DWORD_PTR len = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &len)) return wstring();
  vector<wchar_t> buf(len + 2, 0);
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()), SMTO_ABORTIFHUNG,
                           5000, &got))
    return wstring();
  return wstring(buf.data());
}

struct Kind {
  const char* name;
  const wchar_t* title;  // null: any caption
  // Controls that must be there: id and class (prefix match, case-insensitive).
  struct Need {
    int id;
    const wchar_t* cls;
  } needs[6];
  int closers[7];  // buttons that end the dialog
};

// The start dialog's text area may be a rich-edit or a plain edit control,
// and its caption comes from the script, so it is known by its other controls.
const Kind kKinds[] = {
    {"STARTDLG", nullptr, {{101, L"ComboBox"}, {102, L"Button"}, {103, L""}, {104, L"msctls_progress32"}, {1, L"Button"}, {2, L"Button"}}, {0}},
    {"GETPASSWORD1", L"Enter password", {{101, L"Edit"}, {102, L"Static"}, {1, L"Button"}, {2, L"Button"}}, {1, 2, 0}},
    {"ASKNEXTVOL", L"Next volume is required", {{101, L"Edit"}, {102, L"Button"}, {1, L"Button"}, {2, L"Button"}}, {1, 2, 0}},
    {"REPLACEFILEDLG", nullptr, {{101, L"Static"}, {108, L"Button"}, {109, L"Button"}, {110, L"Button"}, {112, L"Button"}, {113, L"Button"}}, {108, 109, 110, 111, 112, 113, 0}},
    {"RENAMEDLG", L"Rename", {{101, L"Edit"}, {102, L"Edit"}, {1, L"Button"}, {2, L"Button"}}, {1, 2, 0}},
    {"LICENSEDLG", nullptr, {{101, L""}, {102, L"Static"}, {1, L"Button"}, {2, L"Button"}}, {1, 2, 0}},
    {"FOLDERBROWSER", nullptr, {{0, L"SysTreeView32"}}, {1, 2, 0}},
    {"OPENFILE", nullptr, {{1, L"Button"}, {2, L"Button"}, {0x470, L"ComboBox"}}, {1, 2, 0}},
};

HWND FindChildOfClass(HWND parent, const wchar_t* cls) {
  struct Ctx {
    const wchar_t* cls;
    HWND found;
  } ctx{cls, nullptr};
  EnumChildWindows(
      parent,
      [](HWND w, LPARAM p) CALLBACK -> BOOL {
        Ctx* c = reinterpret_cast<Ctx*>(p);
        if (_wcsnicmp(ClassOf(w).c_str(), c->cls, wcslen(c->cls)) == 0) {
          c->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ctx));
  return ctx.found;
}

bool Matches(HWND w, const Kind& k) {
  if (ClassOf(w) != L"#32770") return false;
  if (k.title) {
    wchar_t buf[512] = {};
    GetWindowTextW(w, buf, 512);
    if (wcscmp(buf, k.title) != 0) return false;
  }
  for (const Kind::Need& n : k.needs) {
    if (!n.cls) break;
    HWND c = n.id ? GetDlgItem(w, n.id) : FindChildOfClass(w, n.cls);
    if (!c) return false;
    if (n.cls[0] && _wcsnicmp(ClassOf(c).c_str(), n.cls, wcslen(n.cls)) != 0) return false;
  }
  // The licence dialog looks like a slimmer start dialog: tell them apart.
  if (strcmp(k.name, "LICENSEDLG") == 0 && GetDlgItem(w, 104)) return false;
  return true;
}

const Kind* KindOf(HWND w) {
  for (const Kind& k : kKinds)
    if (Matches(w, k)) return &k;
  return nullptr;
}

DWORD gPid = 0;
HANDLE gProcess = nullptr;

// The user's token without administrator rights (the other half of an
// elevated one), as a normal start under UAC would give the program.
HANDLE LimitedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  BOOL ok = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!ok) return nullptr;
  TOKEN_ELEVATION elevation{};
  if (!GetTokenInformation(linked.LinkedToken, TokenElevation, &elevation, sizeof elevation, &size) ||
      elevation.TokenIsElevated) {
    CloseHandle(linked.LinkedToken);
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return linked.LinkedToken;
}

// The program and the processes it started (a copy of itself started again
// with other rights is the same installation to the person at the screen).
std::set<DWORD> gFamily;

void FindFamily() {
  gFamily.clear();
  gFamily.insert(gPid);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) all.push_back(entry);
  CloseHandle(snapshot);
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : all)
      if (gFamily.count(e.th32ParentProcessID) && gFamily.insert(e.th32ProcessID).second) grew = true;
  }
}

vector<HWND> VisibleWindows() {
  vector<HWND> out;
  FindFamily();
  EnumWindows(
      [](HWND w, LPARAM p) CALLBACK -> BOOL {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (gFamily.count(pid) && IsWindowVisible(w)) reinterpret_cast<vector<HWND>*>(p)->push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

string Describe(HWND w) {
  wchar_t buf[512] = {};
  GetWindowTextW(w, buf, 512);
  const Kind* k = KindOf(w);
  return Quote(buf) + " [" + (k ? k->name : Utf8(ClassOf(w))) + "]";
}

string VisibleList() {
  string s;
  for (HWND w : VisibleWindows()) s += (s.empty() ? "" : ", ") + Describe(w);
  return s.empty() ? "none" : s;
}

bool ProcessEnded() { return WaitForSingleObject(gProcess, 0) == WAIT_OBJECT_0; }

// Windows shown by the program, as the system announces them: polling alone
// misses a window that shows for a moment only (a dialog that flashes up and
// is gone again before anyone could read it still counts as shown).
struct Shown {
  HWND window;
  string description;
};
vector<Shown> gShown;

void CALLBACK OnShow(HWINEVENTHOOK, DWORD, HWND w, LONG object, LONG, DWORD, DWORD) {
  if (object != OBJID_WINDOW || !w || GetAncestor(w, GA_ROOT) != w) return;
  gShown.push_back({w, Describe(w)});
}

// Waits a little while delivering the announcements above.
void Pause(DWORD ms) {
  MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// ---- the run -------------------------------------------------------------

struct Failure {
  string text;
};

class Runner {
 public:
  Runner(const vector<Step>& steps, DWORD timeoutMs, const wstring& shots)
      : steps_(steps), timeoutMs_(timeoutMs), shots_(shots) {}

  bool Run() {
    for (const Step& s : steps_) {
      step_ = &s;
      if (!Do(s.words)) return false;
    }
    if (!exited_) return WaitExit(-1, 120000);
    return true;
  }

 private:
  bool Fail(const string& text) {
    string where = "FAIL";
    if (step_) {
      where += " step " + std::to_string(step_ - steps_.data() + 1) + " (";
      for (size_t i = 0; i < step_->words.size(); i++) where += (i ? " " : "") + step_->words[i];
      where += ")";
    }
    Line(where + ": " + text);
    return false;
  }

  DWORD Seconds(const vector<string>& w, size_t i, DWORD dflt) {
    return i < w.size() ? static_cast<DWORD>(atof(w[i].c_str()) * 1000) : dflt;
  }

  bool NeedCurrent() {
    if (current_ && IsWindow(current_)) return true;
    Fail("no current dialog (the last one is gone; use wait first)");
    return false;
  }

  HWND Control(const string& idText) {
    int id = static_cast<int>(strtol(idText.c_str(), nullptr, 0));
    HWND c = GetDlgItem(current_, id);
    if (!c) Fail("the dialog has no control " + idText);
    return c;
  }

  // Lets the program catch up with the messages already sent to it, so that
  // what is read next is what it shows now.
  void Sync() {
    DWORD_PTR r;
    if (current_) SendMessageTimeoutW(current_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &r);
  }

  bool Do(const vector<string>& w) {
    const string& op = w[0];
    auto arg = [&](size_t i) -> const string& {
      static const string empty;
      return i < w.size() ? w[i] : empty;
    };
    if (op == "wait") return w.size() >= 2 ? Wait(w[1], Seconds(w, 2, timeoutMs_)) : Fail("wait what?");
    if (op == "exit") return w.size() >= 2 ? WaitExit(atoi(w[1].c_str()), Seconds(w, 2, 120000)) : Fail("exit what?");
    if (op == "shot") return w.size() >= 2 ? Shot(w[1]) : Fail("shot needs a name");
    if (!NeedCurrent()) return false;
    Sync();
    if (op == "title") {
      wchar_t buf[512] = {};
      GetWindowTextW(current_, buf, 512);
      if (Utf8(buf) != arg(1)) return Fail("title is " + Quote(buf) + ", expected " + Quote(Wide(arg(1))));
      return true;
    }
    if (op == "expect" || op == "contains") {
      HWND c = Control(arg(1));
      if (!c) return false;
      string got = Utf8(TextOf(c));
      bool ok = op == "expect" ? got == arg(2) : got.find(arg(2)) != string::npos;
      if (!ok) return Fail("control " + arg(1) + " holds " + Quote(Wide(got)) + ", expected " +
                           (op == "expect" ? "" : "to contain ") + Quote(Wide(arg(2))));
      return true;
    }
    if (op == "waitfor") {
      HWND c = Control(arg(1));
      if (!c) return false;
      DWORD start = GetTickCount();
      for (;;) {
        string got = Utf8(TextOf(c));
        if (got == arg(2)) return true;
        if (ProcessEnded() || !IsWindow(c)) return Fail("the dialog went away before control " + arg(1) + " showed " + Quote(Wide(arg(2))));
        if (GetTickCount() - start > Seconds(w, 3, timeoutMs_))
          return Fail("control " + arg(1) + " still holds " + Quote(Wide(got)) + ", not " + Quote(Wide(arg(2))));
        Pause(20);
      }
    }
    if (op == "read") {
      HWND c = Control(arg(1));
      if (!c) return false;
      Line("TEXT " + arg(1) + " " + Quote(TextOf(c)));
      return true;
    }
    if (op == "log" || op == "logcontains") {
      HWND c = Control("103");
      if (!c) return false;
      vector<string> lines = SplitLines(TextOf(c));
      if (op == "log") {
        for (const string& l : lines) Line("LOG " + l);
        return true;
      }
      for (const string& l : lines)
        if (l.find(arg(1)) != string::npos) return true;
      return Fail("no log line contains " + Quote(Wide(arg(1))));
    }
    if (op == "dump") return Dump();
    if (op == "geometry") {
      RECT r;
      GetClientRect(current_, &r);
      const bool rtl = (GetWindowLongW(current_, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
      Line("GEOMETRY " + std::to_string(r.right) + " " + std::to_string(r.bottom) + (rtl ? " RTL" : " LTR"));
      return true;
    }
    if (op == "enabled" || op == "disabled") {
      HWND c = Control(arg(1));
      if (!c) return false;
      bool on = IsWindowEnabled(c) != 0;
      if (on != (op == "enabled")) return Fail("control " + arg(1) + " is " + (on ? "enabled" : "disabled"));
      return true;
    }
    if (op == "shows") {
      for (HWND k : Children())
        if (Utf8(TextOf(k)) == arg(1)) return true;
      return Fail("no control shows " + Quote(Wide(arg(1))));
    }
    if (op == "progress" || op == "waitprogress") {
      HWND c = Control("104");
      if (!c) return false;
      DWORD start = GetTickCount();
      int want = atoi(arg(1).c_str());
      for (;;) {
        DWORD_PTR pos = 0;
        SendMessageTimeoutW(c, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &pos);
        if (op == "progress") {
          Line("PROGRESS " + std::to_string(pos));
          return true;
        }
        if (static_cast<int>(pos) >= want) return true;
        if (ProcessEnded() || !IsWindow(c)) return Fail("the program ended before the progress reached " + arg(1));
        if (GetTickCount() - start > Seconds(w, 2, timeoutMs_))
          return Fail("the progress stayed at " + std::to_string(pos));
        Pause(5);
      }
    }
    if (op == "set") {
      HWND c = Control(arg(1));
      if (!c) return false;
      wstring text = Wide(arg(2));
      DWORD_PTR r;
      if (!SendMessageTimeoutW(c, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000, &r))
        return Fail("control " + arg(1) + " did not take the text");
      return true;
    }
    if (op == "click") return Click(arg(1));
    if (op == "cancel") {
      PostMessageW(current_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return AfterCloser(IDCANCEL);
    }
    if (op == "close") {
      PostMessageW(current_, WM_SYSCOMMAND, SC_CLOSE, 0);
      return AfterCloser(IDCANCEL);
    }
    if (op == "gone") return Gone(Seconds(w, 1, timeoutMs_));
    if (op == "folder") return ChooseFolder(arg(1));
    if (op == "file") return ChooseFile(arg(1));
    return Fail("unknown step " + op);
  }

  static vector<string> SplitLines(const wstring& text) {
    vector<string> out;
    wstring cur;
    for (size_t i = 0; i < text.size(); i++) {
      wchar_t c = text[i];
      if (c == L'\r' || c == L'\n') {
        out.push_back(Utf8(cur));
        cur.clear();
        if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') i++;
      } else {
        cur += c;
      }
    }
    if (!cur.empty()) out.push_back(Utf8(cur));
    return out;
  }

  bool Wait(const string& what, DWORD timeoutMs) {
    const Kind* kind = nullptr;
    for (const Kind& k : kKinds)
      if (what == k.name) kind = &k;
    wstring title = Wide(what);
    DWORD start = GetTickCount();
    for (;;) {
      for (HWND w : VisibleWindows()) {
        if (gone_.count(w) && IsWindowVisible(w)) continue;
        bool ok = kind ? Matches(w, *kind) : [&] {
          wchar_t buf[512] = {};
          GetWindowTextW(w, buf, 512);
          return title == buf;
        }();
        if (!ok) continue;
        current_ = w;
        currentKind_ = KindOf(w);
        seen_.insert(w);
        wchar_t buf[512] = {};
        GetWindowTextW(w, buf, 512);
        Line("DIALOG " + (kind ? string(kind->name) : string("window")) + " " + Quote(buf));
        Timing(what);
        return true;
      }
      if (ProcessEnded()) {
        DWORD code = 0;
        GetExitCodeProcess(gProcess, &code);
        exited_ = true;
        return Fail("the program ended (exit code " + std::to_string(code) + ") while waiting for " + what);
      }
      if (GetTickCount() - start > timeoutMs)
        return Fail("no " + what + " within " + std::to_string(timeoutMs / 1000) + " s; visible: " + VisibleList());
      Pause(20);
    }
  }

  bool Gone(DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (IsWindow(current_) && IsWindowVisible(current_)) {
      if (GetTickCount() - start > timeoutMs) return Fail("the dialog " + Describe(current_) + " did not go away");
      Pause(20);
    }
    // A window hidden by the end of its dialog may linger a moment before it
    // is destroyed: never take it for the next dialog of the same kind.
    gone_.insert(current_);
    current_ = nullptr;
    Timing("gone");
    return true;
  }

  bool IsCloser(int id) {
    if (!currentKind_) {
      // A message box or another dialog of the system: its buttons end it.
      return id == IDOK || id == IDCANCEL || (id >= IDABORT && id <= IDNO);
    }
    for (int c : currentKind_->closers) {
      if (!c) break;
      if (c == id) return true;
    }
    return false;
  }

  bool AfterCloser(int id) { return IsCloser(id) ? Gone(timeoutMs_) : true; }

  bool Click(const string& idText) {
    HWND c = Control(idText);
    if (!c) return false;
    if (!IsWindowVisible(c) || !IsWindowEnabled(c)) return Fail("button " + idText + " cannot be pressed (disabled or hidden)");
    // Posted, not sent: the handler may run a whole extraction or another
    // modal dialog, and the driver must stay free to answer it.
    PostMessageW(c, BM_CLICK, 0, 0);
    Timing("click " + idText);
    return AfterCloser(GetDlgCtrlID(c));
  }

  vector<HWND> Children() {
    struct Ctx {
      HWND parent;
      vector<HWND> kids;
    } ctx{current_, {}};
    EnumChildWindows(
        current_,
        [](HWND w, LPARAM p) CALLBACK -> BOOL {
          Ctx* c = reinterpret_cast<Ctx*>(p);
          if (GetParent(w) == c->parent) c->kids.push_back(w);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&ctx));
    return ctx.kids;
  }

  bool Dump() {
    wchar_t buf[512] = {};
    GetWindowTextW(current_, buf, 512);
    Line("WINDOW " + Quote(buf) + " " + Utf8(ClassOf(current_)));
    for (HWND k : Children()) {
      string flags;
      if (!IsWindowVisible(k)) flags += " hidden";
      if (!IsWindowEnabled(k)) flags += " disabled";
      Line("CONTROL " + std::to_string(static_cast<int>(static_cast<short>(GetDlgCtrlID(k)))) + " " + Utf8(ClassOf(k)) +
           " " + Quote(TextOf(k)) + flags);
    }
    return true;
  }

  bool Shot(const string& name) {
    if (shots_.empty()) return true;
    if (current_ && IsWindow(current_)) {
      RedrawWindow(current_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
      Sync();
    }
    wstring done = shots_ + L"\\" + Wide(name) + L".done";
    DeleteFileW(done.c_str());
    Line("SHOT " + name);
    DWORD start = GetTickCount();
    while (GetFileAttributesW(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
      if (GetTickCount() - start > 60000) return Fail("nobody took the screenshot " + name);
      Pause(20);
    }
    DeleteFileW(done.c_str());
    return true;
  }

  // The folder browser keeps its tree to itself: the message that preselects
  // a folder and the one that reads the selected label both take pointers
  // into the program's own memory, so the texts are put there. The tree fills
  // its branches lazily, so the selection is asked for again until it lands.
  bool ChooseFolder(const string& path) {
    HWND tree = FindChildOfClass(current_, L"SysTreeView32");
    if (!tree) return Fail("the current dialog is not a folder browser");
    wstring wide = Wide(path);
    while (!wide.empty() && wide.back() == L'\\') wide.pop_back();
    wstring leaf = wide.substr(wide.find_last_of(L'\\') + 1);
    const SIZE_T kText = 1024 * sizeof(wchar_t);
    char* remote = static_cast<char*>(
        VirtualAllocEx(gProcess, nullptr, 2 * kText + sizeof(TVITEMW), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!remote) return Fail("cannot reach the program's memory");
    SIZE_T io = 0;
    WriteProcessMemory(gProcess, remote, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t), &io);
    bool landed = false;
    DWORD start = GetTickCount();
    while (!landed && GetTickCount() - start < timeoutMs_) {
      DWORD_PTR r = 0;
      SendMessageTimeoutW(current_, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 5000, &r);
      SendMessageTimeoutW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0, SMTO_ABORTIFHUNG, 5000, &r);
      TVITEMW item{};
      item.mask = TVIF_TEXT;
      item.hItem = reinterpret_cast<HTREEITEM>(r);
      item.pszText = reinterpret_cast<wchar_t*>(remote + kText);
      item.cchTextMax = 1024;
      WriteProcessMemory(gProcess, remote + 2 * kText, &item, sizeof item, &io);
      if (item.hItem && SendMessageTimeoutW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote + 2 * kText),
                                            SMTO_ABORTIFHUNG, 5000, &r)) {
        wchar_t label[1024] = {};
        ReadProcessMemory(gProcess, remote + kText, label, sizeof label - sizeof(wchar_t), &io);
        landed = _wcsicmp(label, leaf.c_str()) == 0;
      }
      if (!landed) Sleep(100);
    }
    VirtualFreeEx(gProcess, remote, 0, MEM_RELEASE);
    if (!landed) return Fail("the folder browser would not select " + path);
    HWND ok = GetDlgItem(current_, IDOK);
    if (!ok) return Fail("the folder browser has no OK button");
    PostMessageW(ok, BM_CLICK, 0, 0);
    return Gone(timeoutMs_);
  }

  bool ChooseFile(const string& path) {
    // The name field is an edit (edt1) or the combo box (cmb13) of the
    // Explorer-style dialog, whichever this system draws.
    HWND field = GetDlgItem(current_, 0x47c);
    if (!field) field = GetDlgItem(current_, 0x480);
    if (!field) return Fail("the current dialog has no file name field");
    wstring wide = Wide(path);
    DWORD_PTR r;
    SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_ABORTIFHUNG, 5000, &r);
    PostMessageW(current_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(current_, IDOK)));
    return Gone(timeoutMs_);
  }

  // Shown windows nobody waited for, reported once each.
  void ReportFlashes() {
    for (; flashed_ < gShown.size(); flashed_++) {
      const Shown& s = gShown[flashed_];
      if (seen_.count(s.window) || gone_.count(s.window)) continue;
      seen_.insert(s.window);
      Line("SEEN " + s.description);
    }
  }

  bool WaitExit(int expected, DWORD timeoutMs) {
    // Windows shown before this step were the scenario's business.
    if (!waitingForEnd_) flashed_ = gShown.size();
    waitingForEnd_ = true;
    DWORD start = GetTickCount();
    for (;;) {
      Pause(20);
      if (ProcessEnded()) break;
      // Every window that shows up now is reported; one that waits for an
      // answer the scenario will not give would hold the program until the
      // time-out, so that fails at once.
      for (HWND w : VisibleWindows()) {
        if (seen_.count(w) || gone_.count(w)) continue;
        seen_.insert(w);
        Line("SEEN " + Describe(w));
        const Kind* k = KindOf(w);
        if ((k && strcmp(k->name, "STARTDLG") != 0) || (!k && ClassOf(w) == L"#32770"))
          return Fail("a window that waits for an answer appeared while waiting for the end: " + Describe(w));
      }
      ReportFlashes();
      if (GetTickCount() - start > timeoutMs)
        return Fail("the program did not end within " + std::to_string(timeoutMs / 1000) + " s; visible: " + VisibleList());
    }
    Pause(0);
    ReportFlashes();
    DWORD code = 0;
    GetExitCodeProcess(gProcess, &code);
    exited_ = true;
    Line("EXIT " + std::to_string(code));
    Timing("exit");
    if (expected >= 0 && static_cast<DWORD>(expected) != code)
      return Fail("exit code " + std::to_string(code) + ", expected " + std::to_string(expected));
    return true;
  }

  const vector<Step>& steps_;
  DWORD timeoutMs_;
  wstring shots_;
  const Step* step_ = nullptr;
  HWND current_ = nullptr;
  const Kind* currentKind_ = nullptr;
  std::set<HWND> seen_, gone_;
  bool exited_ = false;
  bool waitingForEnd_ = false;
  size_t flashed_ = 0;
};

// Arguments quoted the way the C runtime splits them again; the program
// itself is always quoted, as Explorer starts programs.
wstring CommandLine(const vector<wstring>& args) {
  wstring cmd;
  for (size_t i = 0; i < args.size(); i++) {
    const wstring& a = args[i];
    if (i) cmd += L' ';
    if (i > 0 && !a.empty() && a.find_first_of(L" \t\"") == wstring::npos) {
      cmd += a;
      continue;
    }
    cmd += L'"';
    size_t slashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        slashes++;
      } else if (c == L'"') {
        cmd.append(slashes + 1, L'\\');
        slashes = 0;
      } else {
        slashes = 0;
      }
      cmd += c;
    }
    cmd.append(slashes, L'\\');
    cmd += L'"';
  }
  return cmd;
}

int Usage() {
  fprintf(stderr,
          "usage: qelgui_driver [--cwd DIR] [--timeout SEC] [--out FILE] [--shots DIR] [--timing]\n"
          "                     [--desktop NAME] (--scenario FILE | --steps \"STEP; ...\") -- PROGRAM [ARGS...]\n");
  return 2;
}

bool ReadFileText(const wstring& name, string& out) {
  FILE* f = _wfopen(name.c_str(), L"rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wstring cwd, shots, outName, desktop, tail;
  bool haveTail = false;
  bool limited = false;
  string script;
  DWORD timeoutMs = 30000;
  int i = 1;
  for (; i < argc; i++) {
    wstring a = argv[i];
    if (a == L"--") {
      i++;
      break;
    }
    if (i + 1 >= argc && a != L"--timing") return Usage();
    if (a == L"--cwd") {
      cwd = argv[++i];
    } else if (a == L"--timeout") {
      timeoutMs = static_cast<DWORD>(_wtof(argv[++i]) * 1000);
    } else if (a == L"--out") {
      outName = argv[++i];
    } else if (a == L"--shots") {
      shots = argv[++i];
    } else if (a == L"--hold") {
      const wchar_t* file = argv[++i];
      while (GetFileAttributesW(file) != INVALID_FILE_ATTRIBUTES) Sleep(200);
      return 0;
    } else if (a == L"--keep-open") {
      // Holds FILE open as a running program holds its own files (others may
      // read it, nobody may delete it), shows that it does by creating FLAG,
      // and lets go once FLAG is gone.
      if (i + 2 >= argc) return Usage();
      const wchar_t* file = argv[++i];
      const wchar_t* flag = argv[++i];
      HANDLE held = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      if (held == INVALID_HANDLE_VALUE) return 1;
      CloseHandle(CreateFileW(flag, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      while (GetFileAttributesW(flag) != INVALID_FILE_ATTRIBUTES) Sleep(200);
      CloseHandle(held);
      return 0;
    } else if (a == L"--limited") {
      limited = true;
    } else if (a == L"--tail") {
      tail = argv[++i];
      haveTail = true;
    } else if (a == L"--desktop") {
      desktop = argv[++i];
    } else if (a == L"--timing") {
      gTiming = true;
    } else if (a == L"--scenario") {
      if (!ReadFileText(argv[++i], script)) {
        fprintf(stderr, "qelgui_driver: cannot read %s\n", Utf8(argv[i]).c_str());
        return 2;
      }
    } else if (a == L"--steps") {
      script += Utf8(argv[++i]) + "\n";
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  vector<Step> steps;
  string error;
  if (!Tokenize(script, steps, error)) {
    fprintf(stderr, "qelgui_driver: %s\n", error.c_str());
    return 2;
  }
  if (!outName.empty()) gOut = _wfopen(outName.c_str(), L"wb");

  vector<wstring> args(argv + i, argv + argc);
  wstring cmd = haveTail ? CommandLine(vector<wstring>(1, args[0])) + L" " + tail : CommandLine(args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (!desktop.empty()) {
    // The program opens its windows there, and this thread must look there.
    // Its explorer may still be starting.
    HDESK d = nullptr;
    for (DWORD start = GetTickCount(); !d && GetTickCount() - start < timeoutMs; Sleep(50))
      d = OpenDesktopW(desktop.c_str(), 0, FALSE, GENERIC_ALL);
    if (!d || !SetThreadDesktop(d)) {
      Line("FAIL cannot use the desktop " + Utf8(desktop) + " (error " + std::to_string(GetLastError()) + ")");
      return 1;
    }
    si.lpDesktop = &desktop[0];
  }
  PROCESS_INFORMATION pi{};
  gStartTick = GetTickCount();
  HANDLE token = limited ? LimitedToken() : nullptr;
  if (limited && !token) {
    Line("FAIL no token without administrator rights (error " + std::to_string(GetLastError()) + ")");
    return 1;
  }
  BOOL started = token ? CreateProcessAsUserW(token, args[0].c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                              cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)
                       : CreateProcessW(args[0].c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  if (token) CloseHandle(token);
  if (!started) {
    Line("FAIL cannot start " + Utf8(args[0]) + " (error " + std::to_string(GetLastError()) + ")");
    return 1;
  }
  CloseHandle(pi.hThread);
  gPid = pi.dwProcessId;
  gProcess = pi.hProcess;
  SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, OnShow, gPid, 0, WINEVENT_OUTOFCONTEXT);
  Runner runner(steps, timeoutMs, shots);
  bool ok = runner.Run();
  if (!ProcessEnded()) {
    Line("FAIL the program was still running at the end; ended by the driver; visible: " + VisibleList());
    TerminateProcess(gProcess, 254);
    WaitForSingleObject(gProcess, 5000);
    ok = false;
  }
  CloseHandle(gProcess);
  if (gOut) fclose(gOut);
  return ok ? 0 : 1;
}
