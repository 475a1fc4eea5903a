#include <windows.h>

#include "app/win32/minimal_frontend.h"
#include "archive/extract_options.h"
#include "app/command_line.h"
#include "core/error_state.h"
#include "extract/extractor.h"
#include "platform/charset.h"
#include "platform/system.h"

namespace {
MinimalFrontend gFrontend;

// Extracts the program's own archive into the current folder, the way the
// start dialog's Install handler runs it.
void ExtractAll() {
  ExtractOptions options;
  options.CommandLetter = 'X';
  options.FileMasks.AddString("*");
  options.ArchiveNames.AddString(ModuleFileName);
  options.RestoreSecurity = true;
  PrepareEngine();
  RunExtraction(options);
}
}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  InitLeadByteTable();
  ScanCommandLine(ProcessCommandLine());
  InitModuleFileName();
  SetFrontend(&gFrontend);
  ExtractAll();
  if (ErrorState.ErrorCode == 0 && RunState != Running) SetErrorCode(ExitCancelled);
  RunState = Closing;
  ExitProcessNow(ErrorState.ErrorCode);
}
