#include "engine/context/locale_setup.h"

#include <cstdlib>
#include <wx/log.h>

#include "package/package_info.h"
#include "package/text_bytes.h"

int UserLanguage()
{
    int language = wxLocale::GetSystemLanguage();
    if (language != wxLANGUAGE_UNKNOWN)
        return language;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        // "de_DE.UTF-8@euro" -> "de_DE"
        wxString text = wxString::FromUTF8(value).BeforeFirst(wxT('.')).BeforeFirst(wxT('@'));
        if (text == wxT("C") || text == wxT("POSIX") || text.empty())
            return wxLANGUAGE_UNKNOWN;
        const wxLanguageInfo* info = wxLocale::FindLanguageInfo(text);
        return info != nullptr ? info->Language : wxLANGUAGE_UNKNOWN;
    }
    return wxLANGUAGE_UNKNOWN;
}

bool LoadDriverCatalog(const wxString& programFolder)
{
    wxLogNull quiet;
    wxLocale::AddCatalogLookupPathPrefix(programFolder + wxT("locale"));
    wxLocale* locale = wxGetLocale();
    // AddCatalog also says yes, loading nothing, when the locale's language is the texts' own
    // (English, and "C"): that is no catalog, and the package's language must get its turn.
    return locale != nullptr && locale->AddCatalog(wxT("driver")) && locale->IsLoaded(wxT("driver"));
}

std::unique_ptr<wxLocale> SetupInstallerLocale(const CPackageInfo& package, const wxString& programFolder)
{
    auto locale = std::make_unique<wxLocale>();
    {
        wxLogNull quiet;
        int language = UserLanguage();
        locale->Init(language != wxLANGUAGE_UNKNOWN ? language : int(wxLANGUAGE_DEFAULT), wxLOCALE_LOAD_DEFAULT);
    }
    if (LoadDriverCatalog(programFolder))
        return locale;

    // The package's language, by its code ("fr", "fr_FR") or its English name ("French").
    wxString language = BytesToWx(package.GetDefaultLanguage());
    const wxLanguageInfo* info = language.empty() ? nullptr : wxLocale::FindLanguageInfo(language);
    if (info == nullptr)
        return locale;

    locale.reset();
    locale = std::make_unique<wxLocale>();
    {
        // Catalogs are found under the language's canonical name and its two-letter code; the
        // C library locale may not be installed, which only affects number and date formats.
        // (Init by name would look for catalogs under the package's text as written, "German"
        // too, and hand setlocale an English language name, which glibc does not know.)
        wxLogNull quiet;
        locale->Init(info->Language, wxLOCALE_LOAD_DEFAULT);
    }
    LoadDriverCatalog(programFolder);
    return locale;
}
