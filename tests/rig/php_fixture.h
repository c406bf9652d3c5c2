#pragma once
// A real web server for one test: `php -S 127.0.0.1:<free port> -d display_errors=0` serving a
// document root (often an FtpFixture's root) through tests/rig/php/router.php, which adds:
//   - HTTP Basic auth (401) for paths under authPrefix,
//   - /__status/<code> (that status), /__slow/<seconds>, /__never (never answers),
//   - a request log (METHOD TAB URI TAB auth=yes|no per line; no credentials).
// Several requests are served at once (PHP_CLI_SERVER_WORKERS), so a hanging one blocks no other.
#include <string>
#include <vector>

#include "tests/rig/process.h"

namespace rig {

struct PhpServerOptions {
    std::string authPrefix;    // "" = no login anywhere
    std::string authUser;
    std::string authPassword;
};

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

private:
    bool Launch();

    ChildProcess process_;
    std::string dir_;
    std::string docRoot_;
    std::string logPath_;
    std::string outputPath_;
    int port_ = 0;
    bool started_ = false;
};

} // namespace rig
