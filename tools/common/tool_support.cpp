/*
 * Provides the console side of the command-line tools. It converts arguments and paths into the
 * engine's UTF-16 form and escapes text before printing, so control characters and stray
 * surrogates show as visible escapes. Output goes through the console API when a stream is a
 * Windows console and as ANSI or UTF-8 bytes otherwise. It also reads prompted lines with echo
 * optionally off and draws a single-row progress line on stderr. gProgress is shared state:
 * printing, prompting and reading call ClearProgressLine first so the progress line is blanked,
 * and StartProgress must run before ShowProgressLine draws anything. Temporary conversion buffers
 * are wiped with SecureZero.
 */
#include "tool_support.h"

#include <chrono>
#include <cstring>

#include "core/error_state.h"
#include "crypt/secure_zero.h"
#include "platform/file_system.h"
#include "platform/format_string.h"
#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/posix_names.h"
#endif

namespace {
const char* gToolName = "tool";

// The pointer stays valid only while s lives unchanged.
const WideChar* W(const std::u16string& s) { return reinterpret_cast<const WideChar*>(s.c_str()); }

#ifndef _WIN32
// System (POSIX) separators and backslashes as the engine holds them.
void ToEngineSeparators(std::u16string& s) {
  // Backslashes are swapped first per character in an else-if chain, so a '/' turned into '\\' is
  // not converted again. AsShown reverses the mapping.
  for (char16_t& c : s) {
    if (c == u'\\')
      c = EscapedBackslash;
    else if (c == u'/')
      c = u'\\';
  }
}
#endif

// Only the low 8 bits are written, as two uppercase digits: 0x1B becomes "\x1B".
void AppendHex(std::u16string& out, unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  out += u"\\x";
  out += static_cast<char16_t>(digits[(value >> 4) & 15]);
  out += static_cast<char16_t>(digits[value & 15]);
}

// Idempotent: what it writes holds nothing it would change again.
std::u16string Escaped(const std::u16string& text, bool keepNewlines = false) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    char16_t c = text[i];
    if (c == u'\n' && keepNewlines) {
      out += c;
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
      AppendHex(out, c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += c;
      out += text[++i];
    } else if (c >= 0xDC80 && c <= 0xDCFF) {
      AppendHex(out, c - 0xDC00u);  // a byte of a POSIX name that is no text
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Any other lone surrogate becomes U+FFFD.
      out += u'\uFFFD';
    } else {
      out += c;
    }
  }
  return out;
}

void Write(FILE* stream, const std::u16string& text, bool keepNewlines) {
  std::u16string shown = Escaped(text, keepNewlines);
#ifdef _WIN32
  HANDLE h = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so redirected output falls through to the
  // byte path.
  if (h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
    // The console shows every character; the code page of a byte stream would not.
    fflush(stream);
    DWORD written = 0;
    WriteConsoleW(h, reinterpret_cast<const wchar_t*>(shown.c_str()), static_cast<DWORD>(shown.size()), &written,
                  nullptr);
    return;
  }
  // A byte stream carries the ANSI code page. A character that page lacks is
  // written as \uXXXX, never as the system's look-alike: a full-width
  // "．．＼x" must not read as "..\x", which is not what was written.
  std::vector<char> bytes(shown.size() * 2 + 2);
  // When the whole text does not convert exactly, each unit is tried alone and the missing ones
  // are replaced by their escape.
  if (!WideToCharExact(W(shown), bytes.data(), static_cast<int>(bytes.size()))) {
    std::u16string exact;
    char one[8];
    for (char16_t c : shown) {
      const WideChar unit[2] = {static_cast<WideChar>(c), 0};
      if (WideToCharExact(unit, one, sizeof one)) {
        exact += c;
      } else {
        FormatString(one, sizeof one, "\\u%04X", static_cast<unsigned>(c));
        exact += FromAscii(one);
      }
    }
    bytes.assign(exact.size() * 2 + 2, 0);
    WideToChar(W(exact), bytes.data(), static_cast<int>(bytes.size()));
  }
#else
  // Three bytes per UTF-16 unit covers UTF-8: a pair of units needs four bytes, a single unit at
  // most three.
  std::vector<char> bytes(shown.size() * 3 + 2);
  WideToUtf8(W(shown), bytes.data(), static_cast<int>(bytes.size()));
#endif
  fputs(bytes.data(), stream);
}
}  // namespace

void StartTool(const char* toolName) {
  gToolName = toolName;
  EnsureStandardStreams();
  InitLeadByteTable();
  PrepareEngine();
  InstallInterruptCleanup();
}

const char* ToolName() { return gToolName; }

// The program name is skipped. On Windows the UTF-16 command line is split again instead of using
// argv.
std::vector<std::u16string> ToolArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; list && i < count; i++) args.push_back(reinterpret_cast<const char16_t*>(list[i]));
  if (list) LocalFree(list);
#else
  for (int i = 1; i < argc; i++) {
    size_t n = strlen(argv[i]);
    std::vector<WideChar> wide(n + 1);
    Utf8ToWideEscaped(argv[i], wide.data(), static_cast<int>(n + 1));
    args.push_back(reinterpret_cast<const char16_t*>(wide.data()));
    SecureZero(wide.data(), wide.size() * sizeof(WideChar));
  }
#endif
  return args;
}

// On POSIX a path not starting with '/' is prefixed with the working directory in engine form: cwd
// "/home" and "a/b" give "\home\a\b". If getcwd fails, the path stays relative. On Windows the
// full path is used only when it fit, since a result of the buffer size or more is the size
// needed.
std::u16string EnginePath(const std::u16string& argument, bool absolute) {
  std::u16string path = argument;
#ifdef _WIN32
  for (char16_t& c : path)
    if (c == u'/') c = u'\\';
  if (absolute && !path.empty()) {
    std::vector<wchar_t> full(32768);
    DWORD n = GetFullPathNameW(reinterpret_cast<const wchar_t*>(path.c_str()), static_cast<DWORD>(full.size()),
                               full.data(), nullptr);
    if (n != 0 && n < full.size()) path = reinterpret_cast<const char16_t*>(full.data());
  }
#else
  ToEngineSeparators(path);
  if (absolute && !path.empty() && path[0] != u'\\') {
    std::vector<char> cwd(SystemNameSize * 4);
    if (getcwd(cwd.data(), cwd.size())) {
      std::vector<WideChar> wide(cwd.size());
      Utf8ToWideEscaped(cwd.data(), wide.data(), static_cast<int>(wide.size()));
      std::u16string folder = reinterpret_cast<const char16_t*>(wide.data());
      ToEngineSeparators(folder);
      if (folder.empty() || folder.back() != u'\\') folder += u'\\';
      path = folder + path;
    }
  }
#endif
  return path;
}

// Empty names and names of MaxNameLength or more are rejected. A printable ASCII name keeps only
// its narrow form, with the wide form emptied.
bool MakeNamePair(const std::u16string& name, NamePair& out) {
  if (name.empty() || name.size() >= static_cast<size_t>(MaxNameLength)) return false;
  WideCopyBounded(out.WideName, W(name), MaxNameLength);
  WideToChar(out.WideName, out.Narrow, MaxNameLength);
  if (IsPrintableAscii(out.WideName)) out.WideName[0] = 0;
  return true;
}

// Reports success only when the conversion succeeds and converting back gives the input again. A
// character the code page lacks makes it false, while out still holds the lossy text.
bool ToAnsi(const std::u16string& text, std::string& out) {
  std::vector<char> narrow(text.size() * 2 + 2);
  bool ok = WideToChar(W(text), narrow.data(), static_cast<int>(narrow.size()));
  out = narrow.data();
  SecureZero(narrow.data(), narrow.size());
  std::u16string back = FromAnsi(out.c_str());
  ok = ok && back == text;
  WipeText(back);
  return ok;
}

std::u16string FromAnsi(const char* text) {
  size_t n = strlen(text);
  std::vector<WideChar> wide(n + 1);
  CharToWide(text, wide.data(), static_cast<int>(n + 1));
  std::u16string out = reinterpret_cast<const char16_t*>(wide.data());
  SecureZero(wide.data(), wide.size() * sizeof(WideChar));
  return out;
}

// Each byte is widened as-is, so bytes 0x80–0xFF become U+0080–U+00FF with no decoding.
std::u16string FromAscii(const char* text) {
  std::u16string out;
  for (; *text; text++) out += static_cast<char16_t>(static_cast<uint8_t>(*text));
  return out;
}

namespace {
std::u16string AsShown(std::u16string s) {
#ifndef _WIN32
  for (char16_t& c : s) {
    if (c == u'\\')
      c = u'/';
    else if (c == EscapedBackslash)
      c = u'\\';
  }
#endif
  return s;
}
}  // namespace

// A non-empty wide name wins; otherwise the narrow one is converted, and a null narrow name gives
// an empty result.
std::u16string DisplayName(const char* narrow, const WideChar* wide) {
  if (wide && wide[0]) return Escaped(AsShown(reinterpret_cast<const char16_t*>(wide)));
  return Escaped(AsShown(FromAnsi(narrow ? narrow : "")));
}

std::u16string PlainName(const char* narrow, const WideChar* wide) {
  if (wide && wide[0]) return AsShown(reinterpret_cast<const char16_t*>(wide));
  return AsShown(FromAnsi(narrow ? narrow : ""));
}

std::u16string EscapedText(const std::u16string& text) { return Escaped(text); }

std::u16string DisplayLine(const char* text) { return Escaped(AsShown(FromAnsi(text))); }

void PrintLine(FILE* stream, const std::u16string& text) {
  ClearProgressLine();
  // What was written to the other stream comes first.
  fflush(stream == stdout ? stderr : stdout);
  // Newlines are escaped here, so one call always ends as exactly one output line.
  Write(stream, text, false);
  fputc('\n', stream);
  fflush(stream);
}

// Newlines are kept and no newline is added, so the answer follows on the prompt's line.
void PrintPrompt(const std::u16string& text) {
  ClearProgressLine();
  fflush(stdout);
  Write(stderr, text, true);
  fflush(stderr);
}

bool InputIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  return in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

// Echo is off only for the read and is restored afterwards. A newline is then written because the
// user's Enter was not echoed. On Windows a non-console input returns false; on POSIX a
// non-terminal stdin is read without touching echo.
bool ReadTerminalLine(const std::u16string& prompt, std::u16string& out, bool echo) {
  out.clear();
  ClearProgressLine();
  fflush(stdout);
  fflush(stderr);
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(in, &mode)) return false;
  if (!echo) SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  PrintPrompt(prompt);
  wchar_t buffer[1024];
  DWORD got = 0;
  bool ok = ReadConsoleW(in, buffer, 1023, &got, nullptr) != 0 && got > 0;
  if (!echo) {
    SetConsoleMode(in, mode);
    fputc('\n', stderr);
  }
  if (!ok) return false;
  buffer[got] = 0;
  out = reinterpret_cast<const char16_t*>(buffer);
  SecureZero(buffer, sizeof buffer);
  // Ctrl-Z at the start of a line ends the console's input.
  if (!out.empty() && out[0] == 0x1A) {
    WipeText(out);
    return false;
  }
#else
  termios saved{};
  bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (!echo && terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  PrintPrompt(prompt);
  char buffer[1024];
  // fgets reads at most 1023 bytes; the rest of a longer line stays in stdin for the next read.
  bool ok = fgets(buffer, sizeof buffer, stdin) != nullptr;
  if (!echo && terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    fputc('\n', stderr);
  }
  if (!ok) return false;
  WideChar wide[1024];
  Utf8ToWideEscaped(buffer, wide, 1024);
  out = reinterpret_cast<const char16_t*>(wide);
  SecureZero(buffer, sizeof buffer);
  SecureZero(wide, sizeof wide);
#endif
  while (!out.empty() && (out.back() == u'\n' || out.back() == u'\r')) out.pop_back();
  return true;
}

// The characters are zeroed before clear, so the released length holds no copy of the text.
void WipeText(std::u16string& text) {
  if (!text.empty()) SecureZero(&text[0], text.size() * sizeof(char16_t));
  text.clear();
}

void WipeText(std::string& text) {
  if (!text.empty()) SecureZero(&text[0], text.size());
  text.clear();
}

namespace {
// Visible means a line is on screen now. Columns is the width of the line last drawn there.
struct ProgressState {
  bool Enabled = false;
  bool Visible = false;
  bool Drawn = false;  // once since the start
  size_t Columns = 0;  // of the line on the screen
  std::chrono::steady_clock::time_point Start, Last;
};
ProgressState gProgress;

size_t TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // Falls back to 80 when the width cannot be read.
  return 80;
}

// East Asian wide characters take two columns; close enough for a line that
// only has to stay on one row.
size_t Columns(char16_t c) { return (c >= 0x1100 && (c < 0xD800 || c >= 0xF900)) ? 2 : (c >= 0xDC00 && c < 0xE000) ? 0 : 1; }

void WriteCarriageReturn() {
  // stdout is flushed first so its text cannot land in the middle of the progress line.
  fflush(stdout);
  fputc('\r', stderr);
  fflush(stderr);
}
}  // namespace

bool ErrorIsTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

// Drawing is enabled only when wanted and stderr is a terminal. Clearing Drawn makes the next
// update show at once.
void StartProgress(bool wanted) {
  gProgress.Enabled = wanted && ErrorIsTerminal();
  gProgress.Visible = false;
  gProgress.Drawn = false;
  gProgress.Start = std::chrono::steady_clock::now();
  gProgress.Last = gProgress.Start;
}

double ProgressSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - gProgress.Start).count();
}

// Below 1024 the exact count is printed; otherwise one decimal, up to TB (1536 gives "1.5 KB").
std::u16string SizeText(uint64_t bytes) {
  static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    unit++;
  }
  char text[32];
  if (unit == 0)
    snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else
    snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return FromAscii(text);
}

bool ProgressWanted() { return gProgress.Enabled; }

void ShowProgressLine(uint64_t done, uint64_t total, uint64_t bytes, const std::u16string& current, bool force) {
  if (!gProgress.Enabled) return;
  auto now = std::chrono::steady_clock::now();
  // The first update shows at once; then a few a second, which a person can
  // read and which costs nothing next to the work.
  if (!force && gProgress.Drawn && now - gProgress.Last < std::chrono::milliseconds(250)) return;
  gProgress.Last = now;
  gProgress.Drawn = true;
  std::u16string line;
  if (total > 0) {
    char percent[16];
    // The percentage is capped at 100 and left out when total is 0.
    snprintf(percent, sizeof percent, "%3u%%  ", static_cast<unsigned>(done >= total ? 100 : done * 100 / total));
    line += FromAscii(percent);
  }
  line += SizeText(bytes);
  double seconds = std::chrono::duration<double>(now - gProgress.Start).count();
  // The rate appears only after 0.1 s, avoiding a huge figure from a tiny elapsed time.
  if (seconds > 0.1) line += u"  " + SizeText(static_cast<uint64_t>(bytes / seconds)) + u"/s";
  line += u"  ";
  // The name gives way first, from its start: its end tells the file.
  const size_t room = TerminalColumns() - 1;
  size_t used = 0;
  for (char16_t c : line) used += Columns(c);
  std::u16string name = Escaped(current);
  size_t nameColumns = 0;
  for (char16_t c : name) nameColumns += Columns(c);
  // Example: with room 79, 30 columns used and a 60-column name, leading characters are cut until
  // 30+3+rest ≤ 79. That shows "..." plus the last 46 columns.
  if (used + nameColumns > room) {
    size_t cut = 0;
    while (cut < name.size() && used + 3 + nameColumns > room) nameColumns -= Columns(name[cut++]);
    while (cut < name.size() && name[cut] >= 0xDC00 && name[cut] < 0xE000) cut++;
    name = cut < name.size() ? u"..." + name.substr(cut) : std::u16string();
    nameColumns = name.empty() ? 0 : nameColumns + 3;
  }
  // If even the shortened name cannot fit, the line goes out without it.
  if (used + nameColumns <= room) {
    line += name;
    used += nameColumns;
  }
  // What is left of a longer line before is overwritten.
  size_t shown = used;
  if (gProgress.Visible && gProgress.Columns > used) line.append(gProgress.Columns - used, u' ');
  // Before the line shows: an interrupt may come the moment it does.
  SetInterruptEndsLine(true);
  WriteCarriageReturn();
  Write(stderr, line, false);
  fflush(stderr);
  gProgress.Visible = true;
  // The unpadded width is stored, so the next update pads only over what actually showed.
  gProgress.Columns = shown;
}

// Does nothing when no line is visible. Otherwise it overwrites the line with spaces and returns
// to column 0 for the next output.
void ClearProgressLine() {
  if (!gProgress.Visible) return;
  gProgress.Visible = false;
  SetInterruptEndsLine(false);
  WriteCarriageReturn();
  Write(stderr, std::u16string(gProgress.Columns, u' '), false);
  WriteCarriageReturn();
}
