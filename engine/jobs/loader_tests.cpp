/*
 * Requests a PHP page from the loader folder over the web and judges the loaders by its answer.
 * VerifyTransferredLoaders drives the sequence: TestLoaders first, then, only if the page answered
 * without "success", the run-time report and the manual installation notice. The gaveUp flag
 * separates a wrong answer from a request that was cancelled or abandoned, which ends with neither
 * report nor notice. Nothing is kept here between calls: settings come from the context and
 * cancellation from the worker.
 */
#include "engine/jobs/loader_tests.h"

#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/config_script_request.h"
#include "engine/jobs/loader_service.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "transfer/transfer_client.h"

namespace {

// An empty web address gives an empty result, not a bare path. Only the folder path is escaped;
// the query is appended afterwards so that its "?" and "=" keep their meaning.
wxString EncodedTestUrl(const wxString& web, const wxString& packageFolder)
{
    if (web.empty())
        return wxString();
    return web + EscapeUrlPath(LoaderFolderPath(packageFolder)) + wxT("/korvane-encoded-file.php?cmd=version");
}

}  // namespace

bool TestLoaders(CInstallerContext& context, CInstallThread& worker, bool& gaveUp)
{
    gaveUp = false;
    const InstallTarget target = context.MakeTarget();
    const wxString url = EncodedTestUrl(target.GetWebUrl(), target.packageFolder);
    // The request needs the address with the login; this second form, without it, is the one
    // written to the log.
    const wxString shown = EncodedTestUrl(target.GetWebUrlNoLogin(), target.packageFolder);
    context.Log(wxT("Encoded PHP script URL : ") + shown + wxT("\n"));
    for (;;) {
        CTransferClient client;
        client.SetCancelFlag(worker.CancelFlag());
        wxString reply;
        if (client.GetUrl(url, reply, true) == CURLE_OK) {
            context.Log(wxT("Testing encoded script. Response: ") + reply + wxT("\n"));
            // A reply without "success" is final: it returns false with gaveUp still false, and no
            // retry is offered.
            return reply.Contains(wxT("success"));
        }
        context.Log(wxT("Error testing encoded script - ") + shown + wxT("\n"));
        if (worker.IsCancelled()) {
            gaveUp = true;  // a cancel asks nothing
            return false;
        }
        const wxString message =
            wxT("An error occured running a test script on the server:\n") + client.GetErrorText() + wxT("\n");
        // Answer 2 gives up; any other answer goes round again with a new client.
        if (worker.AskQuestion(StepCode::ErrorLoader, message, true, -1) == 2) {
            gaveUp = true;
            return false;
        }
    }
}

wxString RunTimeLoadingTest(CInstallerContext& context, CInstallThread& worker)
{
    const ScriptReply reply = RequestConfigCommand(context.MakeTarget(), wxT("testrtl"), {}, worker.CancelFlag());
    if (reply.Ok())
        return reply.text;
    context.Log(wxT("Error testing rtl: "));
    context.Log(reply.errorText);
    context.Log(wxT("\n"));
    return wxString();
}

void ShowManualInstallMessage(CInstallerContext& context)
{
    const wxString text =
        wxGetTranslation(wxT("Application files have now been uploaded and installed.\n")) +
        wxString::Format(TranslatedFormat("An Korvane Loader is also needed by %s in order to run,\nhowever your server "
                                          "configuration does not permit the automatic installation\nof this "
                                          "component.\n\n"),
                         context.GetPackageName()) +
        wxGetTranslation(wxT("A page has been uploaded to your server which helps install the Loader.\n")) +
        wxGetTranslation(wxT("Click OK to view this page in your web browser.\n"));
    context.ReportError(StepCode::ErrorLoader, text, false, false, 1);
}

bool VerifyTransferredLoaders(CInstallerContext& context, CInstallThread& worker)
{
    bool gaveUp = false;
    if (TestLoaders(context, worker, gaveUp)) {
        context.Log(wxT("Loaders functioning correctly\n"));
        return true;
    }
    if (gaveUp)
        return false;
    context.Log(wxT("Loaders transferred, but they did not work.\n"));
    context.Log(wxT("Output from RTL tester follows:\n"));
    context.Log(RunTimeLoadingTest(context, worker) + wxT("\n"));
    ShowManualInstallMessage(context);
    return false;
}
