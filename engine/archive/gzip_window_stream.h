#pragma once
// A gzip-decompressing reader of the bytes [offset, offset + length) of a file. It never reads
// past the window's end, follows concatenated gzip members and reports damage (bad header, bad
// data, CRC or length mismatch, a member cut short) as an error, never as the end.
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

class GzipWindowStream {
public:
    GzipWindowStream() = default;
    ~GzipWindowStream();
    GzipWindowStream(const GzipWindowStream&) = delete;
    GzipWindowStream& operator=(const GzipWindowStream&) = delete;

    // False (with ErrorText) when the file cannot be opened or the window is not inside it.
    bool Open(const std::string& path, std::int64_t offset, std::int64_t length);
    void Close();

    // Fills buffer with exactly `length` bytes unless the data ends first: returns the bytes
    // placed (fewer than length only at the regular end), or -1 on damage or a read error.
    long Read(void* buffer, std::size_t length);

    bool AtEnd() const { return state_ == State::End; }
    bool Failed() const { return state_ == State::Failed; }
    const std::string& ErrorText() const { return error_; }

private:
    enum class State { Closed, Reading, End, Failed };
    bool Fail(const std::string& text);
    bool FillInput();
    // Skips what follows the last member: only zero padding may stand there.
    bool OnlyZerosLeft();

    int fd_ = -1;
    std::int64_t windowOffset_ = 0;
    std::int64_t windowLength_ = 0;
    std::int64_t position_ = 0;  // bytes of the window consumed into input_
    std::vector<unsigned char> input_;
    z_stream zs_{};
    bool zsReady_ = false;
    bool inMember_ = false;
    State state_ = State::Closed;
    std::string error_;
};
