/*
 * Moves bytes from a length-limited file through zlib into another file. InflatePump pulls small
 * blocks from a ByteSource until it delivers 0 bytes and pushes each inflated piece into a
 * ByteSink. A read error also looks like the end to the pump, so the caller tells them apart with
 * Failed on the source, and calls Close on the sink to learn whether the data was really stored.
 */
#include "package/byte_stream.h"

#include <vector>
#include <zlib.h>

LimitedFileSource::LimitedFileSource(FILE* file, off_t limit) : file_(file), limit_(limit < 0 ? 0 : limit) {}

void LimitedFileSource::Read(void* buffer, size_t& count)
{
    // With a limit of 600 and requests of 256 bytes the calls deliver 256, 256, 88 and then 0.
    off_t left = limit_ - delivered_;
    if (left <= 0 || file_ == nullptr) {
        count = 0;
        return;
    }
    if (static_cast<off_t>(count) > left)
        count = static_cast<size_t>(left);
    size_t got = fread(buffer, 1, count, file_);
    if (got < count && ferror(file_))
        failed_ = true;
    delivered_ += static_cast<off_t>(got);
    count = got;
}

FileByteSink::FileByteSink(FILE* file) : file_(file) {}

FileByteSink::~FileByteSink()
{
    Close();
}

bool FileByteSink::Write(const void* data, size_t count)
{
    if (file_ == nullptr)
        return false;
    if (count != 0 && fwrite(data, 1, count, file_) != count)
        failed_ = true;
    // The failure flag is never cleared, so after one short write every later Write and Close
    // reports false too.
    return !failed_;
}

bool FileByteSink::Close()
{
    if (file_ != nullptr) {
        // fclose flushes what stdio still buffers, so a full disk may show up only here. The
        // pointer is cleared even on failure, since the stream must not be closed twice.
        if (fclose(file_) != 0)
            failed_ = true;
        file_ = nullptr;
    }
    return !failed_;
}

namespace {

void SetError(std::string* error, const std::string& text)
{
    if (error != nullptr)
        *error = text;
}

} // namespace

bool InflatePump(ByteSource& source, ByteSink& sink, std::string* error)
{
    const size_t inputSize = 256;
    const size_t outputSize = 4096;

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        SetError(error, "the inflate stream could not be started");
        return false;
    }
    std::vector<unsigned char> input(inputSize);
    std::vector<unsigned char> output(outputSize);

    bool ended = false;
    bool ok = true;
    while (ok) {
        size_t n = inputSize;
        source.Read(input.data(), n);
        if (n == 0)
            break;
        if (ended)
            continue; // trailing bytes after the stream: read and ignored
        stream.next_in = input.data();
        stream.avail_in = static_cast<uInt>(n);
        // Each round either consumes input, produces output, or stops: Z_BUF_ERROR with
        // nothing left to offer ends the block, so bad data cannot keep us here.
        while (true) {
            // One input block can inflate to far more than the output buffer: 10000 bytes take
            // rounds of 4096, 4096 and 1808, and the part-filled last buffer shows that nothing is
            // pending.
            stream.next_out = output.data();
            stream.avail_out = static_cast<uInt>(outputSize);
            uInt offered = stream.avail_in;
            int rc = inflate(&stream, Z_SYNC_FLUSH);
            size_t produced = outputSize - stream.avail_out;
            bool progressed = produced != 0 || stream.avail_in != offered;
            if (produced != 0 && !sink.Write(output.data(), produced)) {
                SetError(error, "the inflated bytes could not be written");
                ok = false;
                break;
            }
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR)
                break; // needs more input
            if (rc != Z_OK) {
                SetError(error, std::string("the compressed data is damaged (") +
                                    (stream.msg != nullptr ? stream.msg : "inflate error") + ")");
                ok = false;
                break;
            }
            if (!progressed || (stream.avail_in == 0 && stream.avail_out != 0))
                break; // block used up and all output flushed, or no way forward with it
        }
    }
    // Every path after a successful inflateInit leaves through here, so zlib's internal state is
    // always released.
    inflateEnd(&stream);
    if (ok && !ended) {
        SetError(error, "the compressed data ends before the end of its stream");
        ok = false;
    }
    return ok;
}
