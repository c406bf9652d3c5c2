#pragma once
// The running install workers of a context, newest last, and the controls the windows use on
// them. The list owns its workers (shared ownership: a control call keeps the worker it forwards
// to alive after the list lock is released) and joins every one: ended workers are reaped at the
// next starter or control call, and the destructor cancels and joins whatever still runs.
//
// One job at a time, in the order started: a start made while a worker runs waits (without
// holding its caller) and runs when the jobs before it have ended, so a job never overlaps the
// one it follows, such as a roll-back the upload it undoes. The controls reach the newest start,
// also one that still waits: a pause holds it at its first check point, and a cancelled one ends
// without running its job. The worker that runs is thus the only one that reports.
//
// The installer context owns one, implements InstallHost::RemoveThread by forwarding to it, and
// builds its starters on NewThread + StartThread.
#include <cstddef>
#include <deque>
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
    // it; when it cannot start, it is dropped again and false returned. While another worker runs
    // the start waits; the worker before it wires and starts it as it leaves the list, and true is
    // returned at once. CancelAll drops waiting starts.
    bool StartThread(const std::shared_ptr<CInstallThread>& thread, int job,
                     const std::function<void()>& wire = std::function<void()>());

    void AddThread(std::shared_ptr<CInstallThread> thread);
    // Takes the first entry equal to thread out of the running list (it is joined later);
    // nothing when absent. Called by a worker as it ends.
    void RemoveThread(CInstallThread* thread);

    // Pause, Resume or Cancel of the newest start (Latest), called after the lock is released;
    // nothing with none. Always true. Cancel waits until the worker has ended; Pause until it has
    // stopped; neither waits for a start that has not begun.
    bool PauseThread();
    bool ResumeThread();
    bool CancelThread();
    // The newest start's cancel without the wait (what a window uses: it never blocks on a
    // worker; a job started next waits for the cancelled one, see StartThread).
    bool RequestCancelThread();
    // The newest start's pause without the wait (see PausableThread::RequestPause).
    bool RequestPauseThread();
    // To every worker, oldest first. An answer is taken only by a worker waiting for one.
    void AnswerThreads(int answer);
    void SetTransferRate(int kilobytesPerSecond);

    // Cancels every worker and joins them all (also those that already ended).
    void CancelAll();
    // Joins workers that have ended.
    void ReapFinished();

    // The workers that run or wait to start.
    size_t RunningCount() const;
    // The newest worker that runs (one job at a time: the one that runs, hence the one that
    // reports); nullptr when none runs.
    std::shared_ptr<CInstallThread> Newest() const;
    // The newest start, also one that waits: what the controls reach; nullptr when none.
    std::shared_ptr<CInstallThread> Latest() const;

private:
    struct WaitingStart {
        std::shared_ptr<CInstallThread> thread;
        int job = 0;
        std::function<void()> wire;
    };
    std::vector<std::shared_ptr<CInstallThread>> Snapshot() const;
    // Wires, adds and starts (list lock held); false when it could not start.
    bool LaunchLocked(const WaitingStart& start);
    // While no worker runs, starts the first waiting start (list lock held).
    void LaunchDueLocked();

    InstallHost& host_;
    CPackageInfo* package_;
    CInstallationFile* installationFile_;
    InstallJobTable jobs_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CInstallThread>> running_;
    std::vector<std::shared_ptr<CInstallThread>> finished_;
    std::deque<WaitingStart> waiting_;  // starts held back until the worker before them has ended
};
