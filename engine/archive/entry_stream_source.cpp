#include "engine/archive/entry_stream_source.h"

#include <curl/curl.h>

size_t EntryStreamSource::Read(char* buffer, size_t size, size_t count)
{
    if (thread_ && !thread_->ContinueCheck())
        return CURL_READFUNC_ABORT;
    if (!stream_ || size == 0 || count == 0)
        return 0;
    size_t wanted = count > MaxChunk / size ? MaxChunk : size * count;
    if (wanted > MaxChunk)
        wanted = MaxChunk;
    const int got = stream_->Read(buffer, static_cast<int>(wanted));
    if (got < 0)
        return CURL_READFUNC_ABORT;
    delivered_ += got;
    return static_cast<size_t>(got);
}
