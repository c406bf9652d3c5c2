#pragma once
// The checks of what the user typed for an FTP account before any of it is sent anywhere: the
// port, the host and the install folder. All work on engine text (bytes, one a character) and
// none depends on the process locale.
#include <wx/string.h>

// The port field's text: empty gives 21; otherwise only digits, a number from 1 to 65535.
bool ParseFtpPort(const wxString& text, int& port);

// A host the transfer client can be given as it stands: a DNS name (labels of letters, digits,
// "-" and the UTF-8 bytes of an international name, not starting or ending with "-", at most 63 characters each, 253 in all, an optional
// final "."), an IPv4 address, or an IPv6 address in brackets. Nothing that could carry a login,
// a port, a path or a second command ("@", ":", "/", blanks, control characters).
bool IsPlausibleHostName(const wxString& host);

// The folder as the page stores it ("" or "a/b/"): empty, or a relative path of folder names
// that pass the shared name check (no ".", "..", empty segment, "\", control character).
bool IsSafeFtpFolder(const wxString& folder);

// The web address as the installer stores it: "/" at the end, and "http://" in front when it
// names no scheme. Only "http://" and "https://" at the start (any letter case) make a web address:
// an address that names another scheme ("ftp://x/") gives false (url: the address with its "/").
// An empty address stays empty.
bool NormaliseWebAddress(const wxString& typed, wxString& url);
