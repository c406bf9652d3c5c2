#include "engine/jobs/loader_check.h"

#include <cstring>
#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/local_paths.h"
#include "engine/jobs/loader_service.h"
#include "engine/jobs/loader_transfer.h"
#include "engine/jobs/package_upload.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "transfer/transfer_client.h"

namespace {

// Loader version 2.4 and later serves every package; "All binary" packages run on any.
bool SuitableLoaderPresent(const ServerCaps& caps, const CPackageInfo& package)
{
    if (!caps.loadersPresent)
        return false;
    // The minor number counts only for major 2: 2.3 fails and 2.4 passes, while 3.0 passes on its
    // major number although 0 is below 4.
    return package.allBinary || caps.loaderMajor > 2 || (caps.loaderMajor == 2 && caps.loaderMinor >= 4);
}

void NoteLoaderFolderState(CInstallerContext& context, int state)
{
    // -1 means not yet noted. A later call finds the folder made by an earlier one, and without
    // this test would turn 0 (made here) into 1 (already there).
    if (context.GetLoaderFolderState() == -1)
        context.SetLoaderFolderState(state);
}

// The loader folder was opened to everyone (777) for the transfer. A job that ends without its
// loaders in place, whatever the reason, leaves no folder in the web root that anyone may write
// to: one the installer made goes when it is empty (RMD refuses a folder that holds anything),
// any other is set back to 755. When the other way is to be tried, the page starts that job as
// soon as it hears of the failure, which may be before this runs: the folder then only gets its
// 755 back, so that a late RMD cannot take it from under the next job.
void CloseLoaderFolder(CInstallerContext& context)
{
    if (!context.IsRemote())
        return;
    const wxString folder = LoaderFolderPath(context.GetPackageFolderName());
    CTransferClient client;
    client.Open();
    if (context.GetLoaderFolderState() == 0 && !context.GetCheckFlag(kCheckAlternativeLoaderTransfer) &&
        client.FTPRmDir(context.MakeTarget().GetFtpFolderUrlWithLogin(), folder, true) == CURLE_OK)
        context.Log(wxT("Removed the empty loader folder ") + folder + wxT("\n"));
    else
        SetLoaderFolderPermissions(context, client);
    client.Close();
}

}  // namespace

void CreateLoaderFolder(CInstallerContext& context, CTransferClient& client)
{
    const wxString folder = LoaderFolderPath(context.GetPackageFolderName());
    context.Log(wxT("Creating loader folder at ") + folder + wxT("\n"));
    if (!context.IsRemote()) {
        std::vector<std::string> made;
        int error = 0;
        if (!localpath::MakeFolders(localpath::Destination(WxToBytes(context.GetLocalDir())), WxToBytes(folder), made,
                                    error)) {
            context.Log(wxT("Creation failed : ") + folder + wxT(": ") + BytesToWx(std::strerror(error)) + wxT("\n"));
            return;
        }
        NoteLoaderFolderState(context, made.empty() ? 1 : 0);
        for (const std::string& path : made)
            context.SetCreatedItem(BytesToWx(path.substr(0, path.size() - 1)), false);
        return;
    }
    const wxString url = context.MakeTarget().GetFtpFolderUrlWithLogin();
    if (client.FTPChangeDir(url, EscapeUrlPath(folder), true) == CURLE_OK) {
        NoteLoaderFolderState(context, 1);
        context.Log(wxT("Directory already exists : ") + folder + wxT("\n"));
    } else if (client.FTPMkDir(url, folder, true) == CURLE_OK) {
        NoteLoaderFolderState(context, 0);
        // The tidy leaves it; the roll-back removes it.
        context.SetCreatedItem(folder, false);
    } else {
        context.Log(wxT("Creation failed : ") + folder + wxT("\n"));
    }
    if (context.GetServerCaps().chmodWorks)
        client.FTPSetPermission(url, folder, wxT("777"), true);
}

bool TestLoaderService(CInstallerContext& context, CInstallThread& worker, const LoaderServiceAddress& service)
{
    context.ReportStep(StepCode::StepLoaderService);
    if (!service.valid) {
        context.Log(wxT("Loader service address refused: only http:// or https:// and a host name are taken\n"));
        return false;
    }
    const wxString url = service.ControllerUrl(wxT("test"));
    context.Log(wxT("Testing loader controller script at URL: ") + url + wxT("\n"));
    CTransferClient client;
    client.SetCancelFlag(worker.CancelFlag());
    wxString reply;
    // The body is compared as well as the transfer result, so an error page delivered
    // successfully, or "OK" with a line break after it, does not pass.
    return client.GetUrl(url, reply, true) == CURLE_OK && client.GetResponseBytes() == "OK";
}

bool CheckLoaders(CInstallerContext& context, CInstallThread& worker)
{
    context.Log(wxT("CheckLoaders\n"));
    if (!context.UsesWebServer()) {
        context.Log(wxT("HTTP not enabled\n"));
        return true;
    }
    CPackageInfo* package = context.GetPackage();
    if (!package || !package->hasEncodedFiles) {
        context.Log(wxT("Auto Loader install disabled\n"));
        return true;
    }
    if (SuitableLoaderPresent(context.GetServerCaps(), *package)) {
        context.Log(wxT("Suitable Loaders already installed\n"));
        return true;
    }
    context.Log(wxT("Suitable Loaders not currently installed: checking caps\n"));
    context.ReportStep(StepCode::StepLoaders);
    context.Log(wxT("Loaders helper script URL:\n") + context.MakeTarget().GetLoaderHelperUrlNoLogin() + wxT("\n"));
    {
        CTransferClient client;
        client.Open();
        CreateLoaderFolder(context, client);
        client.Close();
    }
    const std::vector<LoaderServiceAddress> services = LoaderServiceAddresses();
    for (;;) {
        for (const LoaderServiceAddress& service : services)
            if (TestLoaderService(context, worker, service)) {
                if (TransferLoaders(context, worker, service))
                    return true;
                CloseLoaderFolder(context);
                return false;
            }
        const wxString message =
            wxGetTranslation(wxT("An Korvane Loader is required to complete installation.\n")) +
            wxGetTranslation(wxT("A temporary problem has prevented a connection to the Korvane download site.\n\n")) +
            wxGetTranslation(wxT("Please check your internet connection and try again later.\n"));
        context.Log(message);
        if (worker.IsCancelled() || worker.AskQuestion(StepCode::ErrorLoader, message, false, -1) == 2) {
            CloseLoaderFolder(context);
            return false;
        }
    }
}
