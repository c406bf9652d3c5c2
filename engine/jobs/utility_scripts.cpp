/*
 * Fetches the replies of the package's scripts over HTTP and cuts a script to its text part.
 * PingScript builds on AskScript, which uses a new client for each call.
 */
#include "engine/jobs/utility_scripts.h"

#include "package/package_info.h"
#include "transfer/transfer_client.h"

std::string ScriptText(const PackageScript& script)
{
    // Without a zero byte find returns npos and the whole content is kept.
    return script.fileBytes.substr(0, script.fileBytes.find('\0'));
}

ScriptAnswer AskScript(const wxString& url, bool retry, const std::atomic<bool>* cancel)
{
    CTransferClient client;
    client.SetCancelFlag(cancel);
    ScriptAnswer answer;
    wxString ignored;
    answer.result = client.GetUrl(url, ignored, retry);
    answer.status = client.lastReplyCode;
    answer.body = client.GetResponseBytes();
    if (!answer.Ok())
        answer.errorText = client.GetErrorText();
    return answer;
}

bool PingScript(const wxString& url, int& result, int& status, bool retry, const std::atomic<bool>* cancel)
{
    const ScriptAnswer answer = AskScript(url + wxT("?cmd=ping"), retry, cancel);
    result = answer.result;
    status = static_cast<int>(answer.status);
    // The comparison is exact: "pong" followed by a line break fails.
    return answer.Ok() && answer.body == "pong";
}
