/*
 * Builds the URL of a configuration script command and fetches the reply. Values are escaped
 * before MakeCommandUrl joins them to the script's address, and AskScript then sends the request.
 */
#include "engine/jobs/config_script_request.h"

#include "engine/jobs/utility_scripts.h"
#include "package/install_target.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "transfer/server_caps.h"

namespace {

// Only the values are escaped. Parameter names pass through unchanged, so callers must use names
// that are valid in a query as they stand.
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
                                 const ScriptParameters& parameters, const std::atomic<bool>* cancel)
{
    ScriptReply reply;
    const wxString url = ConfigCommandUrl(target, command, parameters);
    // Nothing is sent without a script name or address; the caller sees CURLE_URL_MALFORMAT and
    // handles it like a failed transfer through Ok().
    if (url.empty() || target.configScriptName.empty()) {
        reply.result = CURLE_URL_MALFORMAT;
        reply.errorText = wxT("No configuration script address.");
        return reply;
    }
    const ScriptAnswer answer = AskScript(url, true, cancel);
    reply.result = static_cast<CURLcode>(answer.result);
    reply.errorText = answer.errorText;
    // After a failed request text stays empty, so a partial body is not taken for a reply.
    if (reply.Ok())
        reply.text = BytesToWx(answer.body);
    return reply;
}
