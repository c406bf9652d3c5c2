/*
 * Builds tar archives in memory and compresses them with zlib. The Add methods only queue items in
 * call order; BuildTar encodes them as 512-byte blocks, and BuildTarGz cuts that result into gzip
 * members. Building changes nothing in the writer, so it can be repeated or continued with more
 * items.
 */
#include "tools/packer/tar_gz_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace packer {

namespace {

constexpr size_t kBlock = 512;

// Fills up to the next multiple of 512: 700 bytes grow by 324 to 1024, while an aligned or empty
// string stays as it is. In BuildTar this keeps the next header on a block boundary.
void PadToBlock(std::string& out) {
    if (out.size() % kBlock) out.append(kBlock - out.size() % kBlock, '\0');
}

// Longer text is cut at the field width, and a full field gets no closing NUL. Shorter text relies
// on the header having been zeroed.
void PutText(char* header, size_t offset, size_t width, const std::string& text) {
    std::memcpy(header + offset, text.data(), std::min(width, text.size()));
}

// Octal with a NUL at the end; numbers too large for the field go base-256
// (GNU), which is how huge sizes reach the readers.
void PutNumber(char* header, size_t offset, size_t width, uint64_t value) {
    // A field holds width - 1 octal digits, so 8 bytes reach up to 2097151 and 12 bytes up to one
    // below 8 GiB. The first branch keeps the shift from running past 64 bits in wide fields.
    const uint64_t limit = width - 1 >= 21 ? UINT64_MAX : (uint64_t{1} << (3 * (width - 1)));
    if (value < limit) {
        // Digits are filled in from the right with leading zeros: 0644 in an 8-byte field becomes
        // "0000644" and a NUL.
        for (size_t i = width - 1; i-- > 0;) {
            header[offset + i] = static_cast<char>('0' + (value & 7));
            value >>= 3;
        }
        header[offset + width - 1] = '\0';
        return;
    }
    // Big-endian binary in all bytes but the first, whose top bit tells readers that the field is
    // not octal.
    for (size_t i = width; i-- > 1;) {
        header[offset + i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    header[offset] = static_cast<char>(0x80);
}

// The sum covers the whole header with its own field counted as eight spaces, so that field is
// blanked first and this must run after all other fields are set. A bad checksum is one too high.
void PutChecksum(char* header, bool bad) {
    std::memset(header + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += static_cast<unsigned char>(header[i]);
    if (bad) sum += 1;
    // Six octal digits are enough: 512 bytes of 255 add up to 130560, below 262144. A NUL and a
    // space close the field.
    for (int i = 5; i >= 0; --i) {
        header[148 + i] = static_cast<char>('0' + (sum & 7));
        sum >>= 3;
    }
    header[154] = '\0';
    header[155] = ' ';
}

// Lays out one 512-byte header at the fixed ustar offsets. The block starts as zeros, so unused
// fields and the ends of short texts need no writing.
std::string Header(const std::string& nameField, const std::string& prefix, char type, uint32_t mode,
                   uint64_t size, uint32_t mtime, const std::string& linkName, uint32_t devMajor,
                   uint32_t devMinor, bool gnuMagic, bool badChecksum) {
    std::string block(kBlock, '\0');
    char* h = &block[0];
    PutText(h, 0, 100, nameField);
    // Only permission, setuid, setgid and sticky bits go here; the kind of entry is told by the
    // type byte at 156.
    PutNumber(h, 100, 8, mode & 07777);
    PutNumber(h, 108, 8, 1000);
    PutNumber(h, 116, 8, 1000);
    PutNumber(h, 124, 12, size);
    PutNumber(h, 136, 12, mtime);
    h[156] = type;
    PutText(h, 157, 100, linkName);
    if (gnuMagic) {
        // The GNU magic runs over the version field as well: seven characters and the NUL make the
        // 8 bytes. The ustar form below writes magic and version apart.
        std::memcpy(h + 257, "ustar  ", 8);
    } else {
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
    }
    PutText(h, 265, 32, "user");
    PutText(h, 297, 32, "user");
    PutNumber(h, 329, 8, devMajor);
    PutNumber(h, 337, 8, devMinor);
    // GNU headers have no prefix field at this place, so it is filled for ustar only.
    if (!gnuMagic) PutText(h, 345, 155, prefix);
    PutChecksum(h, badChecksum);
    return block;
}

// Splits a long name into ustar prefix and name; false when no split fits.
bool SplitForPrefix(const std::string& name, std::string& prefix, std::string& rest) {
    // Goes from the right, passing over a final slash, to the first slash that leaves a prefix of
    // at most 155 bytes. That one gives the shortest rest, so if the rest is still above 100
    // bytes, a slash further left cannot help. A 120-byte folder, a slash and a 30-byte file name
    // split into 120 and 30.
    for (size_t pos = name.size(); pos-- > 0;) {
        if (name[pos] != '/' || pos + 1 >= name.size()) continue;
        if (pos > 155) continue;
        if (name.size() - pos - 1 > 100) return false;
        prefix = name.substr(0, pos);
        rest = name.substr(pos + 1);
        return true;
    }
    return false;
}

// An entry of type 'L' whose data is the full name; readers apply it to the header that follows,
// so it must stand directly before it. The closing NUL counts in the size: a 150-byte name gives
// size 151 and takes 1024 bytes with its header.
std::string GnuLongNameEntry(const std::string& name, uint32_t mtime) {
    std::string out = Header("././@LongLink", "", 'L', 0644, name.size() + 1, mtime, "", 0, 0, true, false);
    out += name;
    out.push_back('\0');
    PadToBlock(out);
    return out;
}

// Gives the blocks of one entry: an optional long-name entry, the header, then padded data for
// files. Each part is a multiple of 512 bytes long.
std::string EncodeEntry(const TarEntrySpec& e) {
    std::string out;
    std::string nameField = e.name;
    std::string prefix;
    TarNameForm form = e.nameForm;
    if (form == TarNameForm::Auto) form = e.name.size() <= 100 ? TarNameForm::Plain : TarNameForm::Prefix;
    if (form == TarNameForm::Prefix) {
        std::string rest;
        if (SplitForPrefix(e.name, prefix, rest))
            nameField = rest;
        else
            form = TarNameForm::GnuLong;
    }
    if (form == TarNameForm::GnuLong) out += GnuLongNameEntry(e.name, e.mtime);
    // Cuts names in the Plain and GnuLong forms; for GnuLong the full name has already gone out in
    // the entry before.
    if (nameField.size() > 100) nameField.resize(100);

    const bool hasData = e.type == TarEntryType::File;
    // An override changes the size field alone: the data and its padding still follow the real
    // length. Without one, entries other than files state size 0.
    const uint64_t size = e.sizeOverride ? *e.sizeOverride : (hasData ? e.data.size() : 0);
    out += Header(nameField, prefix, static_cast<char>(e.type), e.mode, size, e.mtime, e.linkName,
                  e.devMajor, e.devMinor, false, e.badChecksum);
    if (hasData) {
        out += e.data;
        PadToBlock(out);
    }
    return out;
}

// Compresses one span into a complete gzip member. The 16 added to the window bits asks zlib for a
// gzip header and trailer instead of its own wrapper.
std::string GzipMember(const char* data, size_t length) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case, so that the single deflate call below can finish the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(length)) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(length);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // Cut to the bytes produced; the result code is checked only after deflateEnd, so the zlib
    // state is freed before a throw too.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return out;
}

}  // namespace

// An empty string still gives a complete member, with header and trailer.
std::string GzipCompress(const std::string& bytes) { return GzipMember(bytes.data(), bytes.size()); }

void TarWriter::AddFile(const std::string& name, const std::string& data, uint32_t mode) {
    TarEntrySpec e;
    e.name = name;
    e.data = data;
    e.mode = mode;
    AddEntry(std::move(e));
}

void TarWriter::AddFolder(const std::string& name, uint32_t mode) {
    TarEntrySpec e;
    e.name = (!name.empty() && name.back() == '/') ? name : name + "/";
    e.type = TarEntryType::Folder;
    e.mode = mode;
    AddEntry(std::move(e));
}

void TarWriter::AddSymlink(const std::string& name, const std::string& target) {
    TarEntrySpec e;
    e.name = name;
    e.type = TarEntryType::Symlink;
    e.mode = 0777;
    e.linkName = target;
    AddEntry(std::move(e));
}

// The mode stays at the 0644 default, and no data is written: the link is the target name in the
// header.
void TarWriter::AddHardLink(const std::string& name, const std::string& target) {
    TarEntrySpec e;
    e.name = name;
    e.type = TarEntryType::HardLink;
    e.linkName = target;
    AddEntry(std::move(e));
}

void TarWriter::AddDevice(const std::string& name, bool block, uint32_t major, uint32_t minor) {
    TarEntrySpec e;
    e.name = name;
    e.type = block ? TarEntryType::BlockDevice : TarEntryType::CharDevice;
    e.mode = 0660;
    e.devMajor = major;
    e.devMinor = minor;
    AddEntry(std::move(e));
}

void TarWriter::AddFifo(const std::string& name) {
    TarEntrySpec e;
    e.name = name;
    e.type = TarEntryType::Fifo;
    AddEntry(std::move(e));
}

// The typed Add methods end here, so the order of calls is the order in the archive.
void TarWriter::AddEntry(TarEntrySpec entry) {
    Item item;
    item.entry = std::move(entry);
    items_.push_back(std::move(item));
}

void TarWriter::AddRawBlock(const std::string& bytes) {
    Item item;
    item.raw = true;
    item.rawBytes = bytes;
    items_.push_back(std::move(item));
}

std::string TarWriter::BuildTar() const {
    std::string out;
    for (const Item& item : items_) {
        if (item.raw) {
            out += item.rawBytes;
            PadToBlock(out);
        } else {
            out += EncodeEntry(item.entry);
        }
    }
    // The test also keeps a negative count from turning into a huge size_t.
    if (endBlocks_ > 0) out.append(kBlock * static_cast<size_t>(endBlocks_), '\0');
    return out;
}

std::string TarWriter::BuildTarGz(const TarGzOptions& options) const {
    const std::string tar = BuildTar();
    std::string out;
    const size_t members = options.members > 1 ? static_cast<size_t>(options.members) : 1;
    // Rounded up so that the members cover the whole tar: 10240 bytes in 3 members give chunks of
    // 3414, 3414 and 3412.
    const size_t chunk = (tar.size() + members - 1) / members;
    for (size_t i = 0; i < members; ++i) {
        // Both ends are held to the tar size; when the bytes run out early, the remaining members
        // are written empty and the count stays as asked.
        const size_t begin = std::min(tar.size(), i * chunk);
        const size_t end = std::min(tar.size(), begin + chunk);
        out += GzipMember(tar.data() + begin, end - begin);
    }
    // Applied to the joined members, so the cut may fall inside any of them; a limit beyond the
    // end changes nothing.
    if (options.truncateTo && *options.truncateTo < out.size()) out.resize(*options.truncateTo);
    return out;
}

}  // namespace packer
