#include "package/translated_format.h"

#include <wx/translation.h>

namespace {

// What may stand between "%" and the conversion letter: flags, width, precision, argument
// positions and length modifiers.
bool IsSpecifierInside(wxUniChar c)
{
    static const wxString inside = wxT("-+ #0'123456789.*$hlLqjzt");
    return inside.Find(c) != wxNOT_FOUND;
}

} // namespace

std::vector<wxString> FormatSpecifiers(const wxString& format)
{
    std::vector<wxString> specifiers;
    const size_t length = format.length();
    for (size_t i = 0; i < length; ++i) {
        if (format[i] != '%')
            continue;
        if (i + 1 < length && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < length && IsSpecifierInside(format[end]))
            ++end;
        // The conversion letter; a "%" at the very end stays a specifier of its own (and matches
        // nothing an original holds).
        if (end < length)
            ++end;
        specifiers.push_back(format.Mid(i, end - i));
        i = end - 1;
    }
    return specifiers;
}

wxString TranslatedFormat(const wxString& original)
{
    const wxString translated = wxGetTranslation(original);
    if (translated == original)
        return original;
    return FormatSpecifiers(translated) == FormatSpecifiers(original) ? translated : original;
}

wxString TranslatedFormat(const char* original)
{
    return TranslatedFormat(wxString::FromAscii(original));
}
