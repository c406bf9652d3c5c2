#pragma once
// Byte sources and sinks, and the zlib inflate pump that moves one into the other.
// Used for the item file packed into the installation executable and for the item file's blobs.
#include <cstddef>
#include <cstdio>
#include <string>
#include <sys/types.h>

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // On entry count is how many bytes are wanted; on return how many were delivered (0 = end).
    virtual void Read(void* buffer, size_t& count) = 0;
};

class ByteSink {
public:
    // Returns false when the bytes could not be stored (the pump then stops and reports it).
    virtual bool Write(const void* data, size_t count) = 0;
    virtual ~ByteSink() = default;
};

// Reads at most `limit` bytes from the file's current position. The file is not owned.
class LimitedFileSource : public ByteSource {
public:
    LimitedFileSource(FILE* file, off_t limit);
    void Read(void* buffer, size_t& count) override;
    off_t Delivered() const { return delivered_; }
    // True when a read failed (as opposed to reaching the limit or the end of the file).
    bool Failed() const { return failed_; }

private:
    FILE* file_;
    off_t limit_;
    off_t delivered_ = 0;
    bool failed_ = false;
};

// Writes to an owned file; with a null file the bytes are dropped (and Write reports false).
class FileByteSink : public ByteSink {
public:
    explicit FileByteSink(FILE* file);
    ~FileByteSink() override;
    FileByteSink(const FileByteSink&) = delete;
    FileByteSink& operator=(const FileByteSink&) = delete;

    bool Write(const void* data, size_t count) override;
    bool IsOpen() const { return file_ != nullptr; }
    // Closes the file now; false when a write or the final flush failed.
    bool Close();

private:
    FILE* file_;
    bool failed_ = false;
};

// Inflates one zlib stream (RFC 1950) from the source into the sink. Bytes after the end of the
// stream are read and ignored. Returns true only when the whole stream was inflated and every
// write succeeded; otherwise false with a short reason in *error. Never loops on bad data.
bool InflatePump(ByteSource& source, ByteSink& sink, std::string* error = nullptr);
