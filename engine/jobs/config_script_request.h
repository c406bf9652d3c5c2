#pragma once
// One command to the configuration script in the target's work folder ("?cmd=" + command and
// its parameters), on a fresh client with retries. Every parameter value goes in escaped as a
// query value, so a value taken from a server reply or typed by the user can never add a
// parameter or end the query.
#include <atomic>
#include <curl/curl.h>
#include <utility>
#include <vector>
#include <wx/string.h>

class InstallTarget;

using ScriptParameters = std::vector<std::pair<wxString, wxString>>;

struct ScriptReply {
    CURLcode result = CURLE_OK;
    wxString text;       // the reply body (bytes through BytesToWx)
    wxString errorText;  // the client's text for a failed request
    bool Ok() const { return result == CURLE_OK; }
};

// The command's URL with the login, for the client only.
wxString ConfigCommandUrl(const InstallTarget& target, const wxString& command, const ScriptParameters& parameters);
// The same without any login: for the log and for messages.
wxString ConfigCommandUrlNoLogin(const InstallTarget& target, const wxString& command,
                                 const ScriptParameters& parameters);

// cancel (may be null): the request ends early once it is set (a worker's cancel flag).
ScriptReply RequestConfigCommand(const InstallTarget& target, const wxString& command,
                                 const ScriptParameters& parameters = {}, const std::atomic<bool>* cancel = nullptr);
