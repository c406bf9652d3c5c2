#pragma once
// URL text helpers shared by the install target (package) and the transfer client.
#include <string>
#include <wx/string.h>

// Every byte other than A-Z, a-z and 0-9 becomes "%" and two upper-case hex digits.
// (libcurl's own escape leaves "-._~" alone, which the login URLs must not.)
std::string EscapeUrlBytes(const std::string& bytes);
wxString EscapeUrlText(const wxString& text);

// Each blank becomes "%20"; nothing else changes.
wxString EncodeSpaces(const wxString& text);
