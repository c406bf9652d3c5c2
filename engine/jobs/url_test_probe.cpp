/*
 * Checks that the target's web address answers and finds out what its web server and PHP can do.
 * TestUrl readies the context's capability record and pings; ProbeServer runs a ServerProbe, which
 * copies that record, uploads two scripts, asks them over HTTP and turns the replies into fields.
 * The copy goes back to the context only at the end of Run, so a failed or cancelled probe leaves
 * the record unchanged. Ask lets single failures pass but remembers an unreachable server, which
 * Run then reports as a failure.
 */
#include "engine/jobs/url_test_probe.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <wx/intl.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/config_script_request.h"
#include "engine/jobs/utility_scripts.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "package/translated_format.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"

namespace {

using namespace StepCode;

// A reply as it goes into the log: printable, and no more than a screenful of it.
wxString Logged(const std::string& reply)
{
    // The limit counts raw bytes, before PrintableName rewrites them, so a reply of 1025 bytes is
    // the shortest one that gets the dots.
    const size_t kShown = 1024;
    std::string shown = PrintableName(reply.substr(0, kShown));
    if (reply.size() > kShown)
        shown += "...";
    return BytesToWx(shown);
}

bool Contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Holds the state of one probe: the job's context and worker by reference, a target fixed at
// construction and the capability copy that Run fills. It must not outlive the context and worker;
// ProbeServer keeps it on its stack for a single Run.
class ServerProbe {
public:
    ServerProbe(CInstallerContext& context, CInstallThread& worker);
    bool Run();

private:
    bool UploadEncodedTestScript(CTransferClient& client, wxString& why);
    bool UploadConfigScript(CTransferClient& client, wxString& why);
    bool UploadScript(CTransferClient& client, const PackageScript& script, const std::string& bytes, wxString& why);
    // One command to the configuration script; a failure is logged with its suffix and gives "".
    // A server that cannot be reached any more is remembered: the probe then fails at its end.
    std::string Ask(const char* command, const char* failureSuffix);
    // A bool from a reply, with its "Server caps id" log line.
    void SetFlag(int code, bool& field, bool value);
    void Step(int code) { worker_.GetHost().ReportStep(code); }
    void Log(const wxString& text) { context_.Log(text); }
    // Ends the probe as failed: the reason to the page as error 7.
    bool Fail(const wxString& reason);

    CInstallerContext& context_;
    CInstallThread& worker_;
    // May be null; Run checks this before an upload reads the scripts from it.
    const CPackageInfo* package_;
    InstallTarget target_;
    ServerCaps caps_;
    bool remote_;
    wxString scriptUrlLogged_;  // the configuration script's URL without the web login
    wxString serverGone_;       // the client's text when a request found no server ("" while it answers)
};

ServerProbe::ServerProbe(CInstallerContext& context, CInstallThread& worker)
    : context_(context),
      worker_(worker),
      package_(context.GetPackage()),
      target_(context.MakeTarget()),
      remote_(context.IsRemote())
{
    scriptUrlLogged_ = target_.GetConfigScriptUrlNoLogin();
}

// Returns false in both cases, so a caller can end with "return Fail(...)". After a cancel nothing
// is reported, since the user ended the job and needs no error page.
bool ServerProbe::Fail(const wxString& reason)
{
    if (worker_.IsCancelled())
        return false;
    worker_.GetHost().ReportError(ErrorUrlTest,
                                  wxGetTranslation(wxT("The capabilities of the web server could not be tested.\n\n")) +
                                      reason + wxT("\n\n") +
                                      wxGetTranslation(wxT("Please check settings, then click Next to try again.")),
                                  false, false, -1);
    return false;
}

// Puts one script into the work folder, as a local file or over FTP by the kind of install. On
// failure why holds the text for the page and nothing is recorded; closing the client is left to
// the caller.
bool ServerProbe::UploadScript(CTransferClient& client, const PackageScript& script, const std::string& bytes,
                               wxString& why)
{
    std::string refused;
    // The file name comes from the package and becomes the last part of a path, so a name that is
    // not a plain component stops here, before a file or URL is touched. The page gets the reason
    // translated, the log gets it as returned.
    if (!IsSafeComponent(script.fileName, &refused)) {
        why = BytesToWx(PrintableName(script.fileName)) + wxT(": ") + wxGetTranslation(BytesToWx(refused));
        Log(wxT("Refused script name '") + BytesToWx(PrintableName(script.fileName)) + wxT("': ") +
            BytesToWx(refused) + wxT("\n"));
        return false;
    }
    const wxString path = target_.workFolderPath + wxT("/") + BytesToWx(script.fileName);
    if (!remote_) {
        wxString local = target_.localDir;
        // Without the separator the two parts would run together: "/srv/www" and "work/a.php"
        // would give "/srv/wwwwork/a.php".
        if (!local.EndsWith(wxT("/")))
            local += wxT("/");
        int error = 0;
        if (!WriteLocalFile(WxToBytes(local + path), bytes, &error)) {
            why = BytesToWx(strerror(error));
            return false;
        }
    } else {
        const wxString folderUrl = target_.GetFtpFolderUrlWithLogin();
        Log(wxT("Uploading encoded file to ") + target_.GetFtpUrl() + PrintableName(path) + wxT("\n"));
        // The path is escaped because it becomes part of a URL. The length travels with the
        // pointer, so a zero byte inside an encoded script does not end the upload.
        if (client.PutDataWithRetry(folderUrl + EscapeUrlPath(path), bytes.data(), bytes.size(), true) != CURLE_OK) {
            Log(wxT("Failed!\n"));
            why = client.GetErrorText();
            return false;
        }
    }
    // Reached only after the write or upload succeeded, so a script that failed to arrive is not
    // recorded as created.
    context_.AddCreatedItem(path, true);
    return true;
}

bool ServerProbe::UploadEncodedTestScript(CTransferClient& client, wxString& why)
{
    // An encoded file may hold zero bytes: all of its stored bytes go.
    return UploadScript(client, package_->testScript, package_->testScript.fileBytes, why);
}

bool ServerProbe::UploadConfigScript(CTransferClient& client, wxString& why)
{
    // Unlike the encoded script, this one is sent as text: ScriptText cuts it at the first zero
    // byte.
    return UploadScript(client, package_->configScript, ScriptText(package_->configScript), why);
}

// An empty result can mean a failed request as well as an empty reply; callers treat both alike.
// Only the first lost connection is kept in serverGone_, and "-" stands in when the client has no
// text, because Run tests that string for being non-empty.
std::string ServerProbe::Ask(const char* command, const char* failureSuffix)
{
    const ScriptReply reply = RequestConfigCommand(target_, wxString::FromAscii(command), {}, worker_.CancelFlag());
    if (reply.Ok())
        return WxToBytes(reply.text);
    Log(wxT("Error testing server caps - ") + scriptUrlLogged_ + wxString::FromAscii(failureSuffix));
    // An answer that is missing or broken leaves the field at its default; no server at all
    // would leave every field so, and the install would go on with a record of nothing.
    if (serverGone_.empty() && (reply.result == CURLE_COULDNT_CONNECT || reply.result == CURLE_COULDNT_RESOLVE_HOST))
        serverGone_ = reply.errorText.empty() ? wxString(wxT("-")) : reply.errorText;
    return std::string();
}

void ServerProbe::SetFlag(int code, bool& field, bool value)
{
    field = value;
    Log(wxString::Format(wxT("Server caps id %i : %i\n"), code, value ? 1 : 0));
}

bool ServerProbe::Run()
{
    // Starting from the context's record keeps the values this probe does not ask for, such as
    // chmodWorks, which is read further down.
    caps_ = context_.GetServerCaps();
    if (package_ == nullptr)
        return Fail(wxGetTranslation(wxT("The package holds no test scripts.")));
    CTransferClient client;
    client.SetCancelFlag(worker_.CancelFlag());
    // One client serves both uploads; it is closed on each failure path and before the first HTTP
    // request.
    client.Open();

    wxString why;
    Step(16);
    if (!UploadEncodedTestScript(client, why)) {
        client.Close();
        return Fail(wxString::Format(TranslatedFormat("The test script could not be uploaded:\n%s"), why));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Step(17);
    if (!UploadConfigScript(client, why)) {
        client.Close();
        return Fail(wxString::Format(TranslatedFormat("The setup script could not be uploaded:\n%s"), why));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Close();

    Step(18);
    const wxString work = context_.GetWorkFolderPath(true) + wxT("/");
    const wxString encodedName = EscapeUrlPath(BytesToWx(package_->testScript.fileName));
    const wxString versionUrl = target_.GetWebUrl() + work + encodedName + wxT("?cmd=version");
    // This form goes into the log and the error text, so it leaves out the web login and the
    // query.
    const wxString versionUrlLogged = target_.GetWebUrlNoLogin() + work + encodedName;
    Log(wxT("Encoded PHP script URL : ") + versionUrlLogged + wxT("\n"));

    Step(19);
    const ScriptAnswer version = AskScript(versionUrl, true, worker_.CancelFlag());
    // Ok only says that the transfer went through, whatever the HTTP status, so an error page gets
    // past this test and is sorted out by the number check below.
    if (!version.Ok()) {
        Log(wxT("Error testing server caps - ") + versionUrlLogged + wxT("\n"));
        return Fail(wxString::Format(TranslatedFormat("No answer came from\n%s\n(%s)"), versionUrlLogged,
                                     version.errorText));
    }
    int loader[2] = {0, 0};
    // Two numbers make a version: "10.2.0" gives 10 and 2 and the rest is ignored. An HTML page
    // starts with no digit, gives 0 and counts as no loader, which does not end the probe.
    if (ReadNumbers(version.body, '.', loader, 2) == 2) {
        caps_.loadersPresent = true;
        caps_.loaderMajor = loader[0];
        caps_.loaderMinor = loader[1];
        Log(wxT("Loaders present - version ") + Logged(version.body) + wxT("\n"));
    } else {
        caps_.loadersPresent = false;
        Log(wxT("Loaders not present: response: \n\n") + Logged(version.body) + wxT("\n\n"));
    }

    Log(wxT("Config script URL: ") + scriptUrlLogged_ + wxT("\n"));
    Step(20);
    // Sent directly instead of through Ask, because a failure here must end the probe, while Ask
    // would only log it and return an empty string.
    const ScriptReply uname = RequestConfigCommand(target_, wxT("e"), {}, worker_.CancelFlag());
    if (!uname.Ok()) {
        Log(wxT("Error testing server caps - ") + scriptUrlLogged_ + wxT("\n"));
        return Fail(wxString::Format(TranslatedFormat("No answer came from\n%s\n(%s)"), scriptUrlLogged_,
                                     uname.errorText));
    }
    const std::string e = WxToBytes(uname.text);
    // A missing script can come back as an ordinary reply whose text is the server's error page,
    // so the text itself is searched.
    if (Contains(e, "404 Not Found")) {
        Log(wxT("PHP setup script not found on the remote server.\n") + scriptUrlLogged_ + wxT("?cmd=e\n"));
        return Fail(wxString::Format(TranslatedFormat("The setup script was not found on the web server at\n%s"),
                                     scriptUrlLogged_));
    }
    caps_.SetUnameText(e);

    Step(48);
    const std::string modes = Ask("testmode", " testmode\n");
    int mode[2] = {0, 0};
    // The reply is two decimal numbers, file mode then folder mode; a zero in either place rejects
    // the pair.
    if (ReadNumbers(modes, ':', mode, 2) == 2 && mode[0] != 0 && mode[1] != 0) {
        char text[2][8];
        // Masking keeps the nine permission bits and drops the file type: 33188 is octal 100644
        // and gives "644", 16877 is octal 40755 and gives "755".
        snprintf(text[0], sizeof text[0], "%03o", static_cast<unsigned>(mode[0]) & 0777u);
        snprintf(text[1], sizeof text[1], "%03o", static_cast<unsigned>(mode[1]) & 0777u);
        caps_.SetFileMode(text[0]);
        caps_.SetFolderMode(text[1]);
        SetServerFileMode(BytesToWx(text[0]));
        SetServerFolderMode(BytesToWx(text[1]));
    } else {
        caps_.SetFileMode(std::string());
    }
    Log(wxT("Uploaded file permission: ") + BytesToWx(caps_.fileMode) + wxT("\n"));
    Log(wxT("Uploaded folder permission: ") + BytesToWx(caps_.folderMode) + wxT("\n"));

    Step(21);
    const std::string machine = Ask("e-m", " uname-m\n");
    // With no blank in the reply find returns npos, and substr then takes the whole text as the
    // name.
    caps_.SetOsName(e.substr(0, e.find(' ')));
    // For a reply starting with "Win" the machine comes from the "e-m" answer; otherwise it is cut
    // from the "e" reply and the "e-m" answer is only logged.
    if (e.compare(0, 3, "Win") == 0) {
        caps_.SetMachine(machine);
    } else {
        // Takes at most four characters of the last word: "Linux web1 5.4 x86_64" gives "x86_".
        // Without a blank the cut starts at the beginning of the reply.
        const size_t blank = e.rfind(' ');
        caps_.SetMachine(e.substr(blank == std::string::npos ? 0 : blank + 1, 4));
    }
    Log(wxT("Server UNAME : ") + Logged(e) + wxT("\n"));
    Log(wxT("Server UNAME -m : ") + Logged(machine) + wxT("\n"));

    Step(22);
    caps_.SetExtensionDir(Ask("extensions-dir", " ext dir\n"));
    Log(wxT("PHP extensions folder: ") + BytesToWx(PrintableName(caps_.extensionDir)) + wxT("\n"));

    Step(23);
    SetFlag(23, caps_.canWrite, IsTrueWord(Ask("can-write", " canwrite\n")));

    if (caps_.chmodWorks) {
        // The script may then append to the ping script.
        const wxString workUrl = target_.GetFtpFolderUrlWithLogin() + EscapeUrlPath(target_.workFolderPath) + wxT("/");
        CTransferClient chmod;
        chmod.SetCancelFlag(worker_.CancelFlag());
        // The outcome of the permission change is not checked; the "can-append" answer decides
        // whether appending works.
        chmod.FTPSetPermission(workUrl, target_.pingScriptName, wxT("666"), false);
        Step(24);
        SetFlag(24, caps_.canAppend, IsTrueWord(Ask("can-append", " can append\n")));
    } else {
        caps_.canAppend = false;
    }

    Step(40);
    const std::string bad = Ask("get-bad-extensions", " bad extensions\n");
    caps_.dbgExtension = Contains(bad, "dbg");
    caps_.ixedExtension = Contains(bad, "ixed");
    Log(wxString::Format(wxT("Server caps id %i : %si\n"), 40, Logged(bad)));

    Step(25);
    const std::string software = Ask("server-software", " server soft\n");
    // The first match wins and the rest of the reply is dropped. A failed request gives an empty
    // string and so ends as "Unknown".
    caps_.SetServerSoftware(Contains(software, "Apache") ? "Apache" : Contains(software, "IIS") ? "IIS" : "Unknown");
    Log(wxString::Format(wxT("Server caps id %i : %s\n"), 25, BytesToWx(caps_.serverSoftware)));

    // Asked only when the encoded script gave a loader version; the log line below is written
    // either way.
    if (caps_.loadersPresent) {
        Step(32);
        caps_.loadersLoaded = IsTrueWord(Ask("loaders-loaded", " loaders loaded\n"));
    }
    Log(wxString::Format(wxT("Server caps id %i : %i\n"), 32, caps_.loadersLoaded ? 1 : 0));

    Step(33);
    const std::string threadSafe = Ask("thread-safe", " ts\n");
    Step(34);
    const std::string cgi = Ask("cgi", " CGI\n");
    SetFlag(33, caps_.threadSafe, IsTrueWord(threadSafe));
    SetFlag(34, caps_.cgi, IsTrueWord(cgi));

    // One yes-or-no command; the member pointer names the field, so the loop below can store each
    // answer without a branch per command. A new flag of this kind needs only a table row, and the
    // rows run in table order, not by code.
    struct FlagCommand {
        int code;
        const char* command;
        const char* suffix;
        bool ServerCaps::*field;
    };
    static const FlagCommand flags[] = {
        {35, "debug", " debug\n", &ServerCaps::debug},
        {41, "test-dl", " dl\n", &ServerCaps::dlWorks},
        {36, "safe-mode", " safemode\n", &ServerCaps::safeMode},
        {49, "extension-dir-exists", " extdir exists\n", &ServerCaps::extensionDirExists},
        {50, "test-url-open", " url open\n", &ServerCaps::urlOpenWorks},
    };
    for (const FlagCommand& flag : flags) {
        Step(flag.code);
        SetFlag(flag.code, caps_.*flag.field, IsTrueWord(Ask(flag.command, flag.suffix)));
    }

    Step(37);
    const std::string gzip = Ask("test-gzip", " gzip\n");
    // A plain yes or no is short, so more than 10 bytes is logged as unexpected output; the reply
    // is still evaluated below.
    if (gzip.size() > 10)
        Log(wxT("Error testing GZip support : response: \n\n") + Logged(gzip) + wxT("\n\n"));
    SetFlag(37, caps_.gzipWorks, IsTrueWord(gzip));

    Step(38);
    // Here the answer is a phrase inside the reply, not a true or false word, so any text around
    // it does no harm.
    SetFlag(38, caps_.unzipWorks, Contains(Ask("test-unzip", " unzip\n"), "UNZIP SUPPORTED"));

    Step(39);
    const std::string php = Ask("php-version", " PHP version\n");
    Log(wxT("Version of PHP installed on server : ") + Logged(php) + wxT("\n"));
    caps_.SetPhpVersionText(php);
    // Preloaded with the current fields because ReadNumbers leaves unread entries alone: "7.4.33"
    // replaces all three, while "8.1" replaces two and keeps the release as it was.
    int numbers[3] = {caps_.phpMajor, caps_.phpMinor, caps_.phpRelease};
    ReadNumbers(php, '.', numbers, 3);
    caps_.phpMajor = numbers[0];
    caps_.phpMinor = numbers[1];
    caps_.phpRelease = numbers[2];

    // Must come before the write-back: requests broken off by a cancel leave empty answers, which
    // would otherwise be stored as real results.
    if (worker_.IsCancelled())
        return false;
    if (!serverGone_.empty())
        return Fail(wxString::Format(TranslatedFormat("No answer came from\n%s\n(%s)"), scriptUrlLogged_,
                                     serverGone_));
    context_.SetServerCaps(caps_);
    return true;
}

}  // namespace

// Each round reads one number, and pos carries on where the last one stopped. For "7.4.33" with
// '.' and a count of 2 it stores 7 and 4 and returns 2; "7." stores 7 and returns 1. The caller
// must supply room for count values.
int ReadNumbers(const std::string& reply, char separator, int* values, int count)
{
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // The separator must follow the digits directly, so "7 .4" stops after one number;
            // blanks are skipped only after it.
            if (pos >= reply.size() || reply[pos] != separator)
                return i;
            ++pos;
        }
        // Spelled out as the space and the range from tab to carriage return, so the locale has no
        // say.
        while (pos < reply.size() && (reply[pos] == ' ' || (reply[pos] >= '\t' && reply[pos] <= '\r')))
            ++pos;
        bool negative = false;
        if (pos < reply.size() && (reply[pos] == '+' || reply[pos] == '-'))
            negative = reply[pos++] == '-';
        if (pos >= reply.size() || reply[pos] < '0' || reply[pos] > '9')
            return i;
        long long value = 0;
        while (pos < reply.size() && reply[pos] >= '0' && reply[pos] <= '9') {
            // Stops adding digits once the value has ten, which keeps it far below the long long
            // limit, while pos still moves past the rest. The clamp below then fits it into an
            // int: "9999999999" becomes 2147483647.
            if (value < 1000000000LL)
                value = value * 10 + (reply[pos] - '0');
            ++pos;
        }
        if (value > 2147483647LL)
            value = 2147483647LL;
        values[i] = static_cast<int>(negative ? -value : value);
    }
    return count;
}

bool TestUrl(CInstallerContext& context, CInstallThread& worker)
{
    // Answers the probe found for another target or web address never reach this one.
    context.PrepareServerCapsForProbe();
    const InstallTarget target = context.MakeTarget();
    int result = 0, status = 0;
    const bool ok = PingScript(target.GetPingScriptUrl(), result, status, true, worker.CancelFlag());
    // Handed over whether or not the ping succeeded, because the worker words a failure by this
    // status.
    worker.SetHttpStatus(status);
    context.Log(wxT("URL test of ") + target.GetPingScriptUrlNoLogin() +
                wxString::Format(wxT(" : result %i, HTTP status %i%s\n"), result, status, ok ? wxT(", pong") : wxT("")));
    return ok;
}

bool ProbeServer(CInstallerContext& context, CInstallThread& worker)
{
    ServerProbe probe(context, worker);
    return probe.Run();
}
