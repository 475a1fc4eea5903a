// The archive comment alone, narrow and wide, as the self-extractor reads its
// script: from the main header's old-style comment or the comment block.
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/extract_options.h"
#include "fuzz_engine.h"
#include "fuzz_platform.h"
#include "platform/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFrontend frontend;
  FuzzResetEngine(frontend);
  FuzzChooseAesPath(size);
  std::string path = FuzzWriteFile("comment.qel", data, size);
  ExtractOptions options;
  std::snprintf(options.GlobalPassword, sizeof options.GlobalPassword, "%s", kFuzzPassword);
  std::snprintf(options.Password, sizeof options.Password, "%s", kFuzzPassword);
  gFuzzStopArmed = true;
  if (setjmp(gFuzzStop) == 0) {
    ArchiveReader reader(&options);
    if (reader.OpenArchive(path.c_str(), nullptr)) {
      GrowArray<char> comment;
      GrowArray<WideChar> wideComment;
      reader.ReadComment(&comment, nullptr);
      reader.ReadComment(nullptr, &wideComment);
      reader.ReadComment(&comment, &wideComment);
    }
  }
  gFuzzStopArmed = false;
  FuzzForgetOpenFiles();
  return 0;
}
