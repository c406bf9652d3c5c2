#pragma once
// Reader of a zip archive lying in a window of a file (the payload), on zziplib. zziplib reads
// through our own I/O callbacks that make the window look like a whole file, so the archive is
// walked in place.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "package/archive.h"

struct zzip_dir;
class ZipEntryStream;

class ZipPackageReader : public archive {
public:
    ZipPackageReader();
    ~ZipPackageReader() override;

    bool SkipEntry(ArchiveEntry& entry) override;
    bool OpenSection(const std::string& path, std::int64_t offset, std::int64_t length) override;
    bool Close() override;
    bool NextEntry(ArchiveEntry& entry) override;
    ArchiveEntryStream* CurrentEntryStream() override;
    bool WalksCheaply() const override { return true; }

private:
    friend class ZipEntryStream;
    void OnStreamDamage(const std::string& text);

    // Unix mode of each central-directory record (0 when the record carries none), in
    // directory order; zziplib keeps no external attributes.
    struct ModeRecord {
        std::string name;
        std::uint32_t mode = 0;
    };
    void ReadModes(const std::string& path, std::int64_t offset, std::int64_t length);
    std::uint32_t ModeOf(std::size_t index, const std::string& name);

    zzip_dir* dir_ = nullptr;
    int zipError_ = 0;
    std::unique_ptr<ZipEntryStream> stream_;
    std::vector<ModeRecord> modes_;
    std::unordered_map<std::string, std::size_t> modeIndex_;  // built only when the order differs
    std::size_t entryIndex_ = 0;
};
