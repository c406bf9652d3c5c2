#pragma once
// The running install workers of a context, newest last, and the controls the windows use on
// them. The list owns its workers (shared ownership: a control call keeps the worker it forwards
// to alive after the list lock is released) and joins every one: ended workers are reaped at the
// next starter or control call, and the destructor cancels and joins whatever still runs.
//
// The installer context owns one, implements InstallHost::RemoveThread by forwarding to it, and
// builds its starters on NewThread + StartThread.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/context/install_job_table.h"
#include "engine/threads/install_host.h"
#include "engine/threads/install_thread.h"

class InstallThreadList {
public:
    InstallThreadList(InstallHost& host, CPackageInfo* package, CInstallationFile* installationFile);
    InstallThreadList(const InstallThreadList&) = delete;
    InstallThreadList& operator=(const InstallThreadList&) = delete;
    ~InstallThreadList();

    // Step bodies that this list's workers run. Register before starting workers.
    InstallJobTable& Jobs() { return jobs_; }

    // A new, not yet started worker on the context, the package and the installation file.
    std::shared_ptr<CInstallThread> NewThread();
    // The starter's mechanics: runs wire (sinks, relays' thread), adds the worker, then starts
    // it; when it cannot start, it is dropped again and false returned. While a cancelled worker
    // is still ending, the start waits without blocking the caller: a restarted job never
    // overlaps its cancelled predecessor, and the worker is wired and started (in order of the
    // calls) by the last such worker as it leaves the list; true then. CancelAll drops waiting
    // starts.
    bool StartThread(const std::shared_ptr<CInstallThread>& thread, int job,
                     const std::function<void()>& wire = std::function<void()>());

    void AddThread(std::shared_ptr<CInstallThread> thread);
    // Takes the first entry equal to thread out of the running list (it is joined later);
    // nothing when absent. Called by a worker as it ends.
    void RemoveThread(CInstallThread* thread);

    // The newest worker's Pause, Resume or Cancel, called after the lock is released; nothing
    // with no worker. Always true. Cancel waits until the worker has ended.
    bool PauseThread();
    bool ResumeThread();
    bool CancelThread();
    // The newest worker's cancel without the wait (what a window uses: it never blocks on a
    // worker; a job started next waits for the cancelled one, see StartThread).
    bool RequestCancelThread();
    // The newest worker's pause without the wait (see PausableThread::RequestPause).
    bool RequestPauseThread();
    // To every worker, oldest first. An answer is taken only by a worker waiting for one.
    void AnswerThreads(int answer);
    void SetTransferRate(int kilobytesPerSecond);

    // Cancels every worker and joins them all (also those that already ended).
    void CancelAll();
    // Joins workers that have ended.
    void ReapFinished();

    size_t RunningCount() const;
    std::shared_ptr<CInstallThread> Newest() const;

private:
    struct WaitingStart {
        std::shared_ptr<CInstallThread> thread;
        int job = 0;
        std::function<void()> wire;
    };
    std::vector<std::shared_ptr<CInstallThread>> Snapshot() const;
    bool AnyCancelledRunningLocked() const;
    // Wires, adds and starts (list lock held); false when it could not start.
    bool LaunchLocked(const WaitingStart& start);

    InstallHost& host_;
    CPackageInfo* package_;
    CInstallationFile* installationFile_;
    InstallJobTable jobs_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CInstallThread>> running_;
    std::vector<std::shared_ptr<CInstallThread>> finished_;
    std::vector<WaitingStart> waiting_;  // starts held back until no cancelled worker runs
};
