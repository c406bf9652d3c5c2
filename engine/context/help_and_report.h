#pragma once
// The help address of a wizard page, the error report form, and the settings behind them.
// The context's operations (GetHelpUrl, SendErrorReport, ...) are built on these.
#include <string>
#include <vector>
#include <wx/string.h>

// Online help pages of the wizard and the configuration tool.
enum HelpPage {
    kHelpIntro = 1,
    kHelpLicense = 2,
    kHelpIntroFile = 3,
    kHelpLocalRemote = 4,
    kHelpLocal = 5,
    kHelpFtp = 6,
    kHelpHttp = 7,
    kHelpReview = 8,
    kHelpActions = 9,
    kHelpDone = 10,
    kHelpConfigure = 11
};

// The page name the help site gets ("" outside 1 to 11).
wxString HelpPageName(int page);

// Contact details the user gives with an error report.
struct ContactDetails {
    wxString name;
    wxString email;
    wxString telephone;
};

// --- Settings (environment variables override the built-in values) ---------------------------
// DRIVER_HELP_URL: the help page used when the package names none.
wxString HelpAddressSetting();
// DRIVER_ERROR_REPORT_URL and DRIVER_ERROR_REPORT_FALLBACK_URL: the two report endpoints.
wxString PrimaryReportEndpointSetting();
wxString FallbackReportEndpointSetting();
// DRIVER_SUPPORT_EMAIL: where the user may mail the log when no endpoint took the report.
wxString SupportEmailSetting();

// What a help address is made of.
struct HelpUrlInputs {
    wxString base;          // the package's help address, or HelpAddressSetting()
    wxString toolVersion;   // packaging tool version; only its part before the first blank is sent
    bool remote = true;
    wxString locale;        // "" sends no locale
    bool hasNotesFile = false;
    bool hasLicenceFile = false;
    wxString ftpHost;       // page 7 only, escaped
    wxString ftpFolder;     // page 7 only, escaped
};

// base + "?page=" ... for pages 1 to 11; base alone for any other number.
wxString BuildHelpUrl(int page, const HelpUrlInputs& inputs);

// The form fields of an error report, in the order they are posted.
struct ErrorReportFields {
    std::string name, email, tel, msg, log, packageName, manufacturerEmail;
};
std::vector<std::pair<std::string, std::string>> ErrorReportFormFields(const ErrorReportFields& fields);

// Every occurrence of each non-empty secret in text, and of its URL-escaped form, replaced by
// "********" (longest secrets first, so one secret inside another leaves nothing behind).
std::string ScrubSecrets(const std::string& text, const std::vector<std::string>& secrets);

// The base name of a notes file name ("docs/notes.txt" -> "notes.txt"; "\" counts as a separator
// too); "" when what is left is not a safe single file name.
std::string NotesFileBaseName(const std::string& name);
