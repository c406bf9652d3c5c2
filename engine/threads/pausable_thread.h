#pragma once
// A joinable worker thread that the window thread can pause, resume and cancel.
//
// The worker honours pause and cancel at its check points (CheckPoint). Cancel is an atomic flag
// that also wakes a worker that is paused or waiting for an answer, so a cancelled worker always
// ends. A worker waiting for an answer counts as stopped for Pause. While a PausableTransfer is
// attached, Pause, Resume, Cancel and the rate go to it as well; attaching, detaching and
// forwarding exclude each other.
//
// Ownership: whoever holds the object joins it (Join) or destroys it; a final class calls
// StopAndJoin() in its destructor so that Entry never runs on a half-destroyed object.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "transfer/pausable_transfer.h"

class PausableThread {
public:
    PausableThread() = default;
    PausableThread(const PausableThread&) = delete;
    PausableThread& operator=(const PausableThread&) = delete;
    virtual ~PausableThread();

    // Window thread. Pause returns once the worker has stopped at a check point (or waits for an
    // answer, or has handed the pause to its attached transfer), or has ended or been cancelled.
    // A second Pause while paused does nothing; Resume always reaches an attached transfer,
    // which may have paused itself (an FTP error waiting for the window's answer). All return true, except
    // Pause from the worker itself (false: it would wait for itself).
    virtual bool Pause();
    // The pause without the wait: the worker stops at its next check point (an attached transfer
    // at once), one that has not started at its first. What a window uses, so that it never
    // waits for a busy worker.
    bool RequestPause();
    virtual bool Resume();
    // Cancels and waits until the worker has ended (no wait when called by the worker itself).
    virtual bool Cancel();
    // Cancels without waiting: sets the flag, aborts the attached transfer, wakes the worker.
    void RequestCancel();

    // Worker: false once cancelled; blocks here while a pause is requested.
    bool CheckPoint();
    // From any thread: CheckPoint on the worker itself; elsewhere (a transfer's connection
    // threads) only the cancel flag, never blocking.
    bool ContinueCheck();
    bool IsCancelled() const { return cancelled_.load(); }
    // The cancel flag itself, for a transfer client that should end its request on cancel.
    const std::atomic<bool>* CancelFlag() const { return &cancelled_; }
    bool IsPauseRequested() const { return pauseRequested_.load(); }
    bool IsOwnThread() const { return ownId_.load() == std::this_thread::get_id(); }
    // True while the worker is held at a check point or waits for an answer.
    bool IsStopped() const;

    // The question protocol. SetAnswer reaches a worker only while it waits for an answer (from
    // BeginQuestion or the start of WaitForAnswer on); other calls are ignored, so no worker ever
    // reads a stale answer. WaitForAnswer returns 2 (give up) when the worker is cancelled, and
    // after the answer still honours a pause that came meanwhile.
    void BeginQuestion();
    int WaitForAnswer();
    void SetAnswer(int answer);
    bool IsWaitingForAnswer() const;

    // Worker: the transfer it runs now (not owned). Detach before the transfer object dies.
    // Attaching to a cancelled worker aborts the transfer at once.
    void AttachTransfer(PausableTransfer* transfer);
    void DetachTransfer();
    // Passed to the attached transfer; nothing without one.
    void SetTransferRate(int kilobytesPerSecond);

    bool HasStarted() const;
    bool HasEnded() const;
    // Blocks until the worker has ended (at once when it never started).
    void WaitForEnd();
    // WaitForEnd with a limit; false on time-out.
    bool WaitForEnd(int milliseconds);
    // Joins the ended worker's system thread; nothing when called by the worker itself.
    void Join();

protected:
    // Starts the thread running Entry, then OnExit. False when the thread could not be made.
    bool Run();
    virtual void Entry() = 0;
    virtual void OnExit() { }
    void StopAndJoin();

private:
    void ThreadMain();
    // Waits (lock held) while a pause is requested and the worker is not cancelled.
    void ParkWhilePaused(std::unique_lock<std::mutex>& lock);

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> pauseRequested_{false};
    std::atomic<std::thread::id> ownId_{};

    mutable std::mutex mutex_;  // guards the fields below and the thread object
    std::condition_variable changed_;
    bool started_ = false;
    bool ended_ = false;
    bool parked_ = false;  // stopped at a check point or waiting for an answer
    bool answerWaiting_ = false;
    bool answerReady_ = false;
    int answer_ = 0;
    bool transferPaused_ = false;  // the pause was handed to the attached transfer
    std::thread thread_;  // written by Run (mutex_) and Join (joinMutex_)
    std::mutex joinMutex_;

    std::mutex transferMutex_;  // attach, detach and forwarding; taken before mutex_
    PausableTransfer* transfer_ = nullptr;
};
