#include "engine/archive/gzip_window_stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t kInputChunk = 64 * 1024;
}

GzipWindowStream::~GzipWindowStream() { Close(); }

bool GzipWindowStream::Open(const std::string& path, std::int64_t offset, std::int64_t length)
{
    Close();
    error_.clear();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return Fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st { };
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
        return Fail("not a regular file: " + path);
    if (offset < 0 || length < 0 || offset > st.st_size || length > st.st_size - offset)
        return Fail("archive window lies outside the file");
    windowOffset_ = offset;
    windowLength_ = length;
    position_ = 0;
    std::memset(&zs_, 0, sizeof zs_);
    if (inflateInit2(&zs_, 15 + 16) != Z_OK)
        return Fail("cannot start the gzip decoder");
    zsReady_ = true;
    inMember_ = false;
    input_.resize(kInputChunk);
    zs_.next_in = input_.data();
    zs_.avail_in = 0;
    state_ = State::Reading;
    return true;
}

void GzipWindowStream::Close()
{
    if (zsReady_)
        inflateEnd(&zs_);
    zsReady_ = false;
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_ = State::Closed;
}

bool GzipWindowStream::Fail(const std::string& text)
{
    state_ = State::Failed;
    if (error_.empty())
        error_ = text;
    return false;
}

bool GzipWindowStream::FillInput()
{
    std::int64_t left = windowLength_ - position_;
    if (left <= 0)
        return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(input_.size())));
    ssize_t got;
    do {
        got = ::pread(fd_, input_.data(), want, windowOffset_ + position_);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return Fail(std::string("read error: ") + std::strerror(errno));
    if (got == 0)
        return Fail("the file is shorter than the archive window");
    position_ += got;
    zs_.next_in = input_.data();
    zs_.avail_in = static_cast<uInt>(got);
    return true;
}

bool GzipWindowStream::OnlyZerosLeft()
{
    for (;;) {
        for (uInt i = 0; i < zs_.avail_in; ++i)
            if (zs_.next_in[i] != 0)
                return false;
        zs_.avail_in = 0;
        if (windowLength_ - position_ <= 0)
            return true;
        if (!FillInput())
            return false;
    }
}

long GzipWindowStream::Read(void* buffer, std::size_t length)
{
    if (state_ == State::End)
        return 0;
    if (state_ != State::Reading)
        return -1;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        if (zs_.avail_in == 0 && windowLength_ - position_ > 0 && !FillInput())
            return -1;
        if (!inMember_) {
            // Between members: the window's end, padding, or the next member's magic.
            if (zs_.avail_in == 0) {
                if (position_ == 0)
                    return Fail("the archive is empty"), -1;
                state_ = State::End;
                break;
            }
            if (zs_.next_in[0] != 0x1f) {
                if (position_ > 0 && zs_.total_in > 0 && OnlyZerosLeft()) {
                    state_ = State::End;
                    break;
                }
                return Fail("not gzip data (bad magic)"), -1;
            }
            if (inflateReset(&zs_) != Z_OK)
                return Fail("cannot restart the gzip decoder"), -1;
            inMember_ = true;
        }
        if (zs_.avail_in == 0)
            return Fail("gzip data ends early (truncated archive)"), -1;
        std::size_t want = std::min<std::size_t>(length - done, 1u << 30);
        zs_.next_out = out + done;
        zs_.avail_out = static_cast<uInt>(want);
        int rc = inflate(&zs_, Z_NO_FLUSH);
        done += want - zs_.avail_out;
        if (rc == Z_STREAM_END) {
            inMember_ = false;
            continue;
        }
        if (rc == Z_BUF_ERROR && zs_.avail_in == 0)
            continue;  // needs more input; the loop refills or reports truncation
        if (rc != Z_OK) {
            const char* msg = zs_.msg ? zs_.msg : "corrupt gzip data";
            return Fail(std::string("gzip data damaged: ") + msg), -1;
        }
    }
    return static_cast<long>(done);
}
