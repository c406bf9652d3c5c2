/*
 * Percent-encodes text for URLs, the wxString form going through the byte form and back.
 */
#include "package/url_text.h"

#include "package/text_bytes.h"

std::string EscapeUrlBytes(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            // The high four bits pick the first digit, the low four the second: "/" is 0x2F and
            // gives "%2F".
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

wxString EscapeUrlText(const wxString& text)
{
    return BytesToWx(EscapeUrlBytes(WxToBytes(text)));
}

wxString EncodeSpaces(const wxString& text)
{
    // An existing "%20" stays as it is, since "%" is not touched.
    wxString out(text);
    out.Replace(" ", "%20");
    return out;
}
