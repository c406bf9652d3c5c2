#pragma once
// A streamed upload source (the archive reader of an FTP worker, an archive entry stream).
#include <cstddef>

class UploadSource {
public:
    virtual ~UploadSource() = default;
    // Non-zero once the source has handed out data that it cannot hand out again
    // (such an upload is never retried).
    virtual long long DeliveredBytes() = 0;
    // Fills buffer with at most size * count bytes; returns the number written, 0 at the end of the
    // data, or CURL_READFUNC_ABORT to abort the transfer.
    virtual size_t Read(char* buffer, size_t size, size_t count) = 0;
};
