/*
 * Exit codes the process ends with; 255 marks a run the user cancelled.
 */
#pragma once

enum ExitCode : int {
  ExitOk = 0,
  ExitWarning = 1,
  ExitFatal = 2,
  ExitDataError = 3,
  ExitWriteError = 5,
  ExitOpenError = 6,
  ExitNoMemory = 8,
  ExitCreateError = 9,
  ExitCancelled = 255,
};
