#include "engine/threads/pausable_thread.h"

#include <chrono>
#include <system_error>

PausableThread::~PausableThread() { StopAndJoin(); }

bool PausableThread::Run()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_)
        return false;
    try {
        thread_ = std::thread([this] { ThreadMain(); });
    } catch (const std::system_error&) {
        return false;
    }
    started_ = true;
    return true;
}

void PausableThread::ThreadMain()
{
    ownId_.store(std::this_thread::get_id());
    Entry();
    OnExit();
    // Thread ids are reused: a later thread must not pass for this worker.
    ownId_.store(std::thread::id());
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    parked_ = false;
    changed_.notify_all();
}

void PausableThread::StopAndJoin()
{
    if (IsOwnThread()) {
        // Destroyed by its own worker: nobody can join it any more.
        std::lock_guard<std::mutex> joinLock(joinMutex_);
        if (thread_.joinable())
            thread_.detach();
        return;
    }
    if (HasStarted() && !HasEnded())
        RequestCancel();
    Join();
}

bool PausableThread::Pause()
{
    if (!RequestPause())
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] {
        return !started_ || parked_ || transferPaused_ || ended_ || cancelled_ || !pauseRequested_;
    });
    return true;
}

bool PausableThread::RequestPause()
{
    if (IsOwnThread())
        return false;
    std::lock_guard<std::mutex> transferLock(transferMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A worker that has not started yet keeps the request for its first check point.
        if (ended_ || cancelled_)
            return true;
        if (pauseRequested_ && (parked_ || transferPaused_))
            return true;
        pauseRequested_ = true;
    }
    if (transfer_) {
        transfer_->Pause();
        std::lock_guard<std::mutex> lock(mutex_);
        transferPaused_ = true;
        changed_.notify_all();
    }
    return true;
}

bool PausableThread::Resume()
{
    std::lock_guard<std::mutex> transferLock(transferMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pauseRequested_ = false;
        transferPaused_ = false;
        changed_.notify_all();
    }
    // Also when this thread asked for no pause: an attached transfer pauses itself on an error
    // and waits for the window's answer, which comes as this Resume.
    if (transfer_)
        transfer_->Resume();
    return true;
}

void PausableThread::RequestCancel()
{
    {
        // Set under the transfer lock: a worker that sees the flag and detaches does so only
        // after the attached transfer got its abort.
        std::lock_guard<std::mutex> transferLock(transferMutex_);
        cancelled_ = true;
        if (transfer_) {
            bool paused;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                paused = transferPaused_;
                transferPaused_ = false;
            }
            // The abort first: a paused transfer holds its connections at the gate, and opened
            // before it, a connection could go on and report an error that waited meanwhile (a
            // time-out) as if nobody had cancelled. Not waited for: the worker's own run of the
            // transfer ends once they have.
            transfer_->RequestAbort();
            if (paused)
                transfer_->Resume();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

bool PausableThread::Cancel()
{
    RequestCancel();
    if (!IsOwnThread())
        WaitForEnd();
    return true;
}

void PausableThread::ParkWhilePaused(std::unique_lock<std::mutex>& lock)
{
    if (!pauseRequested_ || cancelled_)
        return;
    parked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pauseRequested_ || cancelled_; });
    parked_ = false;
}

bool PausableThread::CheckPoint()
{
    if (cancelled_)
        return false;
    if (!pauseRequested_)
        return true;
    std::unique_lock<std::mutex> lock(mutex_);
    ParkWhilePaused(lock);
    return !cancelled_;
}

bool PausableThread::ContinueCheck()
{
    if (IsOwnThread())
        return CheckPoint();
    return !cancelled_;
}

void PausableThread::BeginQuestion()
{
    std::lock_guard<std::mutex> lock(mutex_);
    answerWaiting_ = true;
    answerReady_ = false;
}

int PausableThread::WaitForAnswer()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!answerWaiting_) {
        answerWaiting_ = true;
        answerReady_ = false;
    }
    // Waiting for the user counts as stopped for a pauser.
    parked_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return answerReady_ || cancelled_; });
    int answer = answerReady_ && !cancelled_ ? answer_ : 2;
    answerWaiting_ = false;
    answerReady_ = false;
    parked_ = false;
    ParkWhilePaused(lock);
    return cancelled_ ? 2 : answer;
}

void PausableThread::SetAnswer(int answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answerWaiting_ || answerReady_)
        return;
    answer_ = answer;
    answerReady_ = true;
    changed_.notify_all();
}

bool PausableThread::IsWaitingForAnswer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return answerWaiting_ && !answerReady_;
}

void PausableThread::AttachTransfer(PausableTransfer* transfer)
{
    std::lock_guard<std::mutex> transferLock(transferMutex_);
    transfer_ = transfer;
    if (!transfer_)
        return;
    // A cancel that came before the attach found no transfer to abort.
    if (cancelled_) {
        transfer_->Abort();
        return;
    }
    bool pause;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pause = pauseRequested_ && !transferPaused_;
    }
    if (!pause)
        return;
    // A pauser waits for this worker: hand the pause to the transfer instead.
    transfer_->Pause();
    std::lock_guard<std::mutex> lock(mutex_);
    transferPaused_ = true;
    changed_.notify_all();
}

void PausableThread::DetachTransfer()
{
    std::lock_guard<std::mutex> transferLock(transferMutex_);
    transfer_ = nullptr;
    // A pause still requested now holds the worker at its next check point.
    std::lock_guard<std::mutex> lock(mutex_);
    transferPaused_ = false;
}

void PausableThread::SetTransferRate(int kilobytesPerSecond)
{
    std::lock_guard<std::mutex> transferLock(transferMutex_);
    if (transfer_)
        transfer_->SetTransferRate(kilobytesPerSecond);
}

bool PausableThread::IsStopped() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return parked_;
}

bool PausableThread::HasStarted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

bool PausableThread::HasEnded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void PausableThread::WaitForEnd()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_)
        return;
    changed_.wait(lock, [this] { return ended_; });
}

bool PausableThread::WaitForEnd(int milliseconds)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_)
        return true;
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return ended_; });
}

void PausableThread::Join()
{
    if (IsOwnThread())
        return;
    // Serialised: a second caller returns only once the thread is really joined.
    std::lock_guard<std::mutex> joinLock(joinMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable())
            return;
    }
    thread_.join();
}
