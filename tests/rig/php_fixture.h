#pragma once
// A real web server for one test: `php -S 127.0.0.1:<free port> -d display_errors=0` serving a
// document root (often an FtpFixture's root) through tests/rig/php/router.php, which adds:
//   - HTTP Basic auth (401) for paths under authPrefix,
//   - a status for every request under a path prefix (SetPathStatus),
//   - /__status/<code> (that status), /__slow/<seconds>, /__never (never answers),
//   - a request log (METHOD TAB URI TAB auth=yes|no per line; no credentials).
// Several requests are served at once (PHP_CLI_SERVER_WORKERS), so a hanging one blocks no other.
//
// The tests' utility scripts (tests/rig/php/ping.php, config.php, encoded_test.php; RigScript()
// gives their bytes for packing) run under this server wherever they were uploaded: SetReply sets
// what a command answers, ScriptQueries() lists every query they received. The formats are in
// tests/rig/php/rig_control.php.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/rig/process.h"

namespace rig {

struct PhpServerOptions {
    std::string authPrefix;    // "" = no login anywhere
    std::string authUser;
    std::string authPassword;
    int port = 0;              // 0: a free port; else this one (e.g. 80 inside a network namespace)
    std::string configCommandsDir;  // "": tests/rig/php/config_commands (commands config.php includes)
    int delayMs = 0;           // > 0: every request waits that long before it is served
};

// What a utility script answers to one command.
struct ScriptReply {
    std::string body;          // any bytes
    int status = 0;            // 0: 200
    bool cut = false;          // the answer breaks off (the client sees a failed request)
    int delayMs = 0;           // > 0: answered only after that long
};

// One query a utility script received.
struct ScriptQuery {
    std::string script;        // "ping", "config" or "encoded"
    std::string raw;           // the query string as it arrived
    std::vector<std::pair<std::string, std::string>> parameters;  // split and decoded
    // The parameters named `name`, in order.
    std::vector<std::string> Values(const std::string& name) const;
    // The "cmd" parameter ("" when there is none).
    std::string Command() const;
};

// The bytes of tests/rig/php/<fileName>.
std::string RigScript(const std::string& fileName);

class PhpFixture {
public:
    // docRoot: the folder served; "" makes a private one (DocRoot()).
    explicit PhpFixture(const std::string& docRoot = std::string());
    ~PhpFixture();
    PhpFixture(const PhpFixture&) = delete;
    PhpFixture& operator=(const PhpFixture&) = delete;

    PhpServerOptions options;

    bool Start();
    void Stop();

    int Port() const { return port_; }
    const std::string& DocRoot() const { return docRoot_; }
    // "http://127.0.0.1:<port>/"
    std::string Url() const;
    // Writes a file (e.g. a test's own PHP script) under the document root.
    void AddFile(const std::string& relativePath, const std::string& content);

    std::string RequestLog() const;
    std::vector<std::string> RequestLines() const;
    std::string ServerOutput() const;

    // Utility-script replies (read again by the scripts on every request, so they may change
    // while the server runs).
    void SetReply(const std::string& command, const ScriptReply& reply);
    void SetReply(const std::string& command, const std::string& body) { SetReply(command, ScriptReply{body}); }
    void ClearReplies();
    // Every request whose path starts with prefix ("/shop/") gets this status (0: none again).
    void SetPathStatus(const std::string& prefix, int status);
    std::vector<ScriptQuery> ScriptQueries() const;
    // The commands ("cmd" values) that one script received, in order.
    std::vector<std::string> Commands(const std::string& script) const;

private:
    bool Launch();
    void WriteControl();

    ChildProcess process_;
    std::string dir_;
    std::string docRoot_;
    std::string logPath_;
    std::string outputPath_;
    std::string controlPath_;
    std::string queryLogPath_;
    std::map<std::string, ScriptReply> replies_;
    std::map<std::string, int> pathStatus_;
    int port_ = 0;
    bool started_ = false;
};

} // namespace rig
