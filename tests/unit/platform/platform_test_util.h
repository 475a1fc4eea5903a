/*
 * Gives each test its own scratch folder, plus whole-file read and write helpers built on
 * DiskFile, and deletes the folder recursively when the TempDir goes out of scope.
 */
#pragma once
#include <cstdio>
#include <string>

#include "platform/disk_file.h"
#include "platform/file_system.h"
#include "platform/random_bytes.h"

// A fresh folder under the system's temporary folder, removed with all its
// contents at the end of the test. Paths are engine names (backslashes).
class TempDir {
 public:
  TempDir() {
    char temp[MaxNameLength];
    GetTempFolder(temp, sizeof temp);
    uint8_t r[6];
    RandomBytes(r, sizeof r);
    char name[64];
    // Six random bytes in hex keep runs from sharing a folder. The temp folder is joined to the
    // name with no separator added.
    snprintf(name, sizeof name, "qelplat_%02x%02x%02x%02x%02x%02x", r[0], r[1], r[2], r[3], r[4], r[5]);
    path_ = std::string(temp) + name;
    CreateDir(path_.c_str(), nullptr, 0);
  }
  ~TempDir() { RemoveTree(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "\\" + rel; }

  static void WriteFile(const std::string& name, const std::string& data) {
    DiskFile f;
    if (f.Create(name.c_str())) {
      f.Write(data.data(), static_cast<int32_t>(data.size()));
      f.Close();
    }
  }
  static std::string ReadFile(const std::string& name) {
    DiskFile f;
    std::string out;
    // A missing file yields <absent>, which none of the expected contents in these tests equals.
    if (!f.Open(name.c_str())) return "<absent>";
    char buf[4096];
    int n;
    while ((n = f.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  static void RemoveTree(const std::string& dir) {
    DirScan scan;
    scan.SetMask((dir + "\\*").c_str());
    FindData fd;
    while (scan.Next(&fd)) {
      if (fd.IsDir) {
        RemoveTree(fd.Name);
      } else {
        // Attributes are cleared first, so read-only files left by a test can still be deleted.
        ClearAttributes(fd.Name, fd.WideName);
        DeleteByName(fd.Name, fd.WideName);
      }
    }
    RemoveDirByName(dir.c_str());
  }
  std::string path_;
};
