// Writer of zip archives (stored and deflate entries, central directory,
// end record). Names are written exactly as given, hostile ones included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace packer {

struct ZipEntrySpec {
    std::string name;             // folder entries end with "/"
    std::string data;
    bool deflate = true;          // false: stored
    // Unix mode (permission bits, sticky/setuid included; file type bits are
    // added when absent). Unset: the entry is written as made by DOS, no mode.
    std::optional<uint32_t> unixMode;
    bool badCrc = false;          // write a wrong CRC-32 (damage tests)
};

class ZipWriter {
public:
    void AddFile(const std::string& name, const std::string& data,
                 std::optional<uint32_t> unixMode = std::nullopt, bool deflate = true);
    // Appends "/" to the name when it does not end with one.
    void AddFolder(const std::string& name, std::optional<uint32_t> unixMode = std::nullopt);
    void AddEntry(ZipEntrySpec entry);
    void SetComment(std::string comment) { comment_ = std::move(comment); }
    // Damage knobs of the end record: the entry counts and the central directory offset written.
    void SetEntryCountOverride(uint16_t count) { entryCount_ = count; }
    void SetCentralOffsetOverride(uint32_t offset) { centralOffset_ = offset; }

    const std::vector<ZipEntrySpec>& Entries() const { return entries_; }
    std::string Build() const;

private:
    std::vector<ZipEntrySpec> entries_;
    std::string comment_;
    std::optional<uint16_t> entryCount_;
    std::optional<uint32_t> centralOffset_;
};

uint32_t Crc32(const std::string& bytes);

}  // namespace packer
