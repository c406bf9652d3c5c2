/*
 * Judges names by their raw bytes and makes them printable, touching neither disk nor network.
 * IsSafeComponent narrows IsSafeRelativeName by refusing "/" first, and both report through Fail,
 * which fills the optional reason and returns false. IsCommandSafe and PrintableName stand apart:
 * one only tests, the other returns an altered copy.
 */
#include "package/safe_name.h"

namespace {

bool Fail(std::string* why, const char* reason)
{
    if (why)
        *why = reason;
    return false;
}

} // namespace

bool IsSafeRelativeName(const std::string& name, std::string* why)
{
    if (name.empty())
        return Fail(why, "empty name");
    if (name[0] == '/')
        return Fail(why, "absolute name");
    if (name.size() >= 2 && name[1] == ':')
        return Fail(why, "drive letter in name");
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F)
            return Fail(why, "control character in name");
        if (c == '\\')
            return Fail(why, "backslash in name");
    }
    // The end moves back over one final "/" only, so "a/" yields the single segment "a", while
    // "a//" still leaves an empty second segment and is refused.
    std::string::size_type end = name.size();
    if (name[end - 1] == '/')
        --end; // a folder entry
    std::string::size_type start = 0;
    while (start <= end) {
        std::string::size_type slash = name.find('/', start);
        if (slash == std::string::npos || slash > end)
            slash = end;
        const std::string segment = name.substr(start, slash - start);
        if (segment.empty())
            return Fail(why, "empty path segment in name");
        if (segment == "." || segment == "..")
            return Fail(why, "dot segment in name");
        start = slash + 1;
    }
    return true;
}

bool IsSafeComponent(const std::string& name, std::string* why)
{
    // Tested here because the relative name check would let the final "/" of "a/" pass.
    if (name.find('/') != std::string::npos)
        return Fail(why, "separator in a single name");
    return IsSafeRelativeName(name, why);
}

bool IsCommandSafe(const std::string& text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

std::string PrintableName(const std::string& name)
{
    std::string out = name;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // "?".
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

wxString PrintableName(const wxString& name)
{
    wxString out;
    out.reserve(name.length());
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it) {
        wxUniChar c = *it;
        out += c.GetValue() < 0x20 || c.GetValue() == 0x7F ? wxUniChar('?') : c;
    }
    return out;
}
