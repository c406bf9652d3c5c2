#pragma once
// Translated texts with placeholders. A translation is used only when its conversion specifiers
// are exactly the original's (the engine's one check, TranslatedFormat); otherwise the original
// is used, so a faulty catalog can never make a format read an argument that is not there.
#include <wx/string.h>

#include "package/translated_format.h"

template <typename... Args>
wxString FormatTranslated(const wxString& original, Args... args)
{
    return wxString::Format(TranslatedFormat(original), args...);
}
