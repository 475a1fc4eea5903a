// A whole extraction of the input as an archive into an empty folder, the
// way qelx x runs it. Nothing may appear beside that folder, whatever the
// names in the archive say.
#include <cstddef>
#include <cstdint>

#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFrontend frontend;
  static std::string dest = [] {
    std::string d = FuzzScratch() + "/out";
    mkdir(d.c_str(), 0700);
    if (chdir(d.c_str()) != 0) std::abort();
    return d;
  }();
  FuzzResetEngine(frontend);
  std::string path = FuzzWriteFile("extract.qel", data, size);
  // Once every byte of an archive has gone through, its folder is emptied for
  // the next one; names the archive made stay inside it or the run fails.
  ExtractOptions* options = new ExtractOptions;
  options->CommandLetter = 'X';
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
