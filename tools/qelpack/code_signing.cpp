/*
 * Signs a self-extractor by running osslsigncode as a separate program. Ready finds the program on
 * the PATH and checks that each named certificate, key and password file exists, storing the
 * program path that Sign needs, so Ready has to run first. Sign builds an argument vector, has the
 * program write FILE.sig beside the input, and on success deletes the input and renames the signed
 * copy to its name. The output name is registered for interrupt cleanup only while Sign runs, and
 * after a run that fails Sign removes the .sig name again.
 */
#include "code_signing.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pack/file_archive_output.h"
#include "pack/input_scanner.h"
#include "platform/file_system.h"
#include "platform/system.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/posix_names.h"
#endif

namespace {

// Shown both when the program is not on the PATH and when it could not be started (RunProgram
// returning -1).
const char kMissing[] =
    "signing needs osslsigncode, which is not installed (Debian and Ubuntu: the package osslsigncode); "
    "nothing was written";

// An engine name as the system's argument form.
#ifdef _WIN32
std::wstring SystemArgument(const std::u16string& name) { return std::wstring(name.begin(), name.end()); }
#else
// Converts through DiskName and ToSystemName into a buffer of SystemNameSize; on failure it
// returns an empty string, which Sign rejects as a name it cannot pass on.
std::string SystemArgument(const std::u16string& name) {
  DiskName disk(name);
  std::vector<char> out(SystemNameSize);
  if (!ToSystemName(disk.N(), disk.W(), out.data())) return std::string();
  return out.data();
}
#endif

#ifdef _WIN32
// One argument quoted as CommandLineToArgvW and the C runtime read it back.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // Arguments are joined by one space; an argument with no whitespace or quote goes in unchanged,
  // while an empty one is quoted so that it still counts as an argument.
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Backslashes matter only before a quote: there each run is doubled and one more escapes the
  // quote. Before the closing quote a run is doubled so it does not escape it, and elsewhere it
  // passes unchanged. Example: a\"b becomes "a\\\"b" (1 × 2 + 1 = 3 backslashes).
  for (size_t i = 0;; i++) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      i++;
      backslashes++;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::string FindProgram() {
  // The PATH only: the default search would look in the current folder
  // first, where anyone could have left a program of that name.
  std::vector<wchar_t> path(32768);
  DWORD length = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  // Zero means PATH is unset or empty, and a length at or above the buffer size means it did not
  // fit; either way the program counts as not found.
  if (length == 0 || length >= path.size()) return std::string();
  wchar_t found[MAX_PATH];
  // With an explicit folder list SearchPathW looks only there, adding .exe when the name has no
  // extension; a result of MAX_PATH or more means the path did not fit.
  DWORD n = SearchPathW(path.data(), L"osslsigncode", L".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return std::string();
  return WideToUtf8String(std::u16string(found, found + n));
}

// Runs the program and returns its exit code, or -1 when it could not start.
// Its output goes to our standard error: standard output stays ours.
int RunProgram(const std::string& program, const std::vector<std::wstring>& args, std::string&) {
  // The path is also the first word of the command line, so the child sees its own name first;
  // CreateProcessW is given the path itself, so no search happens here.
  std::u16string wide = Utf8ToWideString(program);
  std::wstring path(wide.begin(), wide.end());
  std::wstring line;
  AppendQuoted(line, path);
  for (const std::wstring& a : args) AppendQuoted(line, a);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  // The child's standard output goes to our standard error; inheriting handles (TRUE below) is
  // what lets the child use these handles.
  si.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may modify the command line, so it gets a writable, zero-terminated copy.
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  if (!CreateProcessW(path.c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Starts at 1 so that a failed GetExitCodeProcess reads as a failure, not as success.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
#else
// Walks PATH entry by entry, falling back to a fixed list when PATH is unset; looping while at <=
// size means a final entry is still looked at.
std::string FindProgram() {
  const char* path = getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    std::string folder = list.substr(at, end - at);
    // An empty entry would be the current folder: a program planted there is
    // not taken.
    if (!folder.empty() && folder[0] == '/') {
      // Relative entries are skipped as well as empty ones; a candidate must be a regular file
      // this user may execute.
      std::string candidate = folder + "/osslsigncode";
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    // After the last entry end equals the list size, so at passes it and the loop ends.
    at = end + 1;
  }
  return std::string();
}

// Runs the program and returns its exit code, or -1 when it could not start.
// Its output is collected in `output` (shown only when it fails), so that
// standard output stays ours.
int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string& output) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return -1;
  // Flushed before fork so that nothing buffered is written twice, once by each process.
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return -1;
  }
  if (child == 0) {
    // In the child both output streams go into the pipe; 127 after a failed execv is read by the
    // parent as "could not start".
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent closes its write end so that read returns 0 once every writer has closed the pipe.
  close(pipeEnds[1]);
  char buffer[4096];
  for (;;) {
    ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n > 0) {
      // Reading goes on to the end so that the child never blocks on a full pipe, but chunks are
      // kept only while under 64 KiB (at most 4095 bytes past it).
      if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  close(pipeEnds[0]);
  int status = 0;
  // Waited for after the pipe closes, retrying when a signal interrupts waitpid.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit code of 127 counts as a failed start; a child ended by a signal reports 128.
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? -1 : WEXITSTATUS(status);
  return 128;
}
#endif

void Remove(const std::u16string& name) {
  DiskName disk(name);
  DeleteByName(disk.N(), disk.W());
}

}  // namespace

OsslSigner::OsslSigner(std::u16string certificate, std::u16string key, std::u16string timestampUrl,
                       std::u16string passwordFile)
    : certificate_(std::move(certificate)),
      key_(std::move(key)),
      timestampUrl_(std::move(timestampUrl)),
      passwordFile_(std::move(passwordFile)) {}

// Empty names are skipped; the timestamp URL is no file and is not checked.
bool OsslSigner::Ready(std::string& error) {
  program_ = FindProgram();
  if (program_.empty()) {
    error = kMissing;
    return false;
  }
  for (const std::u16string* file : {&certificate_, &key_, &passwordFile_}) {
    if (file->empty()) continue;
    DiskName disk(*file);
    if (!FileExists(disk.N(), disk.W())) {
      error = "cannot sign: " + ShownName(*file) + " does not exist";
      return false;
    }
  }
  return true;
}

bool OsslSigner::Sign(const std::u16string& file, std::string& error) {
  const std::u16string signedName = file + u".sig";
  DiskName in(file), out(signedName);
  // Registered before the run so that Ctrl-C while the child writes removes the partial signed
  // file.
  AddInterruptCleanup(out.N(), out.W());
#ifdef _WIN32
  std::vector<std::wstring> args;
  auto arg = [](const char* text) { return std::wstring(text, text + strlen(text)); };
#else
  std::vector<std::string> args;
  auto arg = [](const char* text) { return std::string(text); };
#endif
  args.push_back(arg("sign"));
  args.push_back(arg("-certs"));
  args.push_back(SystemArgument(certificate_));
  args.push_back(arg("-key"));
  args.push_back(SystemArgument(key_));
  if (!passwordFile_.empty()) {
    args.push_back(arg("-readpass"));
    args.push_back(SystemArgument(passwordFile_));
  }
  args.push_back(arg("-h"));
  args.push_back(arg("sha256"));
  if (!timestampUrl_.empty()) {
    args.push_back(arg("-ts"));
#ifdef _WIN32
    // The URL is text, not a file name, so it goes in as UTF-16 on Windows and UTF-8 on POSIX
    // rather than through SystemArgument.
    args.push_back(std::wstring(timestampUrl_.begin(), timestampUrl_.end()));
#else
    args.push_back(WideToUtf8String(timestampUrl_));
#endif
  }
  args.push_back(arg("-in"));
  args.push_back(SystemArgument(file));
  args.push_back(arg("-out"));
  args.push_back(SystemArgument(signedName));
  // An empty argument means a name could not be converted for the system; nothing has run yet, so
  // only the cleanup registration is undone.
  for (const auto& a : args) {
    if (a.empty()) {
      error = "cannot sign: a file name cannot be passed on";
      RemoveInterruptCleanup(out.N(), out.W());
      return false;
    }
  }
  std::string output;
  const int code = RunProgram(program_, args, output);
  // A zero exit alone is not enough: the signed file must exist too.
  bool ok = code == 0 && FileExists(out.N(), out.W());
  if (ok) {
    // The signed file takes the unsigned one's place.
    ok = DeleteByName(in.N(), in.W()) && RenameByName(out.N(), in.N(), out.W(), in.W());
    if (!ok) error = "cannot put the signed file in place of " + ShownName(file);
  } else {
    // Its lines become one, each part still readable.
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    // Example: "Failed\r\nReason\n" becomes "Failed  Reason", the trailing line end cut and the
    // inner ones turned into spaces.
    for (char& c : output)
      if (c == '\n' || c == '\r') c = ' ';
    // Negative only when the program could not start (on POSIX also an exit code of 127), reported
    // like a missing install.
    if (code < 0)
      error = kMissing;
    else
      error = "signing failed (osslsigncode exit code " + std::to_string(code) + ")" +
              (output.empty() ? std::string() : ": " + output);
  }
  // On any failure the .sig name is removed; the cleanup registration is dropped either way.
  if (!ok) Remove(signedName);
  RemoveInterruptCleanup(out.N(), out.W());
  return ok;
}
