/*
 * Copies a memory block out in steps of the caller's size and gathers written bytes in a string up
 * to a limit.
 */
#include "package/memory_byte_stream.h"

#include <algorithm>
#include <cstring>

MemoryByteSource::MemoryByteSource(const void* data, size_t length)
    : data_(static_cast<const unsigned char*>(data)), length_(data == nullptr ? 0 : length)
{
}

void MemoryByteSource::Read(void* buffer, size_t& count)
{
    size_t take = std::min(count, length_ - position_);
    if (take != 0)
        std::memcpy(buffer, data_ + position_, take);
    position_ += take;
    count = take;
}

bool StringByteSink::Write(const void* data, size_t count)
{
    if (count == 0)
        return true;
    // With limit 10 and 8 bytes held, an offer of 5 keeps 2; the inner min stops room wrapping
    // below zero.
    size_t room = limit_ - std::min(limit_, bytes_.size());
    size_t take = std::min(room, count);
    bytes_.append(static_cast<const char*>(data), take);
    if (take < count) {
        overflowed_ = true;
        return false;
    }
    return true;
}
