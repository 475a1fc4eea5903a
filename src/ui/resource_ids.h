#pragma once

// The ui layer: the self-extractor's windows that are not the run itself
// (the prompt dialogs, the licence dialog, the shell's pickers, the text
// viewer and its HTML host), the translation of every dialog from the
// message block, and the texts and numbers they are built from. It keeps no
// state of the run (only the translation table, read once at start-up): a
// dialog is given what it shows and reports what the user chose, and app
// decides what follows. It may call core and platform; it never includes
// anything of app, which calls it.

// The numbers of the self-extractor's own resources and dialog controls, read
// by the resource script, by the windows that use them and by qelpack, which
// rewrites the icon, the bitmap and the dialogs of a stub. They are fixed:
// message blocks that translate a self-extractor address these controls by
// number, and stubs already shipped carry them. Plain definitions only, so
// that the resource compiler and the native packer read them too.

// Resources.
#define IdManifest 1
#define IdAppIcon 100
#define IdAppBitmap 101

// STARTDLG.
#define IdDestination 101
#define IdBrowse 102
#define IdTextArea 103
#define IdProgress 104
#define IdStartBitmap 105

// LICENSEDLG.
#define IdLicenseText 101
#define IdLicenseBitmap 102

// GETPASSWORD1.
#define IdPasswordEdit 101
#define IdPasswordName 102

// ASKNEXTVOL.
#define IdVolumeName 101
#define IdVolumeBrowse 102

// REPLACEFILEDLG: the name, then the existing file (icon, size, time) and the
// new one (icon, size, time), then the answers.
#define IdReplaceName 101
#define IdExistingIcon 102
#define IdNewIcon 103
#define IdExistingSize 104
#define IdNewSize 105
#define IdExistingTime 106
#define IdNewTime 107
#define IdReplaceYes 108
#define IdReplaceNo 109
#define IdReplaceRename 110
#define IdReplaceYesToAll 111
#define IdReplaceNoToAll 112
#define IdReplaceCancel 113

// RENAMEDLG.
#define IdRenameOld 101
#define IdRenameNew 102
