#include "engine/jobs/config_script_request.h"

#include "package/install_target.h"
#include "package/url_text.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"

namespace {

ScriptParameters Escaped(const ScriptParameters& parameters)
{
    ScriptParameters escaped;
    for (const auto& parameter : parameters)
        escaped.emplace_back(parameter.first, EscapeUrlText(parameter.second));
    return escaped;
}

}  // namespace

wxString ConfigCommandUrl(const InstallTarget& target, const wxString& command, const ScriptParameters& parameters)
{
    return MakeCommandUrl(target.GetConfigScriptUrl(), command, Escaped(parameters));
}

wxString ConfigCommandUrlNoLogin(const InstallTarget& target, const wxString& command,
                                 const ScriptParameters& parameters)
{
    return MakeCommandUrl(target.GetConfigScriptUrlNoLogin(), command, Escaped(parameters));
}

ScriptReply RequestConfigCommand(const InstallTarget& target, const wxString& command,
                                 const ScriptParameters& parameters)
{
    ScriptReply reply;
    const wxString url = ConfigCommandUrl(target, command, parameters);
    if (url.empty() || target.configScriptName.empty()) {
        reply.result = CURLE_URL_MALFORMAT;
        reply.errorText = wxT("No configuration script address.");
        return reply;
    }
    CTransferClient client;
    reply.result = client.GetUrl(url, reply.text, true);
    if (!reply.Ok())
        reply.errorText = client.GetErrorText();
    return reply;
}
