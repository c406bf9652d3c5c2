#include "engine/jobs/post_install_script.h"

#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "transfer/transfer_client.h"

namespace {

// web URL + package folder + "/" + script, each part escaped, then "?locale=" and the locale.
wxString ScriptUrl(const wxString& web, const wxString& packageFolder, const wxString& script, const wxString& locale)
{
    wxString url = web + EscapeUrlPath(packageFolder);
    if (!packageFolder.empty())
        url += wxT("/");
    // No slash is put after web, so it has to bring its own. Folder "shop", script "setup.php" and
    // locale "de" add "shop/setup.php?locale=de"; an empty folder adds no stray slash.
    url += EscapeUrlPath(script);
    if (!locale.empty())
        url += wxT("?locale=") + EscapeUrlText(locale);
    return url;
}

}  // namespace

bool RequestsPostInstallScript(CInstallerContext& context)
{
    const CPackageInfo* package = context.GetPackage();
    return package != nullptr && !package->GetConfigPage().empty() && !package->interactivePostInstall &&
           context.UsesWebServer();
}

bool RunPostInstallScript(CInstallerContext& context, CInstallThread& worker)
{
    CPackageInfo* package = context.GetPackage();
    const wxString script = package ? BytesToWx(package->GetConfigPage()) : wxString();
    if (script.empty()) {
        context.SetPostInstallScriptRun(true);  // nothing to run
        return true;
    }
    if (!RequestsPostInstallScript(context))
        return true;
    const InstallTarget target = context.MakeTarget();
    const wxString locale = context.GetLocaleName();
    const wxString folder = context.GetPackageFolderName();
    context.Log(wxT("Executing non-interactive post-install script at ") +
                ScriptUrl(target.GetWebUrlNoLogin(), folder, script, locale) + wxT("\n"));
    CTransferClient client;
    client.SetCancelFlag(worker.CancelFlag());
    wxString reply;
    if (client.GetUrl(ScriptUrl(target.GetWebUrl(), folder, script, locale), reply, true) != CURLE_OK) {
        const wxString message =
            wxGetTranslation(wxT("Unable to execute post-install script:\n")) + client.GetErrorText();
        context.Log(message + wxT("\n"));
        context.ReportError(StepCode::ErrorLoader, message, false, false, -1);
        return false;
    }
    context.SetPostInstallScriptRun(true);
    worker.SetScriptText(reply);
    return true;
}
