/*
 * Writes an archive's volumes under random temporary names beside their final names and renames
 * them all only in Commit. BeginVolume opens volume N only when exactly N volumes have been begun
 * and none is open. Write appends and checks the file position against a running count, Patch
 * rewrites bytes already written, and EndVolume checks the final length before closing. Temporary
 * files are registered for interrupt cleanup and deleted by Abort, which the destructor calls
 * unless Commit succeeded.
 */
#include "pack/file_archive_output.h"

#include <cstdio>

#include "pack/input_scanner.h"
#include "pack/volume_names.h"
#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/random_bytes.h"
#include "platform/system.h"

// The wide form is kept only when the name is not printable ASCII, so W() returns null for plain
// names and the platform calls use the narrow form.
DiskName::DiskName(const std::u16string& name) : Narrow(WideToAnsi(name)) {
  if (!IsPrintableAscii(reinterpret_cast<const WideChar*>(name.c_str()))) Wide = name;
}

const WideChar* DiskName::W() const {
  return Wide.empty() ? nullptr : reinterpret_cast<const WideChar*>(Wide.c_str());
}

namespace {
std::string Shown(const std::u16string& name) { return ShownName(name); }

// A link at the name counts as taken too, so a temporary name is never picked where a link already
// stands.
bool Exists(const std::u16string& name) {
  DiskName n(name);
  return FileExists(n.N(), n.W()) || IsLinkName(n.N(), n.W());
}

// Also drops the name from interrupt cleanup, which is needed once the file is gone or renamed.
void Remove(const std::u16string& name) {
  DiskName n(name);
  DeleteByName(n.N(), n.W());
  RemoveInterruptCleanup(n.N(), n.W());
}
}  // namespace

FileArchiveOutput::FileArchiveOutput(const std::u16string& firstName, bool numbered) : numbered_(numbered) {
  finalNames_.push_back(firstName);
}

FileArchiveOutput::~FileArchiveOutput() {
  if (!committed_) Abort();
}

bool FileArchiveOutput::Fail(const std::string& message) {
  error_ = message;
  return false;
}

// Names are derived lazily, each from the one before, so asking for index 3 first fills in indices
// 1 to 3.
std::u16string FileArchiveOutput::VolumeName(size_t index) {
  while (finalNames_.size() <= index) finalNames_.push_back(NextVolumeName(finalNames_.back(), numbered_));
  return finalNames_[index];
}

bool FileArchiveOutput::BeginVolume(size_t index) {
  if (file_ || index != tempNames_.size()) return Fail("volumes out of order");
  std::u16string finalName = VolumeName(index);
  // The 16 leaves room for the 13-character tag added below: a dot, eight hex digits and ".tmp".
  if (finalName.size() + 16 >= static_cast<size_t>(MaxNameLength)) return Fail("archive name too long: " + Shown(finalName));
  // The extension style runs out of usable letters after some 1100 volumes.
  if (index > 0 && !IsValidName(PointToName(DiskName(finalName).N())))
    return Fail("too many volumes for this naming style (next name " + Shown(finalName) + ")");
  // A random tag keeps two runs writing the same archive apart.
  std::u16string temp;
  // After 100 taken names the last candidate is still used, and CreateNew is left to refuse an
  // existing file.
  for (int attempt = 0; attempt < 100; attempt++) {
    uint8_t r[4] = {};
    RandomBytes(r, sizeof r);
    char tag[32];
    snprintf(tag, sizeof tag, ".%02x%02x%02x%02x.tmp", r[0], r[1], r[2], r[3]);
    temp = finalName + AnsiToWide(tag);
    if (!Exists(temp)) break;
  }
  file_.reset(new DiskFile());
  file_->ReportErrors = false;
  DiskName disk(temp);
  // A new file, never one written through a link someone left at the name.
  if (!file_->CreateNew(disk.N(), disk.W())) {
    char reason[256];
    SystemErrorText(LastSystemError(), reason, sizeof reason);
    file_.reset();
    return Fail("cannot create " + Shown(finalName) + " (as " + Shown(temp) + " until it is complete): " +
                WideToUtf8String(AnsiToWide(reason)));
  }
  // Registered before the name is recorded, so an interrupt from here on removes the new file.
  AddInterruptCleanup(disk.N(), disk.W());
  tempNames_.push_back(temp);
  // written_ counts bytes of the current volume only; Write, Patch and EndVolume all check against
  // it.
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
    return Fail("write error in " + Shown(tempNames_.back()) + " (disk full?)");
  return true;
}

bool FileArchiveOutput::Patch(uint64_t offset, const uint8_t* data, size_t size) {
  if (!file_) return Fail("no volume open");
  // Only bytes already written may be rewritten: offset 10 with size 5 needs written_ of at least
  // 15.
  if (offset > written_ || size > written_ - offset) return Fail("patch outside the volume");
  bool ok = file_->Seek(static_cast<int64_t>(offset), FileBegin);
  if (ok) file_->WriteLarge(data, size);
  ok = ok && file_->Tell() == static_cast<int64_t>(offset + size);
  // The seek back to the end comes first in the expression so it runs even after a failed patch,
  // leaving later Writes appending at written_.
  ok = file_->Seek(static_cast<int64_t>(written_), FileBegin) && ok;
  if (!ok) return Fail("write error in " + Shown(tempNames_.back()));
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
  if (!complete || !closed) return Fail("write error in " + Shown(tempNames_.back()) + " (disk full?)");
  return true;
}

bool FileArchiveOutput::Commit() {
  if (file_) return Fail("a volume is still open");
  // Volumes are renamed in index order; a failure at volume i removes volumes 0 to i-1 and lets
  // Abort delete the remaining temporaries.
  for (size_t i = 0; i < tempNames_.size(); i++) {
    const std::u16string& finalName = finalNames_[i];
    DiskName target(finalName);
    if (FileExists(target.N(), target.W()) || IsLinkName(target.N(), target.W())) {
      ClearAttributes(target.N(), target.W());
      if (!DeleteByName(target.N(), target.W())) {
        for (size_t j = 0; j < i; j++) Remove(finalNames_[j]);
        Abort();
        return Fail("cannot replace " + Shown(finalName));
      }
    }
    DiskName temp(tempNames_[i]);
    if (!RenameByName(temp.N(), target.N(), temp.W(), target.W())) {
      // Part of a set is no archive: the volumes renamed so far go as well.
      for (size_t j = 0; j < i; j++) Remove(finalNames_[j]);
      Abort();
      return Fail("cannot rename " + Shown(tempNames_[i]) + " to " + Shown(finalName));
    }
    RemoveInterruptCleanup(temp.N(), temp.W());
    // A cleared name marks the volume as renamed, so Abort does not delete its final file.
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
  // Names already cleared by Commit are skipped; every entry is left empty so a second call does
  // nothing.
  for (std::u16string& temp : tempNames_) {
    if (!temp.empty()) Remove(temp);
    temp.clear();
  }
}
