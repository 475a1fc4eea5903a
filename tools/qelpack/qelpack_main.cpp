// qelpack: writes QEL archives and self-extractors.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/error_state.h"
#include "core/exit_codes.h"
#include "core/frontend.h"
#include "crypt/secure_zero.h"
#include "pack/input_scanner.h"
#include "pack/pack_job.h"
#include "platform/charset.h"
#include "code_signing.h"
#include "lang_template_command.h"
#include "script_check.h"
#include "platform/system.h"
#include "tool_support.h"

namespace {

// Lines from the run arrive as UTF-8 with names as the system shows them;
// control characters in them are escaped on the way out.
std::u16string Shown(const std::string& utf8) {
  std::vector<WideChar> wide(utf8.size() + 1);
  Utf8ToWideReplacing(utf8.c_str(), wide.data(), static_cast<int>(wide.size()));
  return reinterpret_cast<const char16_t*>(wide.data());
}

class ConsoleReporter : public PackReporter {
 public:
  void Progress(const std::string& line) override { PrintLine(stdout, Shown(line)); }
  void Error(const std::string& line) override { PrintLine(stderr, u"qelpack: " + Shown(line)); }
  void Warning(const std::string& line) override { PrintLine(stderr, u"qelpack: warning: " + Shown(line)); }
  void Advance(uint64_t done, uint64_t total, const std::string& current) override {
    ShowProgressLine(done, total, done, Shown(current));
  }
  void Added(const std::u16string& name, bool isDirectory) override {
    if (KeepNames && !isDirectory) Files.push_back(WideToAnsi(name));
  }
  // The stored file names, for the script's targets.
  bool KeepNames = false;
  std::vector<std::string> Files;
};

int UsageError(const std::string& why) {
  PrintLine(stderr, u"qelpack: " + Shown(why));
  fputs("usage: qelpack a [switches] ARCHIVE PATH...\n"
        "       qelpack lang-template [-sfx STUB] [FILE]\n"
        "(qelpack -h lists every switch)\n",
        stderr);
  return ExitCommandLine;
}

// The engine's face here: only a fatal stop (memory) has anything to say.
class StopFrontend : public Frontend {
 public:
  bool ShowStatus(const char*, bool) override { return true; }
  void ShowProgress(int64_t, int64_t, int64_t, uint64_t) override {}
  // Out of memory, nothing more may be allocated: the line goes out as it is.
  void LogErrorLine(const char* text) override {
    if (text[0]) fprintf(stderr, "qelpack: %s\n", text);
    fflush(stderr);
  }
  void LogPlainLine(const char*) override {}
  bool AskPassword(PasswordKind, const char*, char* out, size_t) override {
    out[0] = 0;
    return false;
  }
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char*, uint32_t, uint32_t) override { return answer; }
  bool AskNextVolume(char*) override { return false; }
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOneMessage() override {}
  // The open output file is gone already; finished volumes of the set go too.
  void FinishAfterStop() override { DeleteInterruptCleanupFiles(); }
};

// Asked on the terminal only, twice, without echo: a mistyped password would
// lock the archive for good.
bool ReadPassword(std::string& password, std::string& error) {
  if (!InputIsTerminal()) {
    error = "a password is needed: give it with -p PASSWORD (there is no terminal to ask)";
    return false;
  }
  std::u16string first, second;
  bool ok = ReadTerminalLine(u"Password: ", first, false);
  if (ok) ok = ReadTerminalLine(u"Password again: ", second, false);
  if (!ok || first.empty()) {
    error = "no password given";
  } else if (first != second) {
    error = "the two passwords differ";
    ok = false;
  } else if (!ToAnsi(first, password)) {
    error = "the password holds characters this system's code page lacks";
    ok = false;
  }
  WipeText(first);
  WipeText(second);
  if (!ok) WipeText(password);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  StartTool("qelpack");
  StopFrontend stopFrontend;
  SetFrontend(&stopFrontend);
  ConsoleReporter reporter;
  std::vector<std::u16string> args = ToolArguments(argc, argv);
  // The password should not outlive its use, not even in the argument list.
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    size_t skip = strncmp(a, "-hp", 3) == 0 ? 3 : strncmp(a, "-p", 2) == 0 ? 2 : 0;
    if (skip && strlen(a) > skip) SecureZero(argv[i] + skip, strlen(a) - skip);
  }
  for (const std::u16string& a : args) {
    if (a == u"--") break;  // what follows is names, "-h" among them
    if (a == u"-h" || a == u"--help" || a == u"-?" || a == u"/?") {
      fputs(PackUsageText(), stdout);
      return ExitOk;
    }
  }
  if (args.empty()) return UsageError("no command given");
  if (args[0] == u"lang-template") return RunLangTemplate(args);
  PackOptions options;
  bool askPassword = false;
  std::string error;
  bool parsed = ParsePackCommandLine(args, options, askPassword, error);
  for (std::u16string& a : args) WipeText(a);
  if (!parsed) return UsageError(error);
  // File names in engine form: on POSIX a backslash is part of a name.
  options.ArchiveName = EnginePath(options.ArchiveName, false);
  for (std::u16string& path : options.Paths) path = EnginePath(path, false);
  if (!options.CommentFile.empty()) options.CommentFile = EnginePath(options.CommentFile, false);
  if (!options.CommentFile.empty()) {
    std::string shown = WideToUtf8String(options.CommentFile);
    for (const ScriptWarning& w : CheckScriptFile(options.CommentFile))
      fprintf(stderr, "qelpack: warning: %s line %d: %s\n", shown.c_str(), w.Line, w.Text.c_str());
  }
  if (!options.SfxStub.empty()) options.SfxStub = EnginePath(options.SfxStub, false);
  if (!options.SfxShipped.empty()) {
    std::string stub = ShippedStub(WideToAnsi(options.SfxShipped).c_str());
    if (stub.empty()) {
      reporter.Error("cannot find the folder qelpack runs from: give the stub with -sfx STUB");
      return ExitFatal;
    }
    options.SfxStub = AnsiToWide(stub);
  }
  if (askPassword && !ReadPassword(options.Password, error)) {
    reporter.Error(error);
    return ExitFatal;
  }
  std::unique_ptr<OsslSigner> signer;
  if (!options.SignCertificate.empty()) {
    auto engine = [](const std::u16string& name) { return name.empty() ? name : EnginePath(name, false); };
    signer.reset(new OsslSigner(engine(options.SignCertificate), engine(options.SignKey), options.SignTimestampUrl,
                                engine(options.SignPasswordFile)));
    // Found missing before anything is packed, not after.
    if (!signer->Ready(error)) {
      reporter.Error(error);
      return ExitFatal;
    }
    options.Signer = signer.get();
  }
  reporter.KeepNames = !options.CommentFile.empty();
  StartProgress(!options.Quiet);
  int code = RunPacking(options, reporter);
  ClearProgressLine();
  if (code == ExitOk && reporter.KeepNames) {
    std::string shown = WideToUtf8String(options.CommentFile);
    for (const ScriptWarning& w : CheckScriptTargets(ReadScriptFile(options.CommentFile), reporter.Files))
      fprintf(stderr, "qelpack: warning: %s line %d: %s\n", shown.c_str(), w.Line, w.Text.c_str());
  }
  SetFrontend(nullptr);
  return code;
}
