/*
 * Decides whether a typed port, host, folder or web address can be used, working on the bytes
 * WxToBytes gives. That conversion makes a character above 0xFF a "?", which none of the host
 * forms accepts. A host passes when one of three syntax tests does; no name is looked up. The port
 * and web address come back through a reference, the verdict as a bool.
 */
#include "package/target_checks.h"

#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"

#include <string>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The parts of a dotted text, empty ones included ("a..b" has three).
std::vector<std::string> SplitDots(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot = text.find('.'); dot != std::string::npos; dot = text.find('.', start)) {
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    // The rest after the last dot is added even when empty, so "a." gives two parts and empty text
    // gives one; the callers refuse stray dots by these empty parts.
    parts.push_back(text.substr(start));
    return parts;
}

bool IsIpv4(const std::string& text)
{
    const std::vector<std::string> parts = SplitDots(text);
    if (parts.size() != 4)
        return false;
    for (const std::string& part : parts) {
        // At most three digits keep the value within 999, so the sum below cannot overflow before
        // the 255 test.
        if (part.empty() || part.size() > 3)
            return false;
        int value = 0;
        for (char c : part) {
            if (!IsDigit(c))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
    }
    return true;
}

bool IsBracketedIpv6(const std::string& text)
{
    if (text.size() < 4 || text.front() != '[' || text.back() != ']')
        return false;
    int colons = 0;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == ':')
            ++colons;
        else if (!IsHexDigit(c) && c != '.')
            return false;
    }
    return colons >= 2 && colons <= 7;
}

bool IsDnsName(std::string text)
{
    // One final dot goes before the length test and the split; "host.." keeps its other dot, whose
    // empty label is then refused.
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    if (text.empty() || text.size() > 253)
        return false;
    for (const std::string& label : SplitDots(text)) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        // Bytes above 127 are the UTF-8 of an international name, which the client converts.
        for (char c : label)
            if (!IsLetter(c) && !IsDigit(c) && c != '-' && static_cast<unsigned char>(c) < 0x80)
                return false;
    }
    return true;
}

} // namespace

bool ParseFtpPort(const wxString& text, int& port)
{
    const std::string bytes = WxToBytes(text);
    if (bytes.empty()) {
        port = 21;
        return true;
    }
    // Five digits reach 99999 at most, which fits an int. The port is written only after the range
    // test, so a refused text such as "70000" leaves the caller's value alone.
    if (bytes.size() > 5)
        return false;
    int value = 0;
    for (char c : bytes) {
        if (!IsDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

bool IsPlausibleHostName(const wxString& host)
{
    const std::string bytes = WxToBytes(host);
    return IsIpv4(bytes) || IsBracketedIpv6(bytes) || IsDnsName(bytes);
}

bool IsSafeFtpFolder(const wxString& folder)
{
    // Empty is accepted here because the name check refuses it.
    return folder.empty() || IsSafeRelativeName(WxToBytes(folder));
}

bool NormaliseWebAddress(const wxString& typed, wxString& url)
{
    url = typed;
    if (url.empty())
        return true;
    if (!url.EndsWith(wxT("/")))
        url += wxT("/");
    const std::string bytes = WxToBytes(url);
    const std::string lower = ToLowerCopy(bytes);
    if (lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0)
        return true;
    // "name://" at the start names a scheme: one that is not the web's is no web address.
    const size_t mark = bytes.find("://");
    bool scheme = mark != std::string::npos && mark > 0 && IsLetter(bytes[0]);
    for (size_t i = 1; scheme && i < mark; ++i)
        scheme = IsLetter(bytes[i]) || IsDigit(bytes[i]) || bytes[i] == '+' || bytes[i] == '-' || bytes[i] == '.';
    if (scheme)
        return false;
    url = wxT("http://") + url;
    return true;
}
