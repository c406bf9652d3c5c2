#include "engine/jobs/config_files.h"

#include <cstring>
#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/local_paths.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"

namespace {

wxString SystemErrorText(int error) { return BytesToWx(std::strerror(error)); }


// The path of file i on the target, or "" (passed over) when it has none. A packaged path that
// could lead outside the package folder is refused with a message.
bool TargetPathOf(CInstallerContext& context, const ConfigItem& item, int errorCode, wxString& path)
{
    path = ConfigFileTargetPath(context.GetPackageFolderName(), BytesToWx(item.path));
    if (path.empty() || item.path.empty()) {
        path.clear();
        return true;
    }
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
        const wxString text = error == ENOENT
                                  ? wxGetTranslation(wxT("Configuration file not found at:\n")) + full
                                  : wxGetTranslation(wxT("Unable to open configuration file at:\n")) + full + wxT("\n") +
                                        SystemErrorText(error);
        context.ReportError(StepCode::ErrorConfigLoad, text, false, false, -1);
        return false;
    }
    item.text = bytes;
    return true;
}

bool LoadRemote(CInstallerContext& context, const wxString& path, ConfigItem& item)
{
    const wxString url = context.MakeTarget().GetFtpFolderUrlWithLogin();
    CTransferClient client;
    client.Open();
    wxString content;
    const CURLcode result = client.GetFile(url + EscapeUrlPath(path), nullptr, content, true);
    // Taken at once: the folder tests below replace the client's reply and error text.
    const std::string bytes = client.GetResponseBytes();
    const wxString errorText = client.GetErrorText();
    if (result == CURLE_OK) {
        item.text = bytes;
        client.Close();
        return true;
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

bool SaveRemote(CInstallerContext& context, const wxString& path, const std::string& bytes,
                const std::string& permission, bool& saved)
{
    const wxString url = context.MakeTarget().GetFtpFolderUrlWithLogin();
    CTransferClient client;
    client.Open();
    const CURLcode result = client.PutDataWithRetry(url + EscapeUrlPath(path), bytes.data(), bytes.size(), true);
    const wxString errorText = client.GetErrorText();
    if (result == CURLE_OK && IsOctalMode(permission))
        client.FTPSetPermission(url, path, BytesToWx(permission), true);  // a refused chmod is not reported
    client.Close();
    saved = result == CURLE_OK;
    if (saved)
        return true;
    if (IsWrongPasswordResult(result)) {
        context.ReportError(StepCode::ErrorConfigSaveLogin, wxString(), false, false, -1);
        return false;
    }
    context.ReportError(StepCode::ErrorConfigSave,
                        wxGetTranslation(wxT("There was an error saving the configuration files:\n")) + errorText, false,
                        false, -1);
    return true;
}

}  // namespace

wxString ConfigFileTargetPath(const wxString& packageFolder, const wxString& configPath)
{
    wxString path = configPath;
    path.Replace(wxT("\\"), wxT("/"));
    if (packageFolder.empty())
        return path;
    return packageFolder + wxT("/") + path;
}

bool LoadConfigFiles(CInstallerContext& context, CInstallThread&)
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
        if (!(context.IsRemote() ? LoadRemote(context, path, item) : LoadLocal(context, path, item)))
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
        const bool goOn = context.IsRemote() ? SaveRemote(context, path, bytes, permission, saved)
                                             : SaveLocal(context, path, bytes, saved);
        if (saved)
            item.text = bytes;
        else
            ok = false;
        if (!goOn)
            return false;
    }
    return ok;
}
