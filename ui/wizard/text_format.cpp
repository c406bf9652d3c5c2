#include "ui/wizard/text_format.h"

namespace {

// The conversion letters of a printf format, in order ("%i", "%s" ...); "%%" is not one.
wxString ConversionLetters(const wxString& format)
{
    static const wxString modifiers = "-+ #0123456789.lhzjt";
    wxString letters;
    for (size_t i = 0; i < format.length(); ++i) {
        if (format[i] != '%')
            continue;
        ++i;
        while (i < format.length() && modifiers.Find(format[i]) != wxNOT_FOUND)
            ++i;
        if (i < format.length() && format[i] != '%')
            letters += format[i];
    }
    return letters;
}

} // namespace

wxString CheckedTranslation(const wxString& original)
{
    const wxString translated = wxGetTranslation(original);
    return ConversionLetters(translated) == ConversionLetters(original) ? translated : original;
}
