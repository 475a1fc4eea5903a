#pragma once
// What the archive-level fuzz targets share: a front end that answers every
// question the same way and turns the engine's Stop into a jump back to the
// target, and a private scratch folder where the input becomes a file (the
// reader only knows files).
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error_state.h"
#include "core/frontend.h"
#include "platform/charset.h"
#include "platform/disk_file.h"

// The password the seed archives are made with; mutated encrypted seeds keep
// being decrypted with it.
constexpr const char* kFuzzPassword = "fuzz";

inline jmp_buf gFuzzStop;
inline bool gFuzzStopArmed = false;

class FuzzFrontend : public Frontend {
 public:
  bool ShowStatus(const char*, bool) override { return true; }
  void ShowProgress(int64_t, int64_t, int64_t, uint64_t) override {}
  void LogErrorLine(const char*) override { errors++; }
  void LogPlainLine(const char*) override {}
  bool AskPassword(PasswordKind, const char*, char* out, size_t outSize) override {
    std::snprintf(out, outSize, "%s", kFuzzPassword);
    return true;
  }
  ReplaceAnswer AskReplace(ReplaceAnswer, char*, uint32_t, uint32_t) override { return ReplaceAnswer::Replace; }
  bool AskNextVolume(char*) override { return false; }
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOneMessage() override {}
  // Stop has closed every file and deleted the unfinished ones; the process
  // would end here. The fuzzer goes on with the next input instead (what the
  // abandoned frames held is leaked: run these targets without leak checks).
  void FinishAfterStop() override {
    if (gFuzzStopArmed) {
      gFuzzStopArmed = false;
      longjmp(gFuzzStop, 1);
    }
    std::abort();
  }
  int errors = 0;
};

inline void FuzzResetEngine(FuzzFrontend& frontend) {
  static bool once = [] {
    InitLeadByteTable();
    return true;
  }();
  (void)once;
  ResetEngineGlobalsForTest();
  PrepareEngine();
  SetFrontend(&frontend);
  frontend.errors = 0;
}

// A folder of this process's own, under /dev/shm when it exists.
inline const std::string& FuzzScratch() {
  static std::string dir = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string d = std::string(base) + "/qel_fuzz_" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

inline std::string FuzzWriteFile(const char* name, const uint8_t* data, size_t size) {
  std::string path = FuzzScratch() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

inline int FuzzRemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  chmod(path, 0700);
  return remove(path);
}

// Empties `dir` (made if missing), leaving the folder itself.
inline void FuzzEmptyFolder(const std::string& dir) {
  mkdir(dir.c_str(), 0700);
  chmod(dir.c_str(), 0700);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::string p = dir + "/" + e->d_name;
    nftw(p.c_str(), FuzzRemoveOne, 16, FTW_DEPTH | FTW_PHYS);
  }
  closedir(d);
}

// Names in `dir` other than the ones allowed.
inline int FuzzCountOthers(const std::string& dir, const char* allowedA, const char* allowedB) {
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) {
    const char* s = e->d_name;
    if (!std::strcmp(s, ".") || !std::strcmp(s, "..") || !std::strcmp(s, allowedA) || !std::strcmp(s, allowedB)) continue;
    n++;
  }
  closedir(d);
  return n;
}

// After a jump out of Stop the table may still name objects of the abandoned
// frames; none of them is open any more.
inline void FuzzForgetOpenFiles() { std::memset(OpenFileTable, 0, sizeof OpenFileTable); CloseAllDepth = 0; }
