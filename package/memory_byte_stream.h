#pragma once
// Byte source over a memory block and byte sink into a string, for the item file's blobs.
#include <cstddef>
#include <string>

#include "package/byte_stream.h"

// Delivers the bytes of a block it does not own, then 0.
class MemoryByteSource : public ByteSource {
public:
    MemoryByteSource(const void* data, size_t length);
    void Read(void* buffer, size_t& count) override;

private:
    const unsigned char* data_;
    size_t length_;
    size_t position_ = 0;
};

// Appends the bytes to an owned string. With a limit it keeps at most that many bytes and
// refuses (returns false for) anything beyond, so an inflate into it stops at the limit.
class StringByteSink : public ByteSink {
public:
    static constexpr size_t kNoLimit = static_cast<size_t>(-1);
    explicit StringByteSink(size_t limit = kNoLimit) : limit_(limit) {}

    bool Write(const void* data, size_t count) override;
    const std::string& Bytes() const { return bytes_; }
    std::string& Bytes() { return bytes_; }
    // True once bytes beyond the limit were offered.
    bool Overflowed() const { return overflowed_; }

private:
    std::string bytes_;
    size_t limit_;
    bool overflowed_ = false;
};
