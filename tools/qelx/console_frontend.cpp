#include "console_frontend.h"

#include <cstring>

#include "core/error_state.h"
#include "core/messages.h"
#include "platform/charset.h"
#include "platform/format_string.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {
// Shows the MS-DOS date-time of the new file in the replace question.
void FormatDosTime(uint32_t t, char* out, size_t size) {
  FormatString(out, size, "%04u-%02u-%02u %02u:%02u:%02u", (t >> 25) + 1980, (t >> 21) & 15, (t >> 16) & 31,
               (t >> 11) & 31, (t >> 5) & 63, (t & 31) * 2);
}
// Engine texts are in the ANSI code page; a POSIX terminal wants UTF-8.
void PrintText(FILE* stream, const char* text) {
#ifdef _WIN32
  fprintf(stream, "%s\n", text);
#else
  static WideChar wide[4096];
  static char utf8[4096 * 3];
  if (CharToWide(text, wide, 4096) && WideToUtf8(wide, utf8, sizeof utf8))
    fprintf(stream, "%s\n", utf8);
  else
    fprintf(stream, "%s\n", text);
#endif
}
}  // namespace

ConsoleFrontend::ConsoleFrontend() = default;

ConsoleFrontend::~ConsoleFrontend() {
  volatile char* p = globalPassword_;
  for (size_t i = 0; i < sizeof globalPassword_; i++) p[i] = 0;
}

void ConsoleFrontend::SetPassword(const char* password) {
  size_t n = strlen(password);
  if (n >= sizeof globalPassword_) n = sizeof globalPassword_ - 1;
  memcpy(globalPassword_, password, n);
  globalPassword_[n] = 0;
}

bool ConsoleFrontend::ShowStatus(const char* name, bool skipping) {
  if (!quiet) {
    char line[1024];
    FormatString(line, sizeof line, LoadText(skipping ? MsgSkipping : MsgExtracting), name);
    LogPlainLine(line);
  }
  return RunState == Running;
}

void ConsoleFrontend::ShowProgress(int64_t, int64_t, int64_t, uint64_t) {}

void ConsoleFrontend::LogErrorLine(const char* text) {
  fflush(stdout);
  PrintText(stderr, text);
  fflush(stderr);
}

void ConsoleFrontend::LogPlainLine(const char* text) {
  if (quiet) return;
  PrintText(stdout, text);
  fflush(stdout);
}

bool ConsoleFrontend::ReadLine(char* out, size_t size, bool echo) {
  fflush(stdout);
  fflush(stderr);
#ifdef _WIN32
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  bool console = GetConsoleMode(in, &mode) != 0;
  if (!echo && console) SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
#else
  termios saved{};
  bool console = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (!echo && console) {
    termios quietMode = saved;
    quietMode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quietMode);
  }
#endif
  bool ok = fgets(out, static_cast<int>(size), stdin) != nullptr;
#ifdef _WIN32
  if (!echo && console) SetConsoleMode(in, mode);
#else
  if (!echo && console) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
#endif
  if (!echo && console) fputc('\n', stderr);
  if (!ok) {
    out[0] = 0;
    return false;
  }
  size_t n = strlen(out);
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r')) out[--n] = 0;
  return true;
}

bool ConsoleFrontend::AskPassword(PasswordKind kind, const char* name, char* out, size_t outSize) {
  if (globalPassword_[0] == 0) {
    fprintf(stderr, kind == PasswordKind::Headers ? "Password for the archive %s: " : "Password for %s: ", name);
    char line[256];
    if (!ReadLine(line, sizeof line, false)) {
      fputc('\n', stderr);
      out[0] = 0;
      RunState = CancelRequested;
      return false;
    }
    SetPassword(line);
    volatile char* p = line;
    for (size_t i = 0; i < sizeof line; i++) p[i] = 0;
  }
  size_t n = strlen(globalPassword_);
  if (outSize == 0) return false;
  if (n >= outSize) n = outSize - 1;
  memcpy(out, globalPassword_, n);
  out[n] = 0;
  return n > 0;
}

ReplaceAnswer ConsoleFrontend::AskReplace(ReplaceAnswer answer, char* name, uint32_t newSize, uint32_t newDosTime) {
  if (assumeYes || replaceAll_) return ReplaceAnswer::Replace;
  if (skipAll_) return ReplaceAnswer::Keep;
  for (;;) {
    char when[40];
    FormatDosTime(newDosTime, when, sizeof when);
    fprintf(stderr, "%s already exists; replace it with the archived file (%u bytes, %s)?\n", name, newSize, when);
    fprintf(stderr, "[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [C]ancel: ");
    char line[1024];
    if (!ReadLine(line, sizeof line, true)) return answer;
    switch (line[0]) {
      case 'y': case 'Y':
        return ReplaceAnswer::Replace;
      case 'n': case 'N':
        return ReplaceAnswer::Keep;
      case 'a': case 'A':
        replaceAll_ = true;
        return ReplaceAnswer::Replace;
      case 'e': case 'E':
        skipAll_ = true;
        return ReplaceAnswer::Keep;
      case 'c': case 'C':
        RunState = CancelRequested;
        return ReplaceAnswer::Cancel;
      case 'r': case 'R': {
        fprintf(stderr, "New name: ");
        char newName[1024];
        if (!ReadLine(newName, sizeof newName, true)) return answer;
        if (newName[0] == 0) continue;  // like Cancel in the rename box: ask again
        newName[79] = 0;                // the rename field holds 79 characters
        strcpy(name, newName);
        return ReplaceAnswer::Rename;
      }
      default:
        break;
    }
  }
}

bool ConsoleFrontend::AskNextVolume(char* name) {
  fprintf(stderr, "%s: %s\nEnter the path of the next volume, Enter to retry, or q to give up: ",
          LoadText(MsgNextVolume), name);
  char line[1024];
  if (!ReadLine(line, sizeof line, true)) return false;
  if ((line[0] == 'q' || line[0] == 'Q') && line[1] == 0) return false;
  if (line[0] != 0) {
    strncpy(name, line, 1023);
    name[1023] = 0;
  }
  return true;
}

bool ConsoleFrontend::AskRetryWrite(const char* text, const char* caption) {
  fprintf(stderr, "%s: %s\n[R]etry or [C]ancel: ", caption, text);
  char line[64];
  if (!ReadLine(line, sizeof line, true)) return false;
  return line[0] == 'r' || line[0] == 'R';
}

void ConsoleFrontend::FinishAfterStop() {
  fflush(stdout);
  fflush(stderr);
}
