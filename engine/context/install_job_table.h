#pragma once
// The bodies of the install jobs' steps, registered by the installer context (or by the module
// that implements a step) before any worker runs them. A worker reaches a step only through this
// table; a step without a body is reported as not available, never as done.
#include <array>
#include <functional>
#include <mutex>

class CInstallThread;

enum class JobStep {
    UploadPackage,         // job 0: upload and the permission pass
    ExtractLocal,          // job 1: with the reader for the context's archive kind
    CheckFtpAndFindUrl,    // job 2
    Rollback,              // job 3: its result goes to the roll-back sink
    CheckLoaders,          // job 4
    Tidy,                  // job 5
    TestUrl,               // job 6: sets the HTTP status on the worker (SetHttpStatus)
    ProbeServer,           // job 6, after a passed URL test
    LoadConfigFiles,       // job 8
    SaveConfigFiles,       // job 9: the edited texts are the worker's GetNewTexts()
    RunPostInstallScript,  // jobs 9 and 10: sets the script's text on the worker (SetScriptText)
    Count
};

// A step body runs on the worker, honours its CheckPoint() in long loops and reports its own
// errors; true when the step succeeded.
using JobStepBody = std::function<bool(CInstallThread& worker)>;

class InstallJobTable {
public:
    void Register(JobStep step, JobStepBody body);
    bool Has(JobStep step) const;
    // A copy of the body; empty when none is registered.
    JobStepBody Find(JobStep step) const;
    // Name for log lines and the "not available" message.
    static const char* StepName(JobStep step);

private:
    mutable std::mutex mutex_;
    std::array<JobStepBody, static_cast<size_t>(JobStep::Count)> bodies_;
};
