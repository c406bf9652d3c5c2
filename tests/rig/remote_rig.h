#pragma once
// An installer context aimed at a real FTP server (pyftpdlib) and a real web server (`php -S`)
// that serves the FTP root, over a package that carries the tests' own utility scripts, with a
// recorder of everything the check, URL-test and probe jobs report.
//
//   rig::RemoteRig remote;
//   remote.ftp.options.refusePassive = true;      // server options first
//   ASSERT_TRUE(remote.Start());
//   ASSERT_TRUE(remote.RunFtpCheck());            // job 2 to its end
//   remote.reports.Lines();                       // "check-step 80", ... "check-result false"
//
// The context is remote, logged in as the FTP rig's user, FTP folder "" (change it with
// Context().SetFtpAccount before a run), package folder "shop", work folder "qtz-work-dir-1";
// its web address is the PHP server's URL. The package's scripts: "ping.php", "config.php",
// "encoded.php" (tests/rig/php/ping.php, config.php, encoded_test.php) and a loader controller
// "loader-controller.php" whose bytes hold a zero byte.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/rig/context_rig.h"
#include "tests/rig/ftp_fixture.h"
#include "tests/rig/php_fixture.h"
#include "transfer/install_sinks.h"

namespace rig {

// One line per report, in order:
//   ServerCheckSink:     "check-step <code>", "check-result true|false",
//                        "check-failed <reply code> <transfer result> <text>",
//                        "package-damaged <text>", "files-uploaded"
//   InstallProgressSink: "step <code>", "finished <code> <text>", "error <code> <text>"
// Texts are the reports' bytes as they came.
class JobReports : public ServerCheckSink, public InstallProgressSink {
public:
    void OnCheckStep(int code) override;
    void OnCheckResult(bool ok) override;
    void OnCheckFailed(int replyCode, int transferCode, const wxString& text) override;
    void OnPackageDamaged(const wxString& text) override;
    void OnUtilityFilesUploaded() override;
    bool OnStep(int code) override;
    bool OnProgress(int, long long, long long, long long, long long, long long, const wxString&, int, int) override
    {
        return true;
    }
    bool OnFinished(int code, const wxString& text) override;
    void OnError(int code, const wxString& text, bool offerReport, bool askRetry, int helpIndex) override;

    std::vector<std::string> Lines() const;
    // The codes of "check-step" / "step" lines.
    std::vector<int> CheckSteps() const;
    std::vector<int> Steps() const;
    // The last line that starts with prefix ("" when none).
    std::string Last(const std::string& prefix) const;
    void Clear();
    // Calls `hook` (on the worker) when the check step `code` is reported.
    void OnCheckStepDo(int code, std::function<void()> hook);

private:
    void Add(const std::string& line);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int hookCode_ = -1;
    std::function<void()> hook_;
};

// The package of the tests' utility scripts (and a one-file payload).
packer::PackageBuilder UtilityScriptPackage();

struct RemoteRig {
    // webRoot: the folder below the FTP root that the web server serves ("" the FTP root itself).
    explicit RemoteRig(const std::string& webRoot = std::string());
    ~RemoteRig();
    RemoteRig(const RemoteRig&) = delete;
    RemoteRig& operator=(const RemoteRig&) = delete;

    // Starts both servers, then makes the context over `package` (default UtilityScriptPackage).
    bool Start();
    bool Start(const packer::PackageBuilder& package);
    CInstallerContext& Context() { return *contextRig.context; }

    // Starts the job and waits (bounded) until its worker has ended; false when it did not start or
    // did not end in time.
    bool RunFtpCheck(int timeoutMs = 120000);
    bool RunUrlTest(int timeoutMs = 120000);
    bool WaitUntilIdle(int timeoutMs);

    // The installer log so far.
    std::string LogText();
    // Local path of a path below the FTP root.
    std::string OnServer(const std::string& path) const { return ftp.Root() + "/" + path; }

    FtpFixture ftp;
    PhpFixture php;
    ContextRig contextRig;
    JobReports reports;
};

} // namespace rig
