#pragma once
// The run's language: the system language when a "driver" catalog exists for it, else the
// package's default language when the toolkit knows it, else the texts as written.
// Lives in the engine (wxLocale is part of wxBase) so start-up and the tests share it.
#include <memory>
#include <wx/intl.h>
#include <wx/string.h>

class CPackageInfo;

// The user's language: wxLocale::GetSystemLanguage, or, when the C library does not have the
// user's locale installed (the toolkit then reports wxLANGUAGE_UNKNOWN), the language named by
// LC_ALL, LC_MESSAGES or LANG (the first that is set) when the toolkit knows it.
int UserLanguage();

// Adds programFolder + "locale" as a catalog prefix and loads the catalog "driver" into the
// current locale. programFolder ends with "/". True only when a catalog was loaded (an English
// or "C" system without an English catalog has none).
bool LoadDriverCatalog(const wxString& programFolder);

// Creates the locale the application owns for the run. The toolkit's own complaints (a C
// library locale that is not installed, a missing catalog) go nowhere: they would otherwise
// pop up as message boxes before the wizard shows.
std::unique_ptr<wxLocale> SetupInstallerLocale(const CPackageInfo& package, const wxString& programFolder);
