#pragma once
// A GzipWindowStream that inflates ahead on a thread of its own, a few 64 KB chunks at most, so
// that inflating overlaps with what the reader does with the bytes (writing files, sending them).
// Same contract as GzipWindowStream; damage shows only when the reader reaches it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive/gzip_window_stream.h"

class ReadAheadGzipStream {
public:
    ReadAheadGzipStream() = default;
    ~ReadAheadGzipStream();
    ReadAheadGzipStream(const ReadAheadGzipStream&) = delete;
    ReadAheadGzipStream& operator=(const ReadAheadGzipStream&) = delete;

    bool Open(const std::string& path, std::int64_t offset, std::int64_t length);
    // Stops the read-ahead thread and closes the stream.
    void Close();
    // Exactly `length` bytes unless the data ends first; -1 on damage or a read error.
    long Read(void* buffer, std::size_t length);

    bool AtEnd() const { return state_ == State::End; }
    bool Failed() const { return state_ == State::Failed; }
    const std::string& ErrorText() const { return error_; }

private:
    enum class State { Closed, Reading, End, Failed };
    void InflateAhead();

    GzipWindowStream stream_;  // used only by the read-ahead thread while it runs
    std::thread worker_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<unsigned char>> ready_;  // inflated chunks, oldest first
    bool workerDone_ = false;  // no more chunks will come
    bool workerFailed_ = false;  // ... because of damage (workerError_ says which)
    std::string workerError_;
    bool stop_ = false;

    // The reader's side.
    std::vector<unsigned char> current_;
    std::size_t currentPosition_ = 0;
    State state_ = State::Closed;
    std::string error_;
};
