// qelpack: writes QEL archives and self-extractors.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_state.h"
#include "core/exit_codes.h"
#include "crypt/secure_zero.h"
#include "pack/input_scanner.h"
#include "pack/pack_job.h"
#include "platform/charset.h"
#include "lang_template_command.h"
#include "script_check.h"

namespace {

class ConsoleReporter : public PackReporter {
 public:
  void Progress(const std::string& line) override {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
  }
  void Error(const std::string& line) override {
    fprintf(stderr, "qelpack: %s\n", line.c_str());
    fflush(stderr);
  }
};

// Command-line text arrives in the ANSI code page on Windows and as UTF-8
// elsewhere.
std::u16string ArgToWide(const char* arg) {
#ifdef _WIN32
  return AnsiToWide(arg);
#else
  return Utf8ToWideString(arg);
#endif
}

bool IsPasswordSwitch(const char* a) {
  return (strncmp(a, "-p", 2) == 0 || strncmp(a, "-hp", 3) == 0) && strcmp(a, "-p") != 0 && strcmp(a, "-hp") != 0;
}

bool ReadPassword(std::string& password) {
  fputs("Password: ", stderr);
  fflush(stderr);
  char line[256] = {};
  if (!fgets(line, sizeof line, stdin)) return false;
  size_t n = strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
  password = WideToAnsi(ArgToWide(line));
  SecureZero(line, sizeof line);
  return !password.empty();
}

}  // namespace

int main(int argc, char** argv) {
  InitLeadByteTable();
  PrepareEngine();
  ConsoleReporter reporter;
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; i++) {
    args.push_back(ArgToWide(argv[i]));
    // The password should not outlive its use, not even in the argument list.
    if (IsPasswordSwitch(argv[i])) SecureZero(argv[i] + (argv[i][1] == 'h' ? 3 : 2), strlen(argv[i]) - (argv[i][1] == 'h' ? 3 : 2));
  }
  if (args.empty() || args[0] == u"-h" || args[0] == u"--help" || args[0] == u"-?") {
    fputs(PackUsageText(), args.empty() ? stderr : stdout);
    return args.empty() ? ExitFatal : ExitOk;
  }
  if (args[0] == u"lang-template") return RunLangTemplate(args);
  PackOptions options;
  bool askPassword = false;
  std::string error;
  bool parsed = ParsePackCommandLine(args, options, askPassword, error);
  for (std::u16string& a : args)
    if (!a.empty()) SecureZero(&a[0], a.size() * sizeof(char16_t));
  if (!parsed) {
    reporter.Error(error);
    fputs("\n", stderr);
    fputs(PackUsageText(), stderr);
    return ExitFatal;
  }
  if (!options.CommentFile.empty()) {
    std::string shown = WideToUtf8String(options.CommentFile);
    for (const ScriptWarning& w : CheckScriptFile(options.CommentFile))
      fprintf(stderr, "qelpack: warning: %s line %d: %s\n", shown.c_str(), w.Line, w.Text.c_str());
  }
  if (askPassword && !ReadPassword(options.Password)) {
    reporter.Error("no password given");
    return ExitFatal;
  }
  return RunPacking(options, reporter);
}
