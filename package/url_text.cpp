#include "package/url_text.h"

#include <cstring>

#include "package/text_bytes.h"

const char kUrlKeepAlphanumeric[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char kUrlKeepUnreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";

std::string PercentEncode(const std::string& bytes, const char* kept)
{
    static const char hex[] = "0123456789ABCDEF";
    bool keep[256] = {};
    for (const char* k = kept; *k != '\0'; ++k)
        keep[static_cast<unsigned char>(*k)] = true;
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (keep[c]) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

wxString PercentEncode(const wxString& text, const char* kept)
{
    return BytesToWx(PercentEncode(WxToBytes(text), kept));
}

std::string EscapeUrlBytes(const std::string& bytes) { return PercentEncode(bytes, kUrlKeepAlphanumeric); }

wxString EscapeUrlText(const wxString& text) { return PercentEncode(text, kUrlKeepAlphanumeric); }

wxString EncodeSpaces(const wxString& text)
{
    // An existing "%20" stays as it is, since "%" is not touched.
    wxString out(text);
    out.Replace(" ", "%20");
    return out;
}
