/*
 * Supplies the silent Frontend the engine talks to until SetFrontend installs another one, and
 * passing null to SetFrontend puts it back. It never cancels a status, shows nothing, asks
 * nothing, answers every question with false and returns the replace answer it was given.
 */
#include "core/frontend.h"

namespace {
class Silent final : public Frontend {
 public:
  bool ShowStatus(const char*, bool) override { return true; }
  void ShowProgress(int64_t, int64_t, int64_t, uint64_t) override {}
  void LogErrorLine(const char*) override {}
  void LogPlainLine(const char*) override {}
  bool AskPassword(PasswordKind, const char*, char* out, size_t) override {
    // Leaves an empty string, so a caller that reads `out` finds no password.
    out[0] = 0;
    return false;
  }
  ReplaceAnswer AskReplace(ReplaceAnswer answer, char*, uint32_t, uint32_t) override { return answer; }
  bool AskNextVolume(char*) override { return false; }
  bool AskRetryWrite(const char*, const char*) override { return false; }
  void PumpOneMessage() override {}
  void FinishAfterStop() override {}
};
Silent gSilent;
Frontend* gCurrent = &gSilent;
}  // namespace

Frontend& NullFrontend() { return gSilent; }
void SetFrontend(Frontend* frontend) { gCurrent = frontend ? frontend : &gSilent; }
Frontend& CurrentFrontend() { return *gCurrent; }
