// The block reader over a whole archive: opening (marker search, main
// header), the comment, every block with its service data, as a listing walks
// them. Archives with encrypted headers are read with the seeds' password.
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "archive/block_header.h"
#include "archive/extract_options.h"
#include "fuzz_engine.h"
#include "fuzz_platform.h"
#include "platform/containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFrontend frontend;
  FuzzResetEngine(frontend);
  FuzzChooseAesPath(size);
  std::string path = FuzzWriteFile("reader.qel", data, size);
  ExtractOptions options;
  std::snprintf(options.GlobalPassword, sizeof options.GlobalPassword, "%s", kFuzzPassword);
  std::snprintf(options.Password, sizeof options.Password, "%s", kFuzzPassword);
  gFuzzStopArmed = true;
  if (setjmp(gFuzzStop) == 0) {
    ArchiveReader reader(&options);
    if (reader.OpenArchive(path.c_str(), nullptr)) {
      GrowArray<char> comment;
      GrowArray<WideChar> wideComment;
      reader.ReadComment(&comment, &wideComment);
      for (int blocks = 0; blocks < 100000 && reader.IsOpened(); blocks++) {
        int64_t before = reader.Tell();
        if (reader.ReadBlock() == 0) break;
        if (reader.LastKind == BlockService) {
          GrowArray<uint8_t> bytes;
          reader.ReadServiceData(&bytes, nullptr);
        }
        reader.SkipBlock();
        // Every block must move the reader forward, or a listing never ends.
        if (reader.Tell() <= before) __builtin_trap();
      }
    }
  }
  gFuzzStopArmed = false;
  FuzzForgetOpenFiles();
  return 0;
}
