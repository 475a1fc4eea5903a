#include <gtest/gtest.h>

#include <string>

#include "ui/viewer_policy.h"

TEST(ViewerPolicy, OnlyTheDocumentItselfIsReached) {
  struct Case {
    const char16_t* url;
    bool allowed;
  } cases[] = {
      {u"about:blank", true},
      {u"ABOUT:Blank", true},
      {u"about:blank#licence", true},  // an anchor within the text
      {u"about:blankx", false},
      {u"about:blank?x", false},
      {u"about:blan", false},
      {u"about:", false},
      {u" about:blank", false},
      {u"about:home", false},
      {u"http://example.com/", false},
      {u"https://example.com/setup.exe", false},
      {u"file:///C:/Windows/System32/calc.exe", false},
      {u"\\\\server\\share\\x.hta", false},
      {u"javascript:alert(1)", false},
      {u"vbscript:msgbox(1)", false},
      {u"res://ieframe.dll/", false},
      {u"mk:@MSITStore:x.chm::/a.htm", false},
      {u"ms-settings:", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(ViewerMayNavigate(c.url), c.allowed) << (c.url ? "url" : "null");
}

TEST(ViewerPolicy, DownloadFlagsLeaveFormattingOnly) {
  const uint32_t flags = ViewerDownloadControl();
  // Scripts, Java, ActiveX (run and download), frame downloads, behaviours,
  // frames, forced offline, client pull, silent, offline.
  for (uint32_t off : {0x80u, 0x100u, 0x200u, 0x400u, 0x1000u, 0x8000u, 0x80000u, 0x10000000u, 0x20000000u,
                       0x40000000u, 0x80000000u})
    EXPECT_NE(flags & off, 0u) << std::hex << off;
  // Images, videos and sounds stay unfetched; the document is displayed (not
  // download-only) and keeps its character-set line.
  for (uint32_t on : {0x10u, 0x20u, 0x40u, 0x800u, 0x10000u}) EXPECT_EQ(flags & on, 0u) << std::hex << on;
}

TEST(ViewerPolicy, CancelArgumentOfTheRefusedEvents) {
  struct Case {
    long id;
    unsigned count;
    int position;
  } cases[] = {
      {250, 7, 0},   // BeforeNavigate2: pDisp, URL, Flags, Target, PostData, Headers, Cancel
      {251, 2, 0},   // NewWindow2: ppDisp, Cancel
      {273, 5, 3},   // NewWindow3: ppDisp, Cancel, Flags, UrlContext, Url
      {270, 2, 0},   // FileDownload: ActiveDocument, Cancel
      {270, 1, 0},   // FileDownload of older systems: Cancel
      {271, 5, 0},   // NavigateError: pDisp, URL, Frame, StatusCode, Cancel
      {271, 4, -1},
      {250, 6, -1},  {250, 0, -1}, {251, 1, -1}, {273, 2, -1}, {270, 3, -1},
      {252, 2, -1},  // NavigateComplete2
      {259, 2, -1},  // DocumentComplete
      {-5512, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ViewerCancelArgument(c.id, c.count), c.position) << c.id << "/" << c.count;
}
