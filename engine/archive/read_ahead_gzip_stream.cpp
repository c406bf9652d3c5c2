#include "engine/archive/read_ahead_gzip_stream.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kChunksAhead = 4;
}  // namespace

ReadAheadGzipStream::~ReadAheadGzipStream() { Close(); }

bool ReadAheadGzipStream::Open(const std::string& path, std::int64_t offset, std::int64_t length)
{
    // A worker from an earlier Open still uses stream_, so it is stopped before the stream is
    // opened again.
    Close();
    if (!stream_.Open(path, offset, length)) {
        state_ = State::Failed;
        error_ = stream_.ErrorText();
        return false;
    }
    error_.clear();
    state_ = State::Reading;
    workerDone_ = workerFailed_ = stop_ = false;
    workerError_.clear();
    worker_ = std::thread(&ReadAheadGzipStream::InflateAhead, this);
    return true;
}

void ReadAheadGzipStream::Close()
{
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    stream_.Close();
    ready_.clear();
    current_.clear();
    currentPosition_ = 0;
    state_ = State::Closed;
}

void ReadAheadGzipStream::InflateAhead()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || ready_.size() < kChunksAhead; });
            if (stop_)
                return;
        }
        std::vector<unsigned char> chunk(kChunk);
        // Inflating runs without the lock, so the reader can take queued chunks meanwhile.
        long got = stream_.Read(chunk.data(), chunk.size());
        std::lock_guard<std::mutex> lock(mutex_);
        if (got < 0) {
            workerFailed_ = true;
            workerError_ = stream_.ErrorText();
        } else if (got > 0) {
            chunk.resize(static_cast<std::size_t>(got));
            ready_.push_back(std::move(chunk));
        }
        // Fewer bytes than asked only at the end of the data.
        if (got < static_cast<long>(kChunk)) {
            workerDone_ = true;
            changed_.notify_all();
            return;
        }
        changed_.notify_all();
    }
}

long ReadAheadGzipStream::Read(void* buffer, std::size_t length)
{
    if (state_ == State::Failed || state_ == State::Closed)
        return -1;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        if (currentPosition_ < current_.size()) {
            std::size_t take = std::min(length - done, current_.size() - currentPosition_);
            std::memcpy(out + done, current_.data() + currentPosition_, take);
            currentPosition_ += take;
            done += take;
            continue;
        }
        if (state_ == State::End)
            break;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || workerDone_; });
        // Queued chunks go first, so data inflated before the damage is still delivered.
        if (!ready_.empty()) {
            current_ = std::move(ready_.front());
            ready_.pop_front();
            currentPosition_ = 0;
            lock.unlock();
            changed_.notify_all();
            continue;
        }
        if (workerFailed_) {
            state_ = State::Failed;
            error_ = workerError_;
            return -1;
        }
        // Set when a read wants more than is left: with 100 bytes of data, Read(100) leaves
        // AtEnd() false, and the next Read returns 0 and sets it.
        state_ = State::End;
    }
    return static_cast<long>(done);
}
