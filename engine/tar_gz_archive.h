#pragma once
// Reader of a gzip-compressed tar archive lying in a window of a file (the payload, the localized
// files, the loader package), on libtar. libtar reads through callbacks on our own gzip window
// streams, so nothing is copied out of the file.
#include <cstdint>
#include <memory>
#include <string>

#include "package/archive.h"

class TarEntryStream;

class TarGzPackageReader : public archive {
public:
    TarGzPackageReader();
    ~TarGzPackageReader() override;

    bool SkipEntry(ArchiveEntry& entry) override;
    bool OpenSection(const std::string& path, std::int64_t offset, std::int64_t length) override;
    bool Close() override;
    bool NextEntry(ArchiveEntry& entry) override;
    ArchiveEntryStream* CurrentEntryStream() override;

    // Reads exactly one 512-byte block of the archive; false (and the reader damaged) otherwise.
    bool ReadBlock(char* block);

private:
    bool Damage(const std::string& text);
    bool FinishAtEnd();
    bool ReadPaxHeader(std::int64_t size, std::string& path, std::string& linkPath, bool& haveSize,
                       std::int64_t& paxSize);

    void* tar_ = nullptr; // libtar's TAR (an unnamed struct, so it cannot be declared here)
    int handle_ = -1;
    std::unique_ptr<TarEntryStream> stream_;
};
