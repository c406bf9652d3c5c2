#pragma once
// A counting signal for the FTP workers' tokens (wake, archive turn). Posting wakes one waiter;
// a waiter that is told to give up (the job stops) is woken by Post as well and checks the
// job's stop flag itself.
#include <condition_variable>
#include <mutex>

class FtpSignal {
public:
    explicit FtpSignal(int initial = 0) : count_(initial) {}
    FtpSignal(const FtpSignal&) = delete;
    FtpSignal& operator=(const FtpSignal&) = delete;

    void Post()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_one();
    }

    void Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return count_ > 0; });
        --count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_;
};
