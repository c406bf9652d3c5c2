#pragma once
// URL text helpers shared by the install target (package) and the transfer client.
#include <string>
#include <wx/string.h>

// The sets of characters a URL text keeps as they are; every other byte is escaped.
// A-Z a-z 0-9: logins and path segments.
extern const char kUrlKeepAlphanumeric[];
// Those and "-._~": query values, so the usual "5.2" or "fr_FR" reach a site unchanged while
// anything that would end the value or the address ("&", "#", "=", blanks, ...) is escaped.
extern const char kUrlKeepUnreserved[];

// Every byte not in `kept` becomes "%" and two upper-case hex digits (a wxString as its bytes,
// BytesToWx).
std::string PercentEncode(const std::string& bytes, const char* kept);
wxString PercentEncode(const wxString& text, const char* kept);

// PercentEncode with kUrlKeepAlphanumeric. (libcurl's own escape leaves "-._~" alone, which the
// login URLs must not.)
std::string EscapeUrlBytes(const std::string& bytes);
wxString EscapeUrlText(const wxString& text);

// Each blank becomes "%20"; nothing else changes.
wxString EncodeSpaces(const wxString& text);
