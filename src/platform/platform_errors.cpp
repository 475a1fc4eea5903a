/*
 * Holds one process-wide handler; with none installed a report returns false, and a null file name
 * reaches the handler as "".
 */
#include "platform/platform_errors.h"

namespace {
PlatformErrorHandler gHandler = nullptr;
}  // namespace

PlatformErrorHandler SetPlatformErrorHandler(PlatformErrorHandler handler) {
  PlatformErrorHandler previous = gHandler;
  gHandler = handler;
  return previous;
}

bool ReportPlatformError(PlatformError error, const char* fileName) {
  return gHandler != nullptr && gHandler(error, fileName ? fileName : "");
}
