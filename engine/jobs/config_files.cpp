#include "engine/jobs/config_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/local_paths.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"
#include "transfer/ftp_listing_parser.h"
#include "transfer/ftp_transfer_job.h"
#include "transfer/server_caps.h"
#include "transfer/site_chmod.h"
#include "transfer/transfer_client.h"

namespace {

wxString SystemErrorText(int error) { return BytesToWx(std::strerror(error)); }

// The save's temporary keeps one name per file, so the next save or load finds what a cut left.
const char kSaveTag[] = "save";

// A client for one configuration file: the worker's cancel ends it, and the bounds hold for all
// of its requests together.
void Bound(CTransferClient& client, CInstallThread& worker)
{
    const ConfigTransferBounds& bounds = ConfigFileTransferBounds();
    client.SetCancelFlag(worker.CancelFlag());
    client.SetTimeBudget(bounds.seconds);
    client.maxReplyBytes = bounds.maxBytes;
}

// A target path's folder ("" or ending in "/") and its last name.
void SplitTargetPath(const wxString& path, wxString& folder, wxString& name)
{
    const int slash = path.Find('/', true);
    folder = slash == wxNOT_FOUND ? wxString() : path.Left(static_cast<size_t>(slash) + 1);
    name = slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1);
}

// The path of file i on the target, or "" (passed over) when it has none. A packaged path that
// could lead outside the package folder is refused with a message.
bool TargetPathOf(CInstallerContext& context, const ConfigItem& item, int errorCode, wxString& path)
{
    path = ConfigFileTargetPath(context.GetPackageFolderName(), BytesToWx(item.path));
    // The packaged path is tested too: with a package folder "shop" an empty one gives "shop/",
    // which is not empty but names no file.
    if (path.empty() || item.path.empty()) {
        path.clear();
        return true;
    }
    // The joined path is checked after each "\" has become "/", so a packaged path cannot hide a
    // folder level behind the other separator.
    if (IsSafeRelativeName(WxToBytes(path)))
        return true;
    context.ReportError(errorCode,
                        wxGetTranslation(wxT("The package names a configuration file outside its folder:\n")) + path,
                        false, false, -1);
    return false;
}

// The message for a failed retrieval: which of server, package folder and file is missing.
wxString RetrievalFailureText(CInstallerContext& context, CTransferClient& client, const wxString& url,
                              const wxString& retrievalError)
{
    if (client.FTPChangeDir(url, wxString(), true) != CURLE_OK)
        return wxGetTranslation(wxT("An error occured while connecting to the FTP server:\n")) + client.GetErrorText();
    const wxString packageFolder = context.GetPackageFolderName();
    if (client.FTPChangeDir(url, EscapeUrlPath(packageFolder), true) != CURLE_OK)
        return wxString::Format(TranslatedFormat("The package folder '%s'\ncould not be found on the FTP server.\n\n"
                                                 "It may be necessary to reinstall the application."),
                                packageFolder);
    return wxGetTranslation(wxT("An error occured while retrieving the configuration files:\n")) + retrievalError;
}

bool LoadLocal(CInstallerContext& context, const wxString& path, ConfigItem& item)
{
    const wxString destination = BytesToWx(localpath::Destination(WxToBytes(context.GetLocalDir())));
    const wxString full = destination + path;
    std::string bytes;
    int error = 0;
    if (!localpath::ReadFile(WxToBytes(destination), WxToBytes(path), bytes, error)) {
        // A missing file gets a message without the system's error text, since the message already
        // gives the reason; other errors have that text appended.
        const wxString text = error == ENOENT
                                  ? wxGetTranslation(wxT("Configuration file not found at:\n")) + full
                                  : wxGetTranslation(wxT("Unable to open configuration file at:\n")) + full + wxT("\n") +
                                        SystemErrorText(error);
        context.ReportError(StepCode::ErrorConfigLoad, text, false, false, -1);
        return false;
    }
    // Set only after the whole file was read, so an item whose read failed keeps the text it had.
    item.text = bytes;
    return true;
}

// A save cut between putting the old file aside and the new one in left the old one under its
// kept name and its own name free: the old file goes back to its name. True when it did.
bool NameBackKeptSave(CTransferClient& client, const wxString& url, const wxString& path)
{
    const wxString kept = ConfigSaveKeptPath(path);
    return !kept.empty() && client.FTPFileState(url, path, true) == CTransferClient::FileState::Absent &&
           client.FTPRename(url, kept, path, true) == CURLE_OK;
}

bool LoadRemote(CInstallerContext& context, CInstallThread& worker, const wxString& path, ConfigItem& item)
{
    const wxString url = context.MakeTarget().GetFtpFolderUrlWithLogin();
    CTransferClient client;
    Bound(client, worker);
    client.Open();
    wxString content;
    CURLcode result = client.GetFile(url + EscapeUrlPath(path), nullptr, content, true);
    if (result == CURLE_REMOTE_FILE_NOT_FOUND && NameBackKeptSave(client, url, path))
        result = client.GetFile(url + EscapeUrlPath(path), nullptr, content, true);
    // Taken at once: the folder tests below replace the client's reply and error text.
    const std::string bytes = client.GetResponseBytes();
    const wxString errorText = client.GetErrorText();
    if (result == CURLE_OK) {
        item.text = bytes;
        // A save that was cut (or killed) may have left its temporary, and the old file's kept
        // copy beside the whole file: they go now.
        client.FTPDelete(url, ConfigSaveTemporaryPath(path), true);
        if (!ConfigSaveKeptPath(path).empty())
            client.FTPDelete(url, ConfigSaveKeptPath(path), true);
        client.Close();
        return true;
    }
    if (worker.IsCancelled()) {
        client.Close();
        return false;
    }
    if (IsWrongPasswordResult(result)) {
        context.ReportError(StepCode::ErrorConfigLoadLogin, wxString(), false, false, -1);
        client.Close();
        return false;
    }
    const wxString text = RetrievalFailureText(context, client, url, errorText);
    context.Log(wxT("Unable to load configuration file ") + path + wxT("\n"));
    context.ReportError(StepCode::ErrorConfigLoad, text, false, false, -1);
    client.Close();
    return false;
}

// False stops the job (the message is out); saved tells whether the file now holds the bytes.
bool SaveLocal(CInstallerContext& context, const wxString& path, const std::string& bytes, bool& saved)
{
    const wxString destination = BytesToWx(localpath::Destination(WxToBytes(context.GetLocalDir())));
    bool existed = false;
    int error = 0;
    saved = localpath::ReplaceFile(WxToBytes(destination), WxToBytes(path), bytes, existed, error);
    if (saved)
        return true;
    // Open and short-write failures alike: the old file is still whole, and the user is told.
    const wxString text = wxGetTranslation(wxT("Unable to open configuration file for writing at:\n")) + destination +
                          path + wxT("\n") + SystemErrorText(error);
    context.Log(text + wxT("\n"));
    context.ReportError(StepCode::ErrorConfigSave, text, false, false, -1);
    return false;
}

// The size of the file at path as the server reports it: SIZE, else its line in a listing of
// its folder. False when the server tells neither.
bool RemoteSize(CTransferClient& client, const wxString& url, const wxString& path, long long& size)
{
    // SIZE is refused in ASCII mode by some servers; the transfer left the type binary, but the
    // connection may be a new one.
    if (client.FTPQuote(url, {wxT("TYPE I"), wxT("SIZE ") + path}, true) == CURLE_OK) {
        const std::string reply = WxToBytes(client.GetLastFtpReply());
        const size_t end = std::min(reply.find_first_not_of("0123456789", 4), reply.size());
        if (reply.compare(0, 4, "213 ") == 0 && end > 4) {
            size = ParseDecimal(reply.data() + 4, static_cast<int>(end - 4));
            return true;
        }
    }
    wxString folder, fileName;
    SplitTargetPath(path, folder, fileName);
    const std::string name = WxToBytes(fileName);
    wxString listing;
    if (client.GetUrlTimed(url + EscapeUrlPath(folder), listing, -1, true) != CURLE_OK)
        return false;
    const ListedFolder listed = ListedFolder::FromListing(client.GetResponseBytes());
    const auto found = listed.files.find(name);
    if (found == listed.files.end() || found->second < 0)
        return false;
    size = found->second;
    return true;
}

// The mode ("%03o") of the file at path from a UNIX listing of its folder; "" when the listing
// shows none.
std::string ListedMode(CTransferClient& client, const wxString& url, const wxString& path)
{
    wxString folder, fileName;
    SplitTargetPath(path, folder, fileName);
    const std::string name = WxToBytes(fileName);
    wxString listing;
    if (client.GetUrlTimed(url + EscapeUrlPath(folder), listing, -1, true) != CURLE_OK)
        return std::string();
    for (size_t start = 0, end = 0; start < listing.length(); start = end + 1) {
        const std::string line = WxToBytes(NextListingLine(listing, start, end));
        FtpParseResult entry;
        if (line.size() < 10 || !ParseFtpListLine(entry, line.data(), static_cast<int>(line.size())) ||
            entry.unixType != '-' || std::string(entry.name, entry.namelen) != name)
            continue;
        int mode = 0;
        for (int i = 0; i < 9; ++i) {
            const char c = line[1 + i];
            // "s" and "t" stand for an execute bit with a special bit; only the nine bits go back.
            if (c != '-' && c != 'S' && c != 'T')
                mode |= 1 << (8 - i);
        }
        char text[12];  // nine bits give three digits; the room is the compiler's worst case
        std::snprintf(text, sizeof text, "%03o", mode);
        return text;
    }
    return std::string();
}

// SITE chmod of a saved file. Where no FTP check found the form the server takes (a previous
// install being configured), this first chmod finds it, as the check does. False, with a line
// for the user in refusal (the path, the mode, the server's answer), when the mode was not set.
bool SetSavedFileMode(CInstallerContext& context, CTransferClient& client, const wxString& url, const wxString& path,
                      const std::string& mode, wxString& refusal)
{
    ServerCaps caps = context.GetServerCaps();
    const bool decided = caps.chmodQuoteDecided;
    const CURLcode result = SetPermissionFindingForm(client, url, path, BytesToWx(mode), true, caps);
    if (!decided && caps.chmodQuoteDecided) {
        context.Log(ChmodFormLogLine(caps));
        ServerCaps stored = context.GetServerCaps();
        KeepChmodForm(caps, stored);
        context.SetServerCaps(stored);
    }
    if (result == CURLE_OK)
        return true;
    wxString answer = client.GetLastFtpReply().Strip(wxString::both);
    if (answer.empty())
        answer = client.GetErrorText();
    refusal = path + wxT(" (") + BytesToWx(mode) + wxT("): ") + answer;
    context.Log(wxT("Unable to set the permission of ") + refusal + wxT("\n"));
    return false;
}

// One rename of the save. A reply that was lost is looked into on the server: a rename made
// counts as made. why: what ended a failed one (the server's reply or the library's text).
CURLcode SaveRename(CTransferClient& client, const wxString& url, const wxString& from, const wxString& to,
                    wxString& why)
{
    const CURLcode result = client.FTPRename(url, from, to, true);
    if (result == CURLE_OK)
        return result;
    why = client.ReplyOrErrorText(result);
    if (result != CURLE_QUOTE_ERROR && client.FTPRenameWasMade(url, from, to, true))
        return CURLE_OK;
    return result;
}

// The temporary, whole on the server, in place of the file at path. A server that renames over
// a file does it in one step. One that will not gets the upload's replace road: the old file
// aside to its kept name, the new one in, the kept one removed; the old file is whole under one
// of the two names at every step, and back under its own when the new one cannot go in. What a
// cut leaves the tidy of a failed save or the next load puts right (NameBackKeptSave).
CURLcode PutInPlace(CTransferClient& client, const wxString& url, const wxString& temporary, const wxString& path,
                    wxString& why)
{
    CURLcode result = SaveRename(client, url, temporary, path, why);
    const wxString kept = ConfigSaveKeptPath(path);
    if (result != CURLE_QUOTE_ERROR || !client.RenameSourceAccepted() || kept.empty())
        return result;
    result = SaveRename(client, url, path, kept, why);
    if (result != CURLE_OK)
        return result;
    result = SaveRename(client, url, temporary, path, why);
    if (result != CURLE_OK) {
        client.FTPRename(url, kept, path, true);
        return result;
    }
    // A kept copy left behind goes with the next load.
    client.FTPDelete(url, kept, true);
    return CURLE_OK;
}

// The new bytes go to the file's temporary, which is renamed over the old file only once the
// server holds all of them: at every moment the server has the old file or the new one, whole.
// modeRefusal: SetSavedFileMode's line when the saved file's mode could not be set.
bool SaveRemote(CInstallerContext& context, CInstallThread& worker, const wxString& path, const std::string& bytes,
                const std::string& permission, bool& saved, wxString& modeRefusal)
{
    const wxString url = context.MakeTarget().GetFtpFolderUrlWithLogin();
    const wxString temporary = ConfigSaveTemporaryPath(path);
    CTransferClient client;
    Bound(client, worker);
    client.Open();
    saved = false;
    // The renamed file has the server's default mode: without a packaged permission the old
    // file's own goes on it again, so a file the user had closed to others stays closed.
    std::string mode = IsOctalMode(permission) ? permission : ListedMode(client, url, path);
    wxString problem;
    CURLcode result = client.PutDataWithRetry(url + EscapeUrlPath(temporary), bytes.data(), bytes.size(), true);
    if (result == CURLE_OK) {
        long long size = -1;
        if (!RemoteSize(client, url, temporary, size))
            context.Log(wxT("The server does not tell the size of ") + temporary +
                        wxT("; its confirmation of the transfer is taken\n"));
        else if (size != static_cast<long long>(bytes.size()))
            problem = wxString::Format(TranslatedFormat("The server holds %lld of the %lld bytes sent."), size,
                                       static_cast<long long>(bytes.size()));
        if (problem.empty()) {
            wxString why;
            result = PutInPlace(client, url, temporary, path, why);
            if (result == CURLE_OK)
                saved = true;
            else
                problem = wxString::Format(TranslatedFormat("The server refused to put the new file in place of "
                                                            "%s:\n%s"),
                                           path, why);
        }
    } else {
        problem = client.GetErrorText();
    }
    if (saved && IsOctalMode(mode))
        SetSavedFileMode(context, client, url, path, mode, modeRefusal);
    client.Close();
    if (saved)
        return true;
    if (IsWrongPasswordResult(result)) {
        context.ReportError(StepCode::ErrorConfigSaveLogin, wxString(), false, false, -1);
        return false;
    }
    // The temporary goes at once, on a connection of its own (a cut took the old one), also after
    // a cancel (briefly then); when the server is gone too, the next save or load removes it.
    CTransferClient tidy;
    tidy.SetTimeBudget(worker.IsCancelled() ? 2 : 10);
    tidy.Open();
    NameBackKeptSave(tidy, url, path);
    tidy.FTPDelete(url, temporary, true);
    tidy.Close();
    const wxString text = wxGetTranslation(wxT("There was an error saving the configuration files:\n")) + problem +
                          wxT("\n\n") + wxGetTranslation(wxT("The file on the server was left as it was: ")) + path;
    context.Log(text + wxT("\n"));
    context.ReportError(StepCode::ErrorConfigSave, text, false, false, -1);
    // A cancel ends the job; any other failure lets the next file be tried.
    return !worker.IsCancelled();
}

}  // namespace

wxString ConfigSaveTemporaryPath(const wxString& path)
{
    return BytesToWx(ServedTempName(WxToBytes(path), kSaveTag));
}

wxString ConfigSaveKeptPath(const wxString& path) { return BytesToWx(ServedKeptName(WxToBytes(path), kSaveTag)); }

ConfigTransferBounds& ConfigFileTransferBounds()
{
    static ConfigTransferBounds bounds;
    return bounds;
}

wxString ConfigFileTargetPath(const wxString& packageFolder, const wxString& configPath)
{
    // Packaged paths may use either separator: folder "shop" and path "conf\db.ini" give
    // "shop/conf/db.ini", and with an empty folder the result is "conf/db.ini".
    wxString path = configPath;
    path.Replace(wxT("\\"), wxT("/"));
    if (packageFolder.empty())
        return path;
    return packageFolder + wxT("/") + path;
}

bool LoadConfigFiles(CInstallerContext& context, CInstallThread& worker)
{
    CPackageInfo* package = context.GetPackage();
    if (!package)
        return false;
    for (ConfigItem& item : package->configFiles) {
        wxString path;
        if (!TargetPathOf(context, item, StepCode::ErrorConfigLoad, path))
            return false;
        if (path.empty())
            continue;
        if (!(context.IsRemote() ? LoadRemote(context, worker, path, item) : LoadLocal(context, path, item)))
            return false;
    }
    return true;
}

bool SaveConfigFiles(CInstallerContext& context, CInstallThread& worker)
{
    CPackageInfo* package = context.GetPackage();
    if (!package)
        return false;
    const std::vector<wxString>& texts = worker.GetNewTexts();
    // Permissions are set only when there is one for every text, so none lands on the wrong file.
    const bool permissionsMatch = texts.size() == package->configPermissions.size();
    bool ok = true;
    wxString modeRefusals;  // one line a saved file whose mode the server did not set
    for (size_t i = 0; i < texts.size() && i < package->configFiles.size(); ++i) {
        ConfigItem& item = package->configFiles[i];
        wxString path;
        if (!TargetPathOf(context, item, StepCode::ErrorConfigSave, path))
            return false;
        if (path.empty())
            continue;
        const std::string bytes = WxToBytes(texts[i]);
        const std::string permission = permissionsMatch ? package->configPermissions[i] : std::string();
        bool saved = false;
        wxString modeRefusal;
        const bool goOn = context.IsRemote() ? SaveRemote(context, worker, path, bytes, permission, saved, modeRefusal)
                                             : SaveLocal(context, path, bytes, saved);
        if (saved)
            item.text = bytes;
        else
            ok = false;
        if (!modeRefusal.empty())
            modeRefusals += modeRefusal + wxT("\n");
        if (!goOn)
            return false;
    }
    // A file left with another mode may be open to others, or closed to the application: the
    // user is told, with the save's end report, or with its errors when some file failed.
    if (!modeRefusals.empty()) {
        const wxString text =
            wxGetTranslation(wxT("The server did not set the permission of these configuration files:\n")) +
            modeRefusals + wxT("\n") +
            wxGetTranslation(wxT("Please set the permission by hand, for instance with an FTP program: until then "
                                 "a file may be readable by others, or the application may be unable to write to it."));
        if (ok)
            worker.SetSaveNote(text);
        else
            context.ReportError(StepCode::ErrorConfigSave, text, false, false, -1);
    }
    return ok;
}
