#pragma once
// Text bound for a message box or the error dialog, cut to a screenful. A box lays its whole
// text out on the main thread, and GTK takes seconds for a few hundred KB (minutes for 1 MB),
// while a server's reply (a post-install script's answer, an FTP error) may be megabytes long.
//
// At most kBoxTextCharacters printable characters in at most kBoxTextLines lines are kept;
// control characters other than line breaks and tabs are left out. A cut text ends with a line
// that says where the rest is: with a context, the whole text goes to the installer log and the
// line says so. Every box that can show a server's text goes through it. Main thread only.
#include <cstddef>
#include <wx/string.h>

class CInstallerContext;

constexpr size_t kBoxTextCharacters = 2000;
constexpr size_t kBoxTextLines = 40;

// The text as a box shows it; context (may be null) gets the whole text in its log when it is cut.
wxString ScreenfulForBox(const wxString& text, CInstallerContext* context);
