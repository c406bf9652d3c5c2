#pragma once
// The one check every translated printf format passes before wxString::Format sees it: a
// catalog comes with the package, and a translation whose conversions differ from the original's
// would make Format read arguments it was never given (or read a number as a text pointer).
//
// A translation is used only when its conversion specifiers are exactly the original's, in the
// same order: flags, width, precision, length and conversion letter alike ("%%" is no conversion).
// Otherwise the original text is used. Texts without specifiers need no check.
#include <vector>
#include <wx/string.h>

// The translation of `original` (wxGetTranslation) when it passes the check, else `original`.
wxString TranslatedFormat(const wxString& original);
// The same for an ASCII text written in the source.
wxString TranslatedFormat(const char* original);

// The conversion specifiers of a printf format, in order, each as written ("%s", "%03o", "%lld").
std::vector<wxString> FormatSpecifiers(const wxString& format);
