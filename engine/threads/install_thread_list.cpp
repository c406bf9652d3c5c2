#include "engine/threads/install_thread_list.h"

#include <algorithm>

InstallThreadList::InstallThreadList(InstallHost& host, CPackageInfo* package, CInstallationFile* installationFile)
    : host_(host), package_(package), installationFile_(installationFile)
{
}

InstallThreadList::~InstallThreadList() { CancelAll(); }

std::shared_ptr<CInstallThread> InstallThreadList::NewThread()
{
    return std::make_shared<CInstallThread>(host_, package_, installationFile_, &jobs_);
}

bool InstallThreadList::StartThread(const std::shared_ptr<CInstallThread>& thread, int job,
                                    const std::function<void()>& wire)
{
    if (!thread)
        return false;
    ReapFinished();
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(WaitingStart{thread, job, wire});
    LaunchDueLocked();
    // Running or waiting; a worker that was launched cannot have left yet (it needs the lock).
    const bool running = std::find(running_.begin(), running_.end(), thread) != running_.end();
    return running || std::any_of(waiting_.begin(), waiting_.end(),
                                  [&thread](const WaitingStart& start) { return start.thread == thread; });
}

bool InstallThreadList::LaunchLocked(const WaitingStart& start)
{
    // Under the list lock, so CancelAll sees the worker either waiting or running. A worker that
    // ends at once waits for the lock in RemoveThread.
    if (start.wire)
        start.wire();
    running_.push_back(start.thread);
    if (start.thread->Start(start.job))
        return true;
    running_.erase(std::remove(running_.begin(), running_.end(), start.thread), running_.end());
    return false;
}

void InstallThreadList::LaunchDueLocked()
{
    // A start that cannot be made is dropped and the next one goes.
    while (running_.empty() && !waiting_.empty()) {
        const WaitingStart start = std::move(waiting_.front());
        waiting_.pop_front();
        LaunchLocked(start);
    }
}

void InstallThreadList::AddThread(std::shared_ptr<CInstallThread> thread)
{
    if (!thread)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    running_.push_back(std::move(thread));
}

void InstallThreadList::RemoveThread(CInstallThread* thread)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = std::find_if(running_.begin(), running_.end(),
                              [thread](const std::shared_ptr<CInstallThread>& entry) { return entry.get() == thread; });
    if (found == running_.end())
        return;
    finished_.push_back(std::move(*found));
    running_.erase(found);
    // This job is done: the start after it goes now.
    LaunchDueLocked();
}

std::shared_ptr<CInstallThread> InstallThreadList::Newest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.empty() ? nullptr : running_.back();
}

std::shared_ptr<CInstallThread> InstallThreadList::Latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_.empty())
        return waiting_.back().thread;
    return running_.empty() ? nullptr : running_.back();
}

std::vector<std::shared_ptr<CInstallThread>> InstallThreadList::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

size_t InstallThreadList::RunningCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.size() + waiting_.size();
}

bool InstallThreadList::PauseThread()
{
    ReapFinished();
    if (std::shared_ptr<CInstallThread> newest = Latest())
        newest->Pause();
    return true;
}

bool InstallThreadList::RequestPauseThread()
{
    ReapFinished();
    if (std::shared_ptr<CInstallThread> newest = Latest())
        newest->RequestPause();
    return true;
}

bool InstallThreadList::ResumeThread()
{
    ReapFinished();
    if (std::shared_ptr<CInstallThread> newest = Latest())
        newest->Resume();
    return true;
}

bool InstallThreadList::CancelThread()
{
    if (std::shared_ptr<CInstallThread> newest = Latest())
        newest->Cancel();
    ReapFinished();
    return true;
}

bool InstallThreadList::RequestCancelThread()
{
    if (std::shared_ptr<CInstallThread> newest = Latest())
        newest->RequestCancel();
    return true;
}

void InstallThreadList::AnswerThreads(int answer)
{
    // SetAnswer never waits, so it may run under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::shared_ptr<CInstallThread>& thread : running_)
        thread->SetAnswer(answer);
}

void InstallThreadList::SetTransferRate(int kilobytesPerSecond)
{
    // Outside the lock: forwarding waits for the worker's transfer lock, which a cancel may hold
    // while the transfer aborts.
    for (const std::shared_ptr<CInstallThread>& thread : Snapshot())
        thread->SetTransferRate(kilobytesPerSecond);
}

void InstallThreadList::ReapFinished()
{
    std::vector<std::shared_ptr<CInstallThread>> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A worker never joins itself; it stays for the next reaper.
        auto own = std::stable_partition(finished_.begin(), finished_.end(),
                                         [](const std::shared_ptr<CInstallThread>& t) { return t->IsOwnThread(); });
        ended.assign(std::make_move_iterator(own), std::make_move_iterator(finished_.end()));
        finished_.erase(own, finished_.end());
    }
    for (const std::shared_ptr<CInstallThread>& thread : ended)
        thread->Join();
}

void InstallThreadList::CancelAll()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiting_.clear();
        }
        std::vector<std::shared_ptr<CInstallThread>> running = Snapshot();
        if (running.empty())
            break;
        for (const std::shared_ptr<CInstallThread>& thread : running)
            thread->RequestCancel();
        for (const std::shared_ptr<CInstallThread>& thread : running) {
            if (thread->IsOwnThread())
                return;  // a worker cannot wait for itself
            thread->WaitForEnd();
            thread->Join();
        }
        // A worker that was added but never started is not in a state to remove itself.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::shared_ptr<CInstallThread>& thread : running) {
            if (!thread->HasStarted() || thread->HasEnded())
                running_.erase(std::remove(running_.begin(), running_.end(), thread), running_.end());
        }
    }
    ReapFinished();
}
