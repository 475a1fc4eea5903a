#pragma once
#include <cstddef>

// What the script, the start dialog, the prompts and the after-extraction
// actions share for one run of the self-extractor. All of it lives for the
// whole process; nothing here is touched by the extraction engine.

// The archive comment, zero-terminated; length 0 when there is none.
extern char* CommentText;
extern int CommentLength;
// The same comment as written, as UTF-8 (from its Unicode form where the
// archive has one): where the script's Title, Text and License come from.
extern char* CommentShown;

// Results of the script commands.
extern char* ScriptText;                 // Text: for the start dialog's text area (heap, or null)
extern char* LicenseText;                // License: for the licence dialog (heap, or null)
extern char DefaultDestination[1024];    // Path: the default destination; names the saved value
extern bool TempModeOn;                  // TempMode: extract into a fresh temporary folder
extern bool TempQuestionDeclined;        // the TempMode question was answered No
extern bool SavePathOn;                  // SavePath: remember the destination

// Answers for existing files, shared by the Overwrite command and the
// replace dialog's "Yes to All" / "No to All".
extern bool ReplaceAll;
extern bool SkipAll;

// The password entered in this run: asked once, reused, wiped at exit.
extern char GlobalPassword[128];

// Frees the script's heap texts (ScriptText, LicenseText) and sets them null.
void FreeScriptTexts();
