// "qelpack lang-template": the message source a translator starts from.
#include <cstdio>
#include <cstring>

#include "core/exit_codes.h"
#include "pack/file_archive_output.h"
#include "pack/input_scanner.h"
#include "pack/message_source.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/system.h"
#include "lang_template_command.h"

namespace {
// Prints the message after the tool's prefix; every failure in this command, command line errors
// included, ends with ExitFatal.
int Fail(const std::string& message) {
  fprintf(stderr, "qelpack: %s\n", message.c_str());
  return ExitFatal;
}

// Appends the file 64 KiB at a time; Read gives 0 at the end and a negative count on error, which
// fails the whole read.
bool ReadFile(const std::string& name, std::vector<uint8_t>& data) {
  DiskFile file;
  file.ReportErrors = false;
  if (!file.Open(name.c_str(), nullptr, false, true)) return false;
  uint8_t buffer[65536];
  for (int n; (n = file.Read(buffer, sizeof buffer)) != 0;) {
    if (n < 0) return false;
    data.insert(data.end(), buffer, buffer + n);
  }
  return true;
}

}  // namespace

// The folder is cut at the last backslash of the module name, so a name without one gives an empty
// result.
std::string ShippedStub(const char* name) {
  char self[MaxNameLength];
  if (!QueryModuleFileName(self, sizeof self)) return "";
  std::string path = self;
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return "";
  std::string folder = path.substr(0, slash + 1), beside = folder + name;
  if (FileExists(beside.c_str())) return beside;
  // Run from the build tree (build/PRESET/tools/qelpack): each stub is built
  // by a preset of its own, beside this one.
  std::string built = folder + (strcmp(name, "qelsfx64.exe") == 0 ? "..\\..\\win64" : "..\\..\\win32") +
                      "\\src\\app\\" + name;
  // When neither copy exists the path beside qelpack is returned anyway, so the caller's read
  // fails naming it.
  return FileExists(built.c_str()) ? built : beside;
}

int RunLangTemplate(const std::vector<std::u16string>& args) {
  std::string stub, output;
  for (size_t i = 1; i < args.size(); i++) {
    const std::u16string& a = args[i];
    if (a == u"-sfx:32" || a == u"-sfx:64") {
      // a[5] is the first digit after "-sfx:", telling 64 from 32.
      stub = ShippedStub(a[5] == u'6' ? "qelsfx64.exe" : "qelsfx.exe");
      if (stub.empty()) return Fail("cannot find the folder qelpack runs from");
    } else if (a.compare(0, 4, u"-sfx") == 0) {
      if (a.size() > 4)
        stub = WideToAnsi(a.substr(4));
      else if (i + 1 < args.size())
        stub = WideToAnsi(args[++i]);
      else
        return Fail("-sfx needs the stub file");
    } else if (a.size() > 1 && a[0] == u'-') {
      return Fail("unknown switch " + WideToUtf8String(a));
    } else if (output.empty()) {
      output = WideToAnsi(a);
      // Converting back to UTF-16 and comparing catches a name that the ANSI code page cannot hold
      // exactly.
      if (output.empty() || AnsiToWide(output) != a)
        return Fail("the file name must be writable in the ANSI code page: " + WideToUtf8String(a));
    } else {
      return Fail("lang-template writes one file");
    }
  }
  // Without -sfx the 32-bit stub beside qelpack is the default, and the failure message says so.
  const bool given = !stub.empty();
  if (!given) stub = ShippedStub("qelsfx.exe");
  std::vector<uint8_t> image;
  if (stub.empty() || !ReadFile(stub, image))
    return Fail(given ? "cannot read the stub " + stub
                      : "no qelsfx.exe beside qelpack: give the self-extractor stub with -sfx STUB");
  MessageCatalogue catalogue;
  std::string error;
  if (!BuildCatalogue(image, catalogue, error)) return Fail(stub + ": " + error);
  // A catalogue with no dialogs means the file is not a self-extractor stub.
  if (catalogue.Dialogs.empty()) return Fail(stub + " has no dialogs: is it the self-extractor stub?");
  const std::string text = MessageTemplate(catalogue);
  if (output.empty()) {
    fputs(text.c_str(), stdout);
    // Without FILE the template goes to standard output, and a failed flush gives ExitWriteError.
    return fflush(stdout) == 0 ? ExitOk : ExitWriteError;
  }
  // Written under a temporary name and renamed when complete, so that a
  // failure leaves no half file behind.
  FileArchiveOutput file(AnsiToWide(output), true);
  // Written as a single volume 0 with Commit last; any failed step stops the chain and its
  // LastError is reported.
  if (!file.BeginVolume(0) || !file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
      !file.EndVolume() || !file.Commit())
    return Fail(file.LastError());
  return ExitOk;
}
