#pragma once
// Translated texts with placeholders. A translation is used only when it converts the same
// arguments, in the same order, as the original; otherwise the original is used, so a faulty
// catalog can never make a format read an argument that is not there.
#include <wx/intl.h>
#include <wx/string.h>

// The translation of `original` when its conversions match the original's, else `original`.
wxString CheckedTranslation(const wxString& original);

template <typename... Args>
wxString FormatTranslated(const wxString& original, Args... args)
{
    return wxString::Format(CheckedTranslation(original), args...);
}
