/*
 * FakeFrontend answers the engine's prompts from scripted answer lists, which are used up in order
 * with a counter per prompt kind, and records every status and log line for later inspection
 * through ErrorLines and AllText. Running out of passwords or volumes cancels, while running out
 * of replace answers means 'Y'. ScopedFakeFrontend wraps one fake, resetting the engine globals
 * and installing it on construction, then uninstalling it and resetting again on destruction.
 */
#include "support/fake_frontend.h"

#include "core/error_state.h"
#include "core/messages.h"
#include "platform/format_string.h"
#include <cstdio>

bool FakeFrontend::ShowStatus(const char* name, bool skipping) {
  char line[1024];
  FormatString(line, sizeof line, LoadText(skipping ? MsgSkipping : MsgExtracting), name);
  lines.push_back({false, line});
  // Turns false once a scripted cancel from AskPassword or AskReplace has changed RunState.
  return RunState == Running;
}

bool FakeFrontend::AskPassword(PasswordKind, const char*, char* out, size_t outSize) {
  // Past the end of the list the answer is "", which cancels the run.
  std::string p = passwordAsks < static_cast<int>(passwords.size()) ? passwords[passwordAsks] : "";
  passwordAsks++;
  if (p.empty()) {
    out[0] = 0;
    RunState = CancelRequested;
    return false;
  }
  snprintf(out, outSize, "%s", p.c_str());
  return true;
}

ReplaceAnswer FakeFrontend::AskReplace(ReplaceAnswer, char* name, uint32_t, uint32_t) {
  std::string a = replaceAsks < static_cast<int>(replaces.size()) ? replaces[replaceAsks] : "Y";
  replaceAsks++;
  if (a == "C") RunState = CancelRequested;
  // "R:b.txt" gives Rename with "b.txt" copied into name; the size check needs at least one
  // character after "R:".
  if (a.size() > 2 && a[0] == 'R') {
    snprintf(name, 1024, "%s", a.c_str() + 2);
    return ReplaceAnswer::Rename;
  }
  // "Y", "N" and "C" become the answer whose value is their first character.
  return static_cast<ReplaceAnswer>(a[0]);
}

bool FakeFrontend::AskNextVolume(char* name) {
  if (volumeAsks >= static_cast<int>(nextVolumes.size())) {
    // Refused asks are counted too, so a test sees every prompt.
    volumeAsks++;
    return false;
  }
  snprintf(name, 1024, "%s", nextVolumes[volumeAsks++].c_str());
  return true;
}

std::vector<std::string> FakeFrontend::ErrorLines() const {
  std::vector<std::string> out;
  for (const Line& l : lines)
    if (l.error) out.push_back(l.text);
  return out;
}

std::string FakeFrontend::AllText() const {
  std::string out;
  for (const Line& l : lines) out += (l.error ? "E: " : "   ") + l.text + "\n";
  return out;
}

ScopedFakeFrontend::ScopedFakeFrontend() {
  ResetEngineGlobalsForTest();
  SetFrontend(&fake_);
}
ScopedFakeFrontend::~ScopedFakeFrontend() {
  SetFrontend(nullptr);
  ResetEngineGlobalsForTest();
}
