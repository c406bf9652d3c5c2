/*
 * Writes a zip archive in memory in one pass over the queued entries. Each entry adds a local
 * header, name and data to the output and a matching record to a separate central directory, which
 * is appended at the end with the end record. Data is compressed before its header is written, so
 * CRC and sizes stand in the header itself. The overrides change only the numbers in the end
 * record, not the layout.
 */
#include "tools/packer/zip_writer.h"

#include <stdexcept>
#include <zlib.h>

namespace packer {

namespace {

// Zip numbers are little-endian; bits above the low 16 are dropped.
void PutU16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Negative window bits make zlib write a bare deflate stream without header or checksum, as zip
// expects: the CRC and sizes are in the zip records.
std::string RawDeflate(const std::string& bytes) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// 2024-01-02 03:04:06 in DOS form; any fixed stamp keeps the output stable.
constexpr uint32_t kDosTime = (3 << 11) | (4 << 5) | (6 / 2);
// Seven bits of years since 1980, four of month, five of day: 44, 1 and 2 give 0x5822.
constexpr uint32_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 2;

}  // namespace

uint32_t Crc32(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void ZipWriter::AddFile(const std::string& name, const std::string& data,
                        std::optional<uint32_t> unixMode, bool deflate) {
    ZipEntrySpec e;
    e.name = name;
    e.data = data;
    e.unixMode = unixMode;
    e.deflate = deflate;
    entries_.push_back(std::move(e));
}

// Build stores any name that ends with "/" whatever its deflate flag, so folders queued through
// AddEntry are treated alike.
void ZipWriter::AddFolder(const std::string& name, std::optional<uint32_t> unixMode) {
    ZipEntrySpec e;
    e.name = IsFolderName(name) ? name : name + "/";
    e.deflate = false;
    e.unixMode = unixMode;
    entries_.push_back(std::move(e));
}

void ZipWriter::AddEntry(ZipEntrySpec entry) { entries_.push_back(std::move(entry)); }

std::string ZipWriter::Build() const {
    std::string out;
    std::string central;
    for (const ZipEntrySpec& e : entries_) {
        const bool folder = IsFolderName(e.name);
        const bool deflated = e.deflate && !folder;
        const std::string stored = deflated ? RawDeflate(e.data) : e.data;
        // Taken over the original bytes, not the compressed ones. The XOR with a non-zero constant
        // is certain to give a different value.
        uint32_t crc = Crc32(e.data);
        if (e.badCrc) crc ^= 0xA5A5A5A5u;
        const uint32_t method = deflated ? 8 : 0;
        // Noted before the local header is written, since the central record must point at its
        // first byte.
        const uint32_t localOffset = static_cast<uint32_t>(out.size());

        PutU32(out, 0x04034b50);
        PutU16(out, 20);
        PutU16(out, 0);
        PutU16(out, method);
        PutU16(out, kDosTime);
        PutU16(out, kDosDate);
        PutU32(out, crc);
        // Compressed size first, then original size; they are equal for stored entries. The
        // central record below repeats both, with the same method and CRC.
        PutU32(out, static_cast<uint32_t>(stored.size()));
        PutU32(out, static_cast<uint32_t>(e.data.size()));
        PutU16(out, static_cast<uint32_t>(e.name.size()));
        PutU16(out, 0);
        out += e.name;
        out += stored;

        uint32_t madeBy = 20;  // DOS
        // 0x10 is the DOS folder attribute; it stays set when a Unix mode is added above it.
        uint32_t external = folder ? 0x10 : 0;
        if (e.unixMode) {
            uint32_t mode = *e.unixMode;
            // Type bits are added only when the caller gave none: 0644 becomes 0100644 for a file,
            // 0755 becomes 040755 for a folder. A mode with its own type passes unchanged.
            if ((mode & 0170000) == 0) mode |= folder ? 0040000 : 0100000;
            // Host 3 (Unix) in the high byte tells readers that the upper 16 bits of the external
            // attributes hold the mode: 0100644 is written as 0x81A40000.
            madeBy = (3 << 8) | 20;
            external |= mode << 16;
        }
        PutU32(central, 0x02014b50);
        PutU16(central, madeBy);
        PutU16(central, 20);
        PutU16(central, 0);
        PutU16(central, method);
        PutU16(central, kDosTime);
        PutU16(central, kDosDate);
        PutU32(central, crc);
        PutU32(central, static_cast<uint32_t>(stored.size()));
        PutU32(central, static_cast<uint32_t>(e.data.size()));
        PutU16(central, static_cast<uint32_t>(e.name.size()));
        PutU16(central, 0);
        PutU16(central, 0);
        PutU16(central, 0);
        PutU16(central, 0);
        PutU32(central, external);
        PutU32(central, localOffset);
        central += e.name;
    }
    // Must be read before the directory is appended, as it is the offset where the directory
    // starts.
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    PutU32(out, 0x06054b50);
    PutU16(out, 0);
    PutU16(out, 0);
    const uint32_t count = entryCount_ ? *entryCount_ : static_cast<uint32_t>(entries_.size());
    // Written twice: the entries on this disk and in total, which agree in an archive of one part.
    PutU16(out, count);
    PutU16(out, count);
    PutU32(out, static_cast<uint32_t>(central.size()));
    PutU32(out, centralOffset_ ? *centralOffset_ : centralOffset);
    // The comment length closes the fixed part, and the comment has to be the last thing in the
    // archive.
    PutU16(out, static_cast<uint32_t>(comment_.size()));
    out += comment_;
    return out;
}

}  // namespace packer
