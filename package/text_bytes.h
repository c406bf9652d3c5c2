#pragma once
// The one crossing between 8-bit package text and the toolkit's Unicode strings.
// Each byte maps to the code point of the same value and back (ISO-8859-1), so nothing is lost.
#include <string>
#include <wx/string.h>

wxString BytesToWx(const std::string& bytes);
std::string WxToBytes(const wxString& text);

// For text shown in a window only: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
wxString DisplayText(const std::string& bytes);
