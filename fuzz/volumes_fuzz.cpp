// The volume walk: one input holds a whole set, split into volumes where an
// archive marker starts again (the first volume keeps whatever stands before
// its marker). Each later volume is there under both names the reader may
// look for, and the set is extracted from the first volume into an empty
// folder, as qelx x runs it. Nothing may appear beside that folder.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "archive/extract_options.h"
#include "extract/extractor.h"
#include "fuzz_engine.h"
#include "fuzz_platform.h"

namespace {
constexpr int kMaxVolumes = 12;
const uint8_t kMarker[7] = {'Q', 'e', 'l', '!', 0x1A, 0x07, 0x00};

size_t NextMarker(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + sizeof kMarker <= size; i++)
    if (data[i] == 'Q' && std::memcmp(data + i, kMarker, sizeof kMarker) == 0) return i;
  return size;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFrontend frontend;
  static std::string dest = [] {
    std::string d = FuzzScratch() + "/out";
    mkdir(d.c_str(), 0700);
    if (chdir(d.c_str()) != 0) std::abort();
    return d;
  }();
  FuzzResetEngine(frontend);
  FuzzUseNtfsStandIn();
  FuzzChooseAesPath(size);
  // Volumes of the last input must not stand in for missing ones of this one.
  static std::string vols = FuzzScratch() + "/vols";
  FuzzEmptyFolder(vols);
  size_t start = 0, first = NextMarker(data, size, 0);
  std::string path;
  int written = 0;
  for (int k = 0; k < kMaxVolumes && start < size; k++) {
    size_t end = k + 1 == kMaxVolumes ? size : NextMarker(data, size, (k == 0 ? first : start) + 1);
    char name[48];
    if (k == 0) {
      path = FuzzWriteFile("vols/vol.part1.qel", data, end);
      written++;
    } else {
      std::snprintf(name, sizeof name, "vols/vol.part%d.qel", k + 1);
      FuzzWriteFile(name, data + start, end - start);
      std::snprintf(name, sizeof name, "vols/vol.part1.q%02d", k - 1);
      FuzzWriteFile(name, data + start, end - start);
      written += 2;
    }
    start = end;
  }
  if (path.empty()) {
    path = FuzzWriteFile("vols/vol.part1.qel", data, 0);
    written++;
  }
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
  // Beside the folder only the volumes' own.
  if (FuzzCountOthers(FuzzScratch(), "out", "vols") != 0) __builtin_trap();
  if (FuzzCountOthers(vols, "", "") != written) __builtin_trap();
  FuzzEmptyFolder(dest);
  return 0;
}
