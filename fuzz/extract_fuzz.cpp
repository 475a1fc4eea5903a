// A whole extraction of the input as an archive into an empty folder, the
// way qelx x runs it. Nothing may appear beside that folder, whatever the
// names in the archive say.
#include <cstddef>
#include <cstdint>

#include "archive/extract_options.h"
#include "extract/extraction_log.h"
#include "extract/extractor.h"
#include "fuzz_engine.h"
#include "fuzz_platform.h"

namespace {
// Every answer to "replace the existing file?" in turn, chosen by the input's
// length (its lowest bit already picks the AES path); a new name each time,
// so that a name asked again is not renamed in a circle.
class AnsweringFrontend : public FuzzFrontend {
 public:
  ReplaceAnswer AskReplace(ReplaceAnswer, char* name, uint32_t, uint32_t) override {
    switch (choice) {
      case 0: return ReplaceAnswer::Replace;
      case 1: return ReplaceAnswer::Keep;
      case 2: std::snprintf(name, 32, "renamed%u", renames++); return ReplaceAnswer::Rename;
      default:
        RunState = CancelRequested;
        return ReplaceAnswer::Cancel;
    }
  }
  unsigned choice = 0, renames = 0;
};

// What the run reports having made goes into the uninstall record, whose
// every name the uninstaller removes: none may lead outside the folder.
class CheckingLog : public ExtractionLog {
 public:
  void FileWritten(const char* name, const WideChar* wideName, uint64_t, uint32_t, bool) override {
    Check(name, wideName);
  }
  void FolderMade(const char* name, const WideChar* wideName) override { Check(name, wideName); }

 private:
  static void Check(const char* name, const WideChar* wideName) {
    if (wideName && wideName[0]) fuzz_platform::CheckInside(wideName);
    else fuzz_platform::CheckInside(name);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnsweringFrontend frontend;
  static CheckingLog log;
  frontend.choice = (size >> 1) % 4;
  static std::string dest = [] {
    std::string d = FuzzScratch() + "/out";
    mkdir(d.c_str(), 0700);
    if (chdir(d.c_str()) != 0) std::abort();
    return d;
  }();
  FuzzResetEngine(frontend);
  FuzzUseNtfsStandIn();
  FuzzChooseAesPath(size);
  std::string path = FuzzWriteFile("extract.qel", data, size);
  // Once every byte of an archive has gone through, its folder is emptied for
  // the next one; names the archive made stay inside it or the run fails.
  ExtractOptions* options = new ExtractOptions;
  // Now and then a test run instead, which writes nothing.
  options->CommandLetter = (size >> 3) % 8 == 0 ? 'T' : 'X';
  options->Log = &log;
  options->FileMasks.AddString("*");
  options->ArchiveNames.AddString(path.c_str());
  std::snprintf(options->GlobalPassword, sizeof options->GlobalPassword, "%s", kFuzzPassword);
  gFuzzStopArmed = true;
  if (setjmp(gFuzzStop) == 0) RunExtraction(*options);
  gFuzzStopArmed = false;
  FuzzForgetOpenFiles();
  delete options;
  if (chdir(dest.c_str()) != 0) std::abort();
  if (FuzzCountOthers(FuzzScratch(), "out", "extract.qel") != 0) __builtin_trap();
  FuzzEmptyFolder(dest);
  return 0;
}
