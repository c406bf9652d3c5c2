#pragma once
// A whole installation driven through the installer context without windows, job by job as the
// pages start them: the FTP check (accepting an occupied target as the user would), the URL test
// and probe, then what the progress page runs (upload or local install with its permission pass,
// the loader job, the post-install script, the tidy, with the page's stage flags), and what the
// done page remembers. Each job's wall time is kept, for the road tests and the road benchmark.
#include <mutex>
#include <string>
#include <vector>

#include "transfer/install_sinks.h"

class CInstallerContext;

namespace packer {
struct PackageFields;
}

namespace rig {

// The package carries the tests' utility scripts ("ping.php", "config.php", "encoded.php" and a
// "loader-controller.php"), holds encoded files and names configPage (a path in the package
// folder) as its post-install script.
void UseRigScripts(packer::PackageFields& fields, const std::string& configPage);

class JobSink;

// The FTP check's and URL test's reports, as lines ("check-step 80", "check-result false",
// "check-failed <reply> <result> <text>", "files-uploaded").
class CheckReports : public ServerCheckSink {
public:
    void OnCheckStep(int code) override;
    void OnCheckResult(bool ok) override;
    void OnCheckFailed(int replyCode, int transferCode, const wxString& text) override;
    void OnUtilityFilesUploaded() override;
    std::vector<std::string> Lines();
    void Clear();

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct RoadTime {
    std::string job;  // "ftp check", "url test and probe", "upload", "permissions", "loader", ...
    double seconds = 0;
};

class InstallRoad {
public:
    InstallRoad(CInstallerContext& context, JobSink& sink) : context_(context), sink_(sink) {}

    // Job 2; an occupied target is accepted (the check runs again). False with why on failure.
    bool FtpCheck();
    // Job 6 on the context's web address.
    bool UrlTest();
    // The progress page: job 0 or 1, then 4, 10 (unless the package runs its script after the
    // configuration is saved) and 5, each started when the one before finished, with the stage
    // flags the page sets.
    bool ProgressPage();
    // All of it.
    bool Run() { return FtpCheck() && UrlTest() && ProgressPage(); }

    const std::string& Why() const { return why_; }
    const std::vector<RoadTime>& Times() const { return times_; }
    CheckReports checks;

private:
    // Starts a job and waits for its end; false (with why) unless the sink saw finished(code).
    bool Job(const std::string& name, int finishedCode, bool (CInstallerContext::*start)());
    bool CheckJob(const std::string& name, bool (CInstallerContext::*start)(ServerCheckSink*));

    CInstallerContext& context_;
    JobSink& sink_;
    std::string why_;
    std::vector<RoadTime> times_;
};

// What the done page remembers of the context's target (store below DRIVER_CONFIG_HOME), with
// what the journal holds of it.
bool RememberTarget(CInstallerContext& context);
// What a later run's start page takes back, with the FTP password the user types again. False
// when nothing (or more than one target) is remembered.
bool RestoreRememberedTarget(CInstallerContext& context, const std::string& ftpPassword);
// The same as the start page's "Continue previous install" does it (install mode 1).
bool ContinueRememberedTarget(CInstallerContext& context, const std::string& ftpPassword);

}  // namespace rig
