#pragma once
// The package's utility scripts on a target, asked over HTTP ("?cmd=..."), for the FTP check, the
// server probe and the loader jobs. (A local copy of a script is written with WriteLocalFile,
// package/path_functions.h.)
//
// Requests go out on a fresh handle each, as the script protocol has it; the reply body is the
// answer (the transfer client caps what it reads into memory). A URL handed in here may carry the
// web login: it is never logged from here.
#include <atomic>
#include <string>
#include <wx/string.h>

struct PackageScript;

// The script's content as text: its bytes up to the first zero byte.
std::string ScriptText(const PackageScript& script);

// One answer of a utility script.
struct ScriptAnswer {
    int result = 0;        // transfer result (0: the request went through, whatever the status)
    long status = 0;       // HTTP status; 0 when no HTTP answer came
    std::string body;      // the reply as received
    wxString errorText;    // the client's text for the result
    bool Ok() const { return result == 0; }
};

// A GET of url on a fresh handle; retry: up to three tries. cancel (may be null) ends it early.
ScriptAnswer AskScript(const wxString& url, bool retry, const std::atomic<bool>* cancel = nullptr);

// url + "?cmd=ping": true only when the request went through and the reply is exactly "pong".
// result and status receive the transfer result and the HTTP status.
bool PingScript(const wxString& url, int& result, int& status, bool retry,
                const std::atomic<bool>* cancel = nullptr);
