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
    void SetCheckBeforeData(bool check) override { checkBeforeData_ = check; }

    // Reads exactly one 512-byte block of the archive; false (and the reader damaged) otherwise.
    bool ReadBlock(char* block);
    // Before the first byte of entry data is handed out: the whole gzip stream has been checked
    // (CRC and length of every member), so no byte of a damaged archive reaches a caller before
    // the damage shows. A walk that reached the end cleanly counts as that check, so a second
    // walk of the same, unchanged section (count first, then extract) inflates it only once more.
    bool EnsureVerified();

private:
    // The section last opened, and the file it lies in as it was then.
    struct Window {
        std::string path;
        std::int64_t offset = -1;
        std::int64_t length = -1;
        unsigned long long device = 0, inode = 0;
        long long size = -1, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const Window& other) const;
    };

    bool Damage(const std::string& text);
    bool FinishAtEnd();
    bool ReadPaxHeader(std::int64_t size, std::string& path, std::string& linkPath, bool& haveSize,
                       std::int64_t& paxSize);

    Window window_;  // the open section
    Window verifiedWindow_;  // the last section found whole (checked, or walked to its end)
    bool verified_ = false;  // the open section is that one
    bool checkBeforeData_ = true;
    void* tar_ = nullptr;  // libtar's TAR (an unnamed struct, so it cannot be declared here)
    int handle_ = -1;
    std::unique_ptr<TarEntryStream> stream_;
};
