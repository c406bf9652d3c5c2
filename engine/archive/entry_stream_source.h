#pragma once
// Upload source that streams one archive entry for a worker (the loader upload makes one per
// file). A cancelled worker aborts the upload (CURL_READFUNC_ABORT), so the transfer ends with
// libcurl's abort result instead of passing for a complete, shorter file; damaged entry data
// aborts it the same way.
#include "engine/threads/pausable_thread.h"
#include "package/archive.h"
#include "transfer/upload_source.h"

class EntryStreamSource : public UploadSource {
public:
    // Reads never exceed this many bytes, whatever libcurl asks for.
    static constexpr size_t MaxChunk = 1024;

    EntryStreamSource(ArchiveEntryStream* stream, PausableThread* thread) : stream_(stream), thread_(thread) { }

    long long DeliveredBytes() override { return delivered_; }
    size_t Read(char* buffer, size_t size, size_t count) override;

private:
    ArchiveEntryStream* stream_;
    PausableThread* thread_;
    long long delivered_ = 0;
};
