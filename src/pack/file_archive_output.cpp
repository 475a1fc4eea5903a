#include "pack/file_archive_output.h"

#include <cstdio>

#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/random_bytes.h"
#include "pack/volume_names.h"

FileArchiveOutput::FileArchiveOutput(const std::string& firstName, bool numbered) : numbered_(numbered) {
  finalNames_.push_back(firstName);
}

FileArchiveOutput::~FileArchiveOutput() {
  if (!committed_) Abort();
}

bool FileArchiveOutput::Fail(const std::string& message) {
  error_ = message;
  return false;
}

std::string FileArchiveOutput::VolumeName(size_t index) {
  while (finalNames_.size() <= index) finalNames_.push_back(NextVolumeName(finalNames_.back(), numbered_));
  return finalNames_[index];
}

bool FileArchiveOutput::BeginVolume(size_t index) {
  if (file_ || index != tempNames_.size()) return Fail("volumes out of order");
  std::string finalName = VolumeName(index);
  if (finalName.size() + 16 >= static_cast<size_t>(MaxNameLength)) return Fail("archive name too long: " + finalName);
  // The extension style runs out of usable letters after some 1100 volumes.
  if (index > 0 && !IsValidName(PointToName(finalName.c_str())))
    return Fail("too many volumes for this naming style (next name " + finalName + ")");
  // A random tag keeps two runs writing the same archive apart.
  std::string temp;
  for (int attempt = 0; attempt < 100; attempt++) {
    uint8_t r[4] = {};
    RandomBytes(r, sizeof r);
    char tag[32];
    snprintf(tag, sizeof tag, ".%02x%02x%02x%02x.tmp", r[0], r[1], r[2], r[3]);
    temp = finalName + tag;
    if (!FileExists(temp.c_str())) break;
  }
  file_.reset(new DiskFile());
  file_->ReportErrors = false;
  if (!file_->Create(temp.c_str())) {
    file_.reset();
    return Fail("cannot create " + finalName + " (as " + temp + " until it is complete)");
  }
  tempNames_.push_back(temp);
  written_ = 0;
  return true;
}

bool FileArchiveOutput::Write(const uint8_t* data, size_t size) {
  if (!file_) return Fail("no volume open");
  file_->WriteLarge(data, size);
  written_ += size;
  // With ReportErrors clear a failed write returns quietly; the position
  // shows it (a full disk stops the run here instead of at the end).
  int64_t position = file_->Tell();
  if (position < 0 || static_cast<uint64_t>(position) != written_)
    return Fail("write error in " + tempNames_.back() + " (disk full?)");
  return true;
}

bool FileArchiveOutput::Patch(uint64_t offset, const uint8_t* data, size_t size) {
  if (!file_) return Fail("no volume open");
  if (offset > written_ || size > written_ - offset) return Fail("patch outside the volume");
  bool ok = file_->Seek(static_cast<int64_t>(offset), FileBegin);
  if (ok) file_->WriteLarge(data, size);
  ok = ok && file_->Tell() == static_cast<int64_t>(offset + size);
  ok = file_->Seek(static_cast<int64_t>(written_), FileBegin) && ok;
  if (!ok) return Fail("write error in " + tempNames_.back());
  return true;
}

bool FileArchiveOutput::EndVolume() {
  if (!file_) return Fail("no volume open");
  // Write failures are not reported one by one with ReportErrors clear; the
  // length of the finished file tells whether every byte arrived.
  int64_t length = file_->FileLength();
  bool complete = length >= 0 && static_cast<uint64_t>(length) == written_;
  bool closed = file_->Close();
  file_.reset();
  if (!complete || !closed) return Fail("write error in " + tempNames_.back() + " (disk full?)");
  return true;
}

bool FileArchiveOutput::Commit() {
  if (file_) return Fail("a volume is still open");
  for (size_t i = 0; i < tempNames_.size(); i++) {
    const std::string& finalName = finalNames_[i];
    if (FileExists(finalName.c_str())) {
      ClearAttributes(finalName.c_str());
      if (!DeleteByName(finalName.c_str())) {
        for (size_t j = 0; j < i; j++) DeleteByName(finalNames_[j].c_str());
        Abort();
        return Fail("cannot replace " + finalName);
      }
    }
    if (!RenameByName(tempNames_[i].c_str(), finalName.c_str())) {
      // Part of a set is no archive: the volumes renamed so far go as well.
      for (size_t j = 0; j < i; j++) DeleteByName(finalNames_[j].c_str());
      Abort();
      return Fail("cannot rename " + tempNames_[i] + " to " + finalName);
    }
    tempNames_[i].clear();
  }
  committed_ = true;
  return true;
}

void FileArchiveOutput::Abort() {
  if (file_) {
    file_->Delete();
    file_.reset();
  }
  for (std::string& temp : tempNames_) {
    if (!temp.empty()) DeleteByName(temp.c_str());
    temp.clear();
  }
}
