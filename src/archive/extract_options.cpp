/*
 * Wipes the run's passwords when the options go, and gets the run password at most once: a
 * non-empty answer is kept in GlobalPassword, and later calls copy it without prompting.
 */
#include "archive/extract_options.h"

#include <cstring>

#include "core/frontend.h"
#include "crypt/secure_zero.h"

ExtractOptions::ExtractOptions() = default;

ExtractOptions::~ExtractOptions() {
  WipePassword(Password, sizeof Password);
  WipePassword(GlobalPassword, sizeof GlobalPassword);
}

void WipePassword(char* buffer, size_t size) { SecureZero(buffer, size); }

bool AskRunPassword(ExtractOptions& options, PasswordKind kind, const char* name, char* out) {
  if (options.GlobalPassword[0] == 0) {
    char entered[128] = {};
    bool ok = CurrentFrontend().AskPassword(kind, name, entered, sizeof entered);
    entered[sizeof entered - 1] = 0;
    // An empty or cancelled answer is not kept, so the next call prompts again; the local copy is
    // wiped either way.
    if (ok && entered[0] != 0) memcpy(options.GlobalPassword, entered, sizeof entered);
    WipePassword(entered, sizeof entered);
    if (!ok) {
      out[0] = 0;
      return false;
    }
  }
  memcpy(out, options.GlobalPassword, sizeof options.GlobalPassword);
  return out[0] != 0;
}
