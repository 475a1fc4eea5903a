#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

class DiskFile;

// Writes volumes to disk under temporary names next to their final names and
// gives them their real names only in Commit, after the whole set is done.
// Anything not committed is deleted when the object goes away, or when the
// process is interrupted (Ctrl-C), so a failed run leaves neither a
// half-written archive nor stray temporary files.
class FileArchiveOutput : public ArchiveOutput {
 public:
  // `firstName` is the first volume's final name in engine form (UTF-16,
  // backslash-separated); later names follow the volume naming rule of the
  // chosen style.
  FileArchiveOutput(const std::u16string& firstName, bool numbered);
  ~FileArchiveOutput() override;

  bool BeginVolume(size_t index) override;
  bool Write(const uint8_t* data, size_t size) override;
  bool EndVolume() override;
  bool Patch(uint64_t offset, const uint8_t* data, size_t size) override;
  std::string LastError() const override { return error_; }

  // Renames every finished volume to its final name, replacing files of that
  // name. False (and everything not yet renamed is deleted) on failure.
  bool Commit();
  // Deletes every temporary file written so far.
  void Abort();

  const std::vector<std::u16string>& FinalNames() const { return finalNames_; }
  const std::vector<std::u16string>& TempNames() const { return tempNames_; }
  // The final name volume `index` will get.
  std::u16string VolumeName(size_t index);

 private:
  bool Fail(const std::string& message);

  bool numbered_;
  std::vector<std::u16string> finalNames_;
  std::vector<std::u16string> tempNames_;
  std::unique_ptr<DiskFile> file_;
  uint64_t written_ = 0;
  bool committed_ = false;
  std::string error_;
};

// The narrow (ANSI) and wide twins of an engine name for the platform calls;
// the wide one is empty when the narrow one says it all.
struct DiskName {
  explicit DiskName(const std::u16string& name);
  std::string Narrow;
  std::u16string Wide;
  const char* N() const { return Narrow.c_str(); }
  const WideChar* W() const;
};
