// Writer of ustar archives, gzip-compressed. Long names use the ustar
// prefix field or GNU long-name ('L') entries. Link, device and fifo
// entries, bad checksums, raw blocks and truncation are available for
// tests of hostile archives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace packer {

enum class TarEntryType : char {
    File = '0',
    HardLink = '1',
    Symlink = '2',
    CharDevice = '3',
    BlockDevice = '4',
    Folder = '5',
    Fifo = '6',
};

enum class TarNameForm {
    Auto,     // name field up to 100 bytes, else prefix split when possible, else GNU long name
    Plain,    // name field only (cut at 100 bytes)
    Prefix,   // ustar prefix + name split (falls back to GNU long name when no split fits)
    GnuLong,  // a GNU 'L' entry before the header, whatever the length
};

struct TarEntrySpec {
    std::string name;
    TarEntryType type = TarEntryType::File;
    std::string data;               // file entries only
    uint32_t mode = 0644;           // permission bits incl. setuid/setgid/sticky
    std::string linkName;           // hard links and symlinks
    uint32_t devMajor = 0;
    uint32_t devMinor = 0;
    uint32_t mtime = 1700000000;
    TarNameForm nameForm = TarNameForm::Auto;
    bool badChecksum = false;
    std::optional<uint64_t> sizeOverride;  // size field as written; data unchanged
};

struct TarGzOptions {
    int members = 1;                        // >1: the tar split into that many concatenated gzip members
    std::optional<size_t> truncateTo;       // cut the gzip bytes to this length
};

class TarWriter {
public:
    void AddFile(const std::string& name, const std::string& data, uint32_t mode = 0644);
    // Appends "/" to the name when it does not end with one.
    void AddFolder(const std::string& name, uint32_t mode = 0755);
    void AddSymlink(const std::string& name, const std::string& target);
    void AddHardLink(const std::string& name, const std::string& target);
    void AddDevice(const std::string& name, bool block, uint32_t major, uint32_t minor);
    void AddFifo(const std::string& name);
    void AddEntry(TarEntrySpec entry);
    // Bytes written as they are at this point (padded with zeros to a 512 multiple).
    void AddRawBlock(const std::string& bytes);
    // Number of zero blocks at the end (2 by default; 0 for a missing end).
    void SetEndBlocks(int count) { endBlocks_ = count; }

    std::string BuildTar() const;
    std::string BuildTarGz(const TarGzOptions& options = {}) const;

private:
    struct Item {
        bool raw = false;
        std::string rawBytes;
        TarEntrySpec entry;
    };
    std::vector<Item> items_;
    int endBlocks_ = 2;
};

// A gzip member (RFC 1952) of the bytes.
std::string GzipCompress(const std::string& bytes);

}  // namespace packer
