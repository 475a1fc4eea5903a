#pragma once
#include <cstdint>

#include "platform/charset.h"

// What a text from the archive may do in the HTML viewer: show formatting,
// and nothing else. The decisions live here, apart from the COM plumbing
// that asks for them, so that they are tested on every system.

// The download-control flags the viewer's site gives the HTML control as its
// ambient property: no scripts, Java, ActiveX controls, behaviours, frames,
// client pull, images, sounds or videos; offline and silent.
uint32_t ViewerDownloadControl();

// Whether the viewer may go to `url` (UTF-16, may be null): only the empty
// document the text is loaded into, "about:blank", also with a fragment (an
// anchor within the text).
bool ViewerMayNavigate(const WideChar* url);

// For a browser event (DWebBrowserEvents2 dispatch id) that the viewer
// answers with its Cancel argument: the position of that argument in the
// event's argument array (stored last to first), or -1 for any other event
// or an argument count the event does not have.
int ViewerCancelArgument(long dispatchId, unsigned argumentCount);
