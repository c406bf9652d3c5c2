/*
 * Converts between bytes and wxString one character at a time, and picks a decoding for display.
 * Bytes survive the round trip through BytesToWx and WxToBytes; text with characters above 0xFF
 * does not, since each becomes "?".
 */
#include "package/text_bytes.h"

#include <wx/strconv.h>

wxString BytesToWx(const std::string& bytes)
{
    wxString out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
        out.append(1, static_cast<wxUniChar>(static_cast<unsigned>(c)));
    return out;
}

std::string WxToBytes(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        unsigned value = static_cast<unsigned>((*it).GetValue());
        out.push_back(static_cast<char>(value <= 0xFF ? value : '?'));
    }
    return out;
}

wxString DisplayText(const std::string& bytes)
{
    if (bytes.empty())
        return wxString();
    // An empty result means the bytes are not valid UTF-8, which is why empty input returns
    // earlier.
    wxString utf8 = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!utf8.empty())
        return utf8;
    wxCSConv cp1252(wxFONTENCODING_CP1252);
    wxString text(bytes.data(), cp1252, bytes.size());
    return text.empty() ? BytesToWx(bytes) : text;
}
