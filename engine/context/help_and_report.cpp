#include "engine/context/help_and_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>

#include "engine/context/installer_context.h"
#include "engine/context/locale_setup.h"
#include "package/installer_log.h"
#include "package/localized_files.h"
#include "package/package_info.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "platform/shell_open.h"
#include "transfer/transfer_client.h"

namespace {

const char* const kBuiltInHelpAddress = "https://help.korvane.example/driver/help.php";
const char* const kBuiltInFallbackReportEndpoint = "https://reports2.korvane.example/mailer.php";
const char* const kBuiltInSupportEmail = "support@korvane.example";
// The mask has one length whatever it covers, so the length of a secret does not show either.
const char* const kScrubbed = "********";

// A variable that is set but empty counts as unset, so an empty value selects the built-in one and
// cannot blank a setting.
wxString EnvironmentSetting(const char* name, const char* builtIn)
{
    const char* value = std::getenv(name);
    return BytesToWx(value != nullptr && *value != '\0' ? value : builtIn);
}

bool StartsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix compares unequal, so it needs no length check. The comparison
    // is case-sensitive.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Creates path and writes all bytes, or returns false. A failure after the open can leave a
// partial file behind; removing it is the caller's part.
bool WriteNewFile(const std::string& path, const std::string& bytes)
{
    // O_EXCL makes the open fail if anything already has this name, a symbolic link included, so
    // an existing file is never overwritten. Mode 0600 keeps the copy to the current user.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than asked, so each round goes on from the count written so
        // far. An interrupted call is repeated; a result of 0 ends the loop, which would otherwise
        // spin.
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == bytes.size();
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

}  // namespace

// --- Settings and builders ---------------------------------------------------------------------------

wxString HelpPageName(int page)
{
    static const char* const names[] = {"intro", "license", "introfile", "localremote", "loc", "ftp",
                                        "http", "review", "actions", "done", "configure"};
    // Pages count from 1 and the array from 0, so page 7 reads names[6], "http". The bound 11 is
    // the size of the array, and its order must follow enum HelpPage.
    if (page < 1 || page > 11)
        return wxString();
    return wxString::FromAscii(names[page - 1]);
}

wxString HelpAddressSetting() { return EnvironmentSetting("DRIVER_HELP_URL", kBuiltInHelpAddress); }
wxString PrimaryReportEndpointSetting() { return BytesToWx(ErrorReportUrlSetting()); }
wxString FallbackReportEndpointSetting()
{
    return EnvironmentSetting("DRIVER_ERROR_REPORT_FALLBACK_URL", kBuiltInFallbackReportEndpoint);
}
wxString SupportEmailSetting() { return EnvironmentSetting("DRIVER_SUPPORT_EMAIL", kBuiltInSupportEmail); }

wxString BuildHelpUrl(int page, const HelpUrlInputs& inputs)
{
    if (page < 1 || page > 11)
        return inputs.base;
    wxString url = inputs.base;
    url += wxT("?page=") + HelpPageName(page);
    url += wxT("&version=") + PercentEncode(inputs.toolVersion.BeforeFirst(wxT(' ')), kUrlKeepUnreserved);
    url += wxT("&type=") + wxString(inputs.remote ? wxT("remote") : wxT("local"));
    if (!inputs.locale.empty())
        url += wxT("&locale=") + PercentEncode(inputs.locale, kUrlKeepUnreserved);
    if (inputs.hasNotesFile)
        url += wxT("&introfile=0");
    if (inputs.hasLicenceFile)
        url += wxT("&license=0");
    if (page == kHelpHttp) {
        url += wxT("&ftp_host=") + EscapeUrlText(inputs.ftpHost);
        url += wxT("&ftp_dir=") + EscapeUrlText(inputs.ftpFolder);
    }
    return url;
}

std::vector<std::pair<std::string, std::string>> ErrorReportFormFields(const ErrorReportFields& f)
{
    // The manufacturer field is always the fixed text "not set", as ErrorReportFields has no
    // member for it.
    return {{"name", f.name},
            {"email", f.email},
            {"tel", f.tel},
            {"msg", f.msg},
            {"log", f.log},
            {"package-name", f.packageName},
            {"manufacturer", "not set"},
            {"manufacturer-email", f.manufacturerEmail}};
}

std::string ScrubSecrets(const std::string& text, const std::vector<std::string>& secrets)
{
    std::vector<std::string> forms;
    for (const std::string& secret : secrets) {
        // An empty secret must be dropped: find would match it at every position and the whole
        // text would be masked.
        if (secret.empty())
            continue;
        forms.push_back(secret);
        std::string escaped = EscapeUrlBytes(secret);
        // A secret that escaping leaves unchanged is searched once, not twice.
        if (escaped != secret)
            forms.push_back(escaped);
    }
    // Every place any form covers in the text as it came, then one pass that writes the text with
    // each covered run as one mask: linear in the text (a replacement in place moved the rest of
    // a long log once per match), and a part of one secret overlapping another never shows.
    std::vector<std::pair<size_t, size_t>> covered;
    for (const std::string& form : forms)
        for (size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 1))
            covered.emplace_back(at, at + form.size());
    // The merge below relies on ranges ordered by their start.
    std::sort(covered.begin(), covered.end());
    std::string scrubbed;
    scrubbed.reserve(text.size());
    size_t next = 0;  // the first byte not yet written or masked
    for (size_t i = 0; i < covered.size();) {
        size_t end = covered[i].second;
        const size_t start = covered[i].first;
        // Takes in ranges that overlap or touch the current run. With secrets "abc" and "bcd", the
        // text "xabcdy" has ranges 1 to 4 and 2 to 5, which join into 1 to 5 and give
        // "x********y". The max keeps the end when a shorter range lies inside a longer one.
        for (++i; i < covered.size() && covered[i].first <= end; ++i)
            end = std::max(end, covered[i].second);
        scrubbed.append(text, next, start - next);
        scrubbed += kScrubbed;
        next = end;
    }
    scrubbed.append(text, next, std::string::npos);
    return scrubbed;
}

std::string NotesFileBaseName(const std::string& name)
{
    size_t cut = name.find_last_of("/\\");
    // A name ending in a separator leaves an empty base, which yields "" whatever the check says.
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    return IsSafeComponent(base) ? base : std::string();
}

// --- Context operations ------------------------------------------------------------------------------

wxString CInstallerContext::GetHelpUrl(int page) const
{
    // The package's own help address wins over the setting. Without a package the version stays
    // empty and the file flags stay false.
    HelpUrlInputs inputs;
    std::string packageHelp = package_ != nullptr ? package_->helpAddress : std::string();
    inputs.base = packageHelp.empty() ? HelpAddressSetting() : BytesToWx(packageHelp);
    if (page < 1 || page > 11)
        return inputs.base;
    if (package_ != nullptr) {
        inputs.toolVersion = BytesToWx(package_->GetToolVersion());
        inputs.hasNotesFile = !package_->notes.name.empty();
        inputs.hasLicenceFile = !package_->licence.name.empty();
    }
    inputs.remote = remote_;
    inputs.locale = GetLocaleName();
    inputs.ftpHost = ftpHost_;
    inputs.ftpFolder = ftpFolder_;
    return BuildHelpUrl(page, inputs);
}

wxString CInstallerContext::GetLocaleName() const
{
    int language = UserLanguage();
    const wxLanguageInfo* info =
        language == wxLANGUAGE_UNKNOWN ? nullptr : wxLocale::GetLanguageInfo(language);
    // With no known user language, the package's default language stands in, or "" without a
    // package, which makes BuildHelpUrl leave the locale out.
    if (info == nullptr)
        return package_ != nullptr ? BytesToWx(package_->GetDefaultLanguage()) : wxString();
    return info->CanonicalName;
}

bool CInstallerContext::SendErrorReport(const wxString& url, const wxString& message,
                                        const ContactDetails& contact, const std::atomic<bool>* cancel)
{
    std::string logText;
    log_->ReadAllBytes(logText);

    // The log never should hold a secret; the report makes sure it cannot carry one away.
    std::vector<std::string> secrets = {WxToBytes(ftpPassword_), WxToBytes(httpPassword_),
                                        WxToBytes(httpUser_)};
    ErrorReportFields fields;
    fields.name = WxToBytes(contact.name);
    fields.email = WxToBytes(contact.email);
    fields.tel = WxToBytes(contact.telephone);
    // Only the message and the log are scrubbed; the contact details go out as the user typed
    // them.
    fields.msg = ScrubSecrets(WxToBytes(message), secrets);
    fields.log = ScrubSecrets(logText, secrets);
    if (package_ != nullptr) {
        fields.packageName = package_->GetPackageName();
        fields.manufacturerEmail = package_->manufacturerEmail;
    }

    CTransferForm form;
    for (const auto& field : ErrorReportFormFields(fields))
        form.AddField(BytesToWx(field.first), field.second);

    CTransferClient client;
    client.SetCancelFlag(cancel);
    wxString reply;
    CURLcode result = client.PostForm(url, form, reply);
    // A completed transfer is not enough, since a server can answer with an error page. The body
    // must be exactly "OK"; any extra byte counts as not delivered.
    bool delivered = result == CURLE_OK && client.GetResponseBytes() == "OK";
    Log(wxT("Error report to ") + StripUrlLogin(url) +
        (delivered ? wxString(wxT(" delivered\n")) : wxString(wxT(" not delivered\n"))));
    return delivered;
}

bool CInstallerContext::SendErrorReportToEndpoints(const wxString& message, const ContactDetails& contact,
                                                   wxString* deliveredTo, const std::atomic<bool>* cancel)
{
    for (const wxString& url : {PrimaryReportEndpointSetting(), FallbackReportEndpointSetting()}) {
        // The flag is read again before each endpoint, so a cancel during the first attempt also
        // skips the second. The caller gets false for a cancel as for a failure, and deliveredTo
        // is then left untouched.
        if (url.empty() || (cancel != nullptr && cancel->load()))
            continue;
        if (SendErrorReport(url, message, contact, cancel)) {
            if (deliveredTo != nullptr)
                *deliveredTo = url;
            return true;
        }
    }
    return false;
}

std::string CInstallerContext::GetLocalizedBytes(const PackageTextPair& pair) const
{
    // A pair without a name counts as absent, even if it holds content.
    if (pair.name.empty())
        return std::string();
    std::string content;
    if (localizedFiles_->LoadLocalizedFile(WxToBytes(GetLocaleName()), pair.name, content))
        return content;
    return pair.content;
}

wxString CInstallerContext::GetLocalizedText(const PackageTextPair& pair) const
{
    return DisplayText(GetLocalizedBytes(pair));
}

wxString CInstallerContext::GetLicenseText() const
{
    return package_ != nullptr ? GetLocalizedText(package_->licence) : wxString();
}

wxString CInstallerContext::GetReadmeText() const
{
    return package_ != nullptr ? GetLocalizedText(package_->readme) : wxString();
}

wxString CInstallerContext::GetIntroFileText() const
{
    return package_ != nullptr ? GetLocalizedText(package_->notes) : wxString();
}

// The byte getters skip DisplayText, so ShowIntroFile can write the notes to disk without that
// conversion.
std::string CInstallerContext::GetReadmeBytes() const
{
    return package_ != nullptr ? GetLocalizedBytes(package_->readme) : std::string();
}

std::string CInstallerContext::GetIntroFileBytes() const
{
    return package_ != nullptr ? GetLocalizedBytes(package_->notes) : std::string();
}

// Returns true once the notes were handed to ShellOpen, even if opening failed, which is only
// logged. False means there was nothing usable to open or no copy could be made.
bool CInstallerContext::ShowIntroFile()
{
    if (package_ == nullptr || package_->notes.name.empty())
        return false;
    const std::string& name = package_->notes.name;
    if (StartsWith(name, "http://") || StartsWith(name, "https://")) {
        std::string why;
        bool opened = ShellOpen(name, &why);
        if (!opened)
            Log(wxT("Unable to open the installation notes page: ") + BytesToWx(why) + wxT("\n"));
        return true;
    }

    // The package chooses this name, so it is cut to a single checked component before it is
    // joined to the temporary folder.
    std::string base = NotesFileBaseName(name);
    if (base.empty()) {
        Log(wxT("Installation notes not shown: the file name is not usable.\n"));
        return false;
    }
    std::string folder;
    if (!temporaryCopies_.Make("installer-notes", folder))
        return false;
    std::string path = folder + "/" + base;
    // On failure the file goes before the folder, because rmdir removes only an empty folder. On
    // success the copy stays, since the program opened on it may read it after this call returns.
    if (!WriteNewFile(path, GetIntroFileBytes())) {
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
        return false;
    }
    std::string why;
    if (!ShellOpen(path, &why))
        Log(wxT("Unable to open the installation notes: ") + BytesToWx(why) + wxT("\n"));
    return true;
}
