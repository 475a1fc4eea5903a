#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/charset.h"

// The decisions of the after-extraction actions that need no window: what a
// Setup or Presetup line runs and how, and where a shortcut's target ends.
// app/win32/actions carries them out.

// How one Setup or Presetup program is started.
struct ProgramRun {
  const char* File = nullptr;        // what ShellExecuteEx opens first
  const char* RetryFile = nullptr;   // the second try: the command as written, cut at the split
  const char* Parameters = nullptr;  // null when there are none
  const char* Verb = nullptr;        // "Install" for .inf files, else null
  bool Wait = false;                 // wait for the program to end
  uint32_t SleepMs = 0;              // pause after it was started (and waited for)
  char FullPath[MaxNameLength] = {};
};

// Plans the run of `command` (a ScriptLineSize buffer, changed in place: the
// switch tail is appended and it is cut into file and parameters). False when
// nothing is to be run.
bool PlanProgramRun(char* command, bool isPresetup, bool tempMode, const char* switchTail, ProgramRun* run);

// Splits a Shortcut's target argument into the program and its parameters
// (each MaxNameLength bytes). Without quotes, the longest prefix ending at a
// blank or "/" that exists as a file is the program. False when a part does
// not fit.
bool SplitShortcutTarget(const char* text, char* target, char* parameters);
