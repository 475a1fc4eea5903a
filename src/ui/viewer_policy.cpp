#include "ui/viewer_policy.h"

namespace {
// The control's flag values and event ids, spelt out: this file is built on
// every system, without the Windows headers.
constexpr uint32_t kNoScripts = 0x80, kNoJava = 0x100, kNoRunActiveX = 0x200, kNoDownloadActiveX = 0x400,
                   kNoFrameDownload = 0x1000, kNoBehaviors = 0x8000, kNoFrames = 0x80000,
                   kForceOffline = 0x10000000, kNoClientPull = 0x20000000, kSilent = 0x40000000,
                   kOfflineIfNotConnected = 0x80000000;
constexpr long kBeforeNavigate2 = 250, kNewWindow2 = 251, kFileDownload = 270, kNavigateError = 271,
               kNewWindow3 = 273;
}  // namespace

uint32_t ViewerDownloadControl() {
  // Images, videos and background sounds are fetched only with their own
  // flags, which stay clear: a picture from the network would tell a server
  // who opened the installer.
  return kNoScripts | kNoJava | kNoRunActiveX | kNoDownloadActiveX | kNoFrameDownload | kNoBehaviors | kNoFrames |
         kForceOffline | kNoClientPull | kSilent | kOfflineIfNotConnected;
}

bool ViewerMayNavigate(const WideChar* url) {
  if (!url) return false;
  const char kBlank[] = "about:blank";
  for (const char* b = kBlank; *b; b++, url++) {
    WideChar c = *url;
    if (c >= u'A' && c <= u'Z') c = static_cast<WideChar>(c + 32);
    if (c != static_cast<WideChar>(*b)) return false;
  }
  return *url == 0 || *url == u'#';
}

int ViewerCancelArgument(long dispatchId, unsigned argumentCount) {
  switch (dispatchId) {
    case kBeforeNavigate2: return argumentCount == 7 ? 0 : -1;
    case kNewWindow2: return argumentCount == 2 ? 0 : -1;
    // Older systems pass the Cancel flag alone.
    case kFileDownload: return argumentCount == 1 || argumentCount == 2 ? 0 : -1;
    case kNewWindow3: return argumentCount == 5 ? 3 : -1;
    // Cancelled too: the control would show its own error page instead.
    case kNavigateError: return argumentCount == 5 ? 0 : -1;
    default: return -1;
  }
}
