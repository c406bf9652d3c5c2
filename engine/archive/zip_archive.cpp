/*
 * Walks a zip archive lying in a window of a file, with zziplib parsing the directory and
 * inflating through window-relative callbacks. OpenSection hands the window to the open callback
 * in a thread-local variable, then reads the central directory once more by itself to collect Unix
 * modes. NextEntry pairs each directory entry with its mode and opens a stream, which checks
 * length and CRC while it is read. A failing stream marks the reader as damaged, and the following
 * NextEntry ends the walk.
 */
#include "engine/archive/zip_archive.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <zzip/lib.h>
#include <zzip/plugin.h>
#include <zzip/zzip.h>

#include "engine/archive/mode_text.h"

namespace {

// The window each open descriptor shows to zziplib, and the position inside it.
struct ZipWindow {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    // Kept here because pread does not move the descriptor's own offset.
    std::int64_t position = 0;
};

std::mutex windowMutex;
// Keyed by the real file descriptor, from WindowOpen until WindowClose.
std::map<int, ZipWindow> windows;

struct PendingWindow {
    std::string path;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};
// Holds a window only while OpenSection is inside zziplib's open call on this thread.
thread_local PendingWindow pendingWindow;

int WindowOpen(zzip_char_t* name, int flags, ...)
{
    // zziplib tries the name with extensions added when the first open fails; only the file
    // being opened is ever shown.
    if ((flags & O_ACCMODE) != O_RDONLY || pendingWindow.path != name) {
        errno = ENOENT;
        return -1;
    }
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fd < 3) {  // zziplib takes descriptor 0 for "not open"
        // Gives the lowest free descriptor from 3 up; the low one is closed whether or not this
        // works.
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    }
    std::lock_guard<std::mutex> lock(windowMutex);
    windows[fd] = ZipWindow{pendingWindow.offset, pendingWindow.length, 0};
    return fd;
}

int WindowClose(int fd)
{
    {
        // Erased before the close: once closed, the number may be given to another open, whose new
        // window would then be erased instead.
        std::lock_guard<std::mutex> lock(windowMutex);
        windows.erase(fd);
    }
    return ::close(fd);
}

zzip_ssize_t WindowRead(int fd, void* buffer, zzip_size_t length)
{
    // A copy, so that the lock is not held during file access. Two reads at once on one descriptor
    // would start at the same position, so it needs a single user at a time.
    ZipWindow w;
    {
        std::lock_guard<std::mutex> lock(windowMutex);
        auto it = windows.find(fd);
        if (it == windows.end()) {
            errno = EBADF;
            return -1;
        }
        w = it->second;
    }
    if (w.position >= w.length)
        return 0;
    // Never reaches past the window: with a length of 1000 and a position of 900, at most 100
    // bytes are read. One call is also capped at 1 GiB.
    std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(std::min<zzip_size_t>(length, 1u << 30)),
                                               w.length - w.position);
    ssize_t got;
    do {
        got = ::pread(fd, buffer, static_cast<std::size_t>(want), w.offset + w.position);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        std::lock_guard<std::mutex> lock(windowMutex);
        // Looked up again, because the lock was released in between and the window may be gone.
        auto it = windows.find(fd);
        if (it != windows.end())
            it->second.position += got;
    }
    return got;
}

// Positions are relative to the window for every whence, as if the window were the whole file.
zzip_off_t WindowSeek(int fd, zzip_off_t offset, int whence)
{
    std::lock_guard<std::mutex> lock(windowMutex);
    auto it = windows.find(fd);
    if (it == windows.end()) {
        errno = EBADF;
        return -1;
    }
    ZipWindow& w = it->second;
    std::int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = w.position;
        break;
    case SEEK_END:
        base = w.length;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    // base is never negative, so neither base + offset with a negative offset nor INT64_MAX - base
    // can overflow. A position past the end is accepted, and reads there return 0.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && offset > INT64_MAX - base)) {
        errno = EINVAL;
        return -1;
    }
    w.position = base + offset;
    return w.position;
}

// zziplib looks for the end record backwards from this size, so it must be that of the window and
// not of the file.
zzip_off_t WindowSize(int fd)
{
    std::lock_guard<std::mutex> lock(windowMutex);
    auto it = windows.find(fd);
    if (it == windows.end()) {
        errno = EBADF;
        return -1;
    }
    return it->second.length;
}

zzip_plugin_io_handlers MakeWindowIo()
{
    zzip_plugin_io_handlers io;
    std::memset(&io, 0, sizeof io);
    // Fills in zziplib's default handlers first, so that slots not replaced below still hold a
    // usable function.
    zzip_init_io(&io, 0);
    io.fd.open = &WindowOpen;
    io.fd.close = &WindowClose;
    io.fd.read = &WindowRead;
    io.fd.seeks = &WindowSeek;
    io.fd.filesize = &WindowSize;
    io.fd.sys = 0;  // not a plain system descriptor: no mmap
    return io;
}

zzip_plugin_io_handlers& WindowIo()
{
    // Kept for the whole run, because each open zziplib directory holds a pointer to it.
    static zzip_plugin_io_handlers io = MakeWindowIo();
    return io;
}

// Zip numbers are little-endian: bytes 34 12 give 0x1234. The caller must make sure the bytes are
// there.
std::uint32_t Get16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Get32(const unsigned char* p)
{
    // The top byte is widened first, since as an int a value of 128 or more would be shifted into
    // the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const unsigned char* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }

// Takes an offset in the file, not in the window. It delivers the full length or fails, and an
// early end of file is a failure.
bool ReadAt(int fd, std::int64_t at, void* buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, length - done, at + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

}  // namespace

// Reads one entry while adding up its length and CRC. It owns the zziplib file but only borrows
// the reader and the directory, so it must be gone before the directory is closed.
class ZipEntryStream : public ArchiveEntryStream {
public:
    ZipEntryStream(ZipPackageReader& reader, ZZIP_FILE* file, ZZIP_DIR* dir, std::uint64_t size, std::uint32_t crc)
        : reader_(reader), file_(file), dir_(dir), size_(size), expectedCrc_(crc), crc_(crc32(0, nullptr, 0))
    {
    }
    ~ZipEntryStream() override { zzip_file_close(file_); }

    int Read(void* buffer, int length) override
    {
        if (failed_)
            return -1;
        if (length <= 0 || finished_)
            return 0;
        zzip_ssize_t got = zzip_file_read(file_, buffer, static_cast<zzip_size_t>(length));
        if (got < 0)
            return Fail("damaged entry data: " + std::string(zzip_strerror_of(dir_)));
        // An end before the full size is damage. An entry of size 0 also arrives here, on its
        // first Read, and only then is checked and finished.
        if (got == 0)
            return done_ < size_ ? Fail("entry data cut short") : Check();
        crc_ = crc32(crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(got));
        done_ += static_cast<std::uint64_t>(got);
        if (done_ > size_)
            return Fail("entry data longer than its size");
        // Checked in the call that brings the last byte, so a wrong CRC turns that call into -1.
        // Pieces returned earlier were handed out before the CRC could be compared.
        if (done_ == size_ && Check() < 0)
            return -1;
        return static_cast<int>(got);
    }
    bool Finished() const override { return finished_ && !failed_; }
    bool Failed() const { return failed_; }
    const std::string& ErrorText() const { return error_; }

private:
    int Fail(const std::string& text)
    {
        failed_ = true;
        error_ = text;
        // Tells the reader too, so that the walk stops even if the caller ignores the -1.
        reader_.OnStreamDamage(text);
        return -1;
    }
    int Check()
    {
        if (crc_ != expectedCrc_)
            return Fail("CRC mismatch in entry data");
        finished_ = true;
        return 0;
    }

    ZipPackageReader& reader_;
    ZZIP_FILE* file_;
    ZZIP_DIR* dir_;
    std::uint64_t size_;
    std::uint32_t expectedCrc_;
    uLong crc_;
    std::uint64_t done_ = 0;
    bool finished_ = false;
    bool failed_ = false;
    std::string error_;
};

ZipPackageReader::ZipPackageReader() = default;

ZipPackageReader::~ZipPackageReader() { Close(); }

bool ZipPackageReader::OpenSection(const std::string& path, std::int64_t offset, std::int64_t length)
{
    if (dir_)
        return false;  // already open: the open walk goes on untouched
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetStatus(ArchiveStatus::OpenFailed, "cannot open " + path);
        return false;
    }
    // Compares with a difference because offset + length could overflow; offset is tested first,
    // so the difference is not negative.
    if (offset < 0 || length <= 0 || offset > st.st_size || length > st.st_size - offset) {
        SetStatus(ArchiveStatus::OpenFailed, "archive window lies outside the file");
        return false;
    }
    pendingWindow = PendingWindow{path, offset, length};
    zzip_error_t err = ZZIP_NO_ERROR;
    dir_ = zzip_dir_open_ext_io(path.c_str(), &err, nullptr, &WindowIo());
    // Cleared at once, so that a later open on this thread cannot pick up this window.
    pendingWindow = PendingWindow{};
    zipError_ = err;
    if (!dir_) {
        SetStatus(ArchiveStatus::OpenFailed, std::string("cannot read the zip directory: ") + zzip_strerror(err));
        return false;
    }
    // Not fatal when it fails: modes_ then stays empty and the entries get mode 0.
    ReadModes(path, offset, length);
    entryIndex_ = 0;
    SetStatus(ArchiveStatus::Ok);
    return true;
}

bool ZipPackageReader::Close()
{
    // Closing the entry's file needs the directory, so the stream goes first.
    stream_.reset();
    if (dir_) {
        zzip_dir_close(dir_);
        dir_ = nullptr;
    }
    modes_.clear();
    modeIndex_.clear();
    SetStatus(ArchiveStatus::Closed);
    return true;
}

bool ZipPackageReader::NextEntry(ArchiveEntry& entry)
{
    entry.Clear();
    // Damaged data of the entry before (its stream set the status) ends the walk as damage.
    if (!dir_ || Status() != ArchiveStatus::Ok) {
        stream_.reset();
        return false;
    }
    stream_.reset();
    // zzip_dir_read moves dir_->hdr on, so the header of this entry is noted before the call.
    zzip_dir_hdr* current = dir_->hdr;
    ZZIP_DIRENT dirent;
    if (!current || !zzip_dir_read(dir_, &dirent)) {
        SetStatus(ArchiveStatus::End);
        return false;
    }
    // All bytes of the stored name, a NUL among them too, so that the name check refuses it
    // rather than seeing a shorter name.
    entry.name.assign(current->d_name, current->d_namlen);
    entry.size = current->d_usize;
    // The index goes up with each entry read, to keep step with modes_, which is in central
    // directory order.
    std::uint32_t mode = ModeOf(entryIndex_++, entry.name);
    bool folderName = !entry.name.empty() && entry.name.back() == '/';
    // A trailing slash outweighs the mode. An entry that matches no branch keeps the type that
    // Clear gave it.
    if (folderName || S_ISDIR(mode))
        entry.type = ArchiveEntryType::Folder;
    else if (S_ISLNK(mode))
        entry.type = ArchiveEntryType::Symlink;
    else if (S_ISCHR(mode) || S_ISBLK(mode))
        entry.type = ArchiveEntryType::Device;
    else if (S_ISFIFO(mode) || S_ISSOCK(mode))
        entry.type = ArchiveEntryType::Other;
    if (entry.type == ArchiveEntryType::Folder && !folderName)
        entry.name += '/';
    if (mode != 0) {
        // A mode with permission bits alone takes its kind from the entry: 0644 on a file becomes
        // 0100644.
        if ((mode & S_IFMT) == 0)
            mode |= entry.IsFolder() ? S_IFDIR : S_IFREG;
        entry.modeText = ModeText(mode);
        char octal[16];
        std::snprintf(octal, sizeof octal, "%o", mode & 0777);
        entry.permissionText = octal;
    }

    // Open the entry just read: zzip_file_open searches by name from hdr0, so let the search
    // start at this entry (constant time, and the right one even when names repeat).
    zzip_dir_hdr* first = dir_->hdr0;
    dir_->hdr0 = current;
    ZZIP_FILE* file = zzip_file_open(dir_, current->d_name, O_RDONLY);
    // Put back whatever the result, because zziplib rewinds to hdr0 and frees the list through it
    // on close.
    dir_->hdr0 = first;
    if (file) {
        stream_ = std::make_unique<ZipEntryStream>(*this, file, dir_, current->d_usize, current->d_crc32);
    } else if (!entry.IsFolder()) {
        // A folder that cannot be opened is let through without a stream; for other entries the
        // walk ends here.
        zipError_ = zzip_error(dir_);
        SetStatus(ArchiveStatus::Damaged, "cannot open zip entry " + entry.name + ": " + zzip_strerror_of(dir_));
        entry.Clear();
        return false;
    }
    SetStatus(ArchiveStatus::Ok);
    return true;
}

ArchiveEntryStream* ZipPackageReader::CurrentEntryStream() { return stream_.get(); }

void ZipPackageReader::OnStreamDamage(const std::string& text) { SetStatus(ArchiveStatus::Damaged, text); }

bool ZipPackageReader::SkipEntry(ArchiveEntry&)
{
    // Entries are opened where they lie; nothing needs passing over.
    return true;
}

// Locates the end record, then the central directory, and notes name and mode of its entries in
// order. Stored offsets count from the window start, so offset is added for each read.
void ZipPackageReader::ReadModes(const std::string& path, std::int64_t offset, std::int64_t length)
{
    modes_.clear();
    modeIndex_.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    // End of central directory record: within the last 64 KiB + 22 bytes of the window.
    std::int64_t tail = std::min<std::int64_t>(length, 65535 + 22);
    std::vector<unsigned char> buf(static_cast<std::size_t>(tail));
    std::int64_t cdOffset = -1, cdSize = 0;
    if (ReadAt(fd, offset + length - tail, buf.data(), buf.size())) {
        // Goes backwards, so that the signature nearest the end is taken. A window shorter than
        // the 22-byte record starts below 0 and skips the loop.
        for (std::int64_t i = tail - 22; i >= 0; --i) {
            const unsigned char* p = buf.data() + i;
            if (Get32(p) != 0x06054b50)
                continue;
            cdSize = Get32(p + 12);
            cdOffset = Get32(p + 16);
            // Turns the buffer index into a window position: length 100000, tail 65557 and i =
            // 65535 give 99978, which is 22 bytes before the end.
            std::int64_t eocdAt = length - tail + i;
            // All ones in either field point to the zip64 record, found through the 20-byte
            // locator just before this one. If that does not check out, the 32-bit values stay and
            // the range test below judges them.
            if ((cdOffset == 0xFFFFFFFF || cdSize == 0xFFFFFFFF) && eocdAt >= 20) {
                unsigned char loc[20], z64[56];
                if (ReadAt(fd, offset + eocdAt - 20, loc, sizeof loc) && Get32(loc) == 0x07064b50) {
                    std::uint64_t at = Get64(loc + 8);
                    if (at + sizeof z64 <= static_cast<std::uint64_t>(length) &&
                        ReadAt(fd, offset + static_cast<std::int64_t>(at), z64, sizeof z64) &&
                        Get32(z64) == 0x06064b50) {
                        // Capped so that the conversion to a signed type cannot turn negative.
                        cdSize = static_cast<std::int64_t>(std::min<std::uint64_t>(Get64(z64 + 40), INT64_MAX));
                        cdOffset = static_cast<std::int64_t>(std::min<std::uint64_t>(Get64(z64 + 48), INT64_MAX));
                    }
                }
            }
            break;
        }
    }
    // cdOffset is still -1 when no end record was found. Passing this test also limits the buffer
    // below to the window length.
    if (cdOffset < 0 || cdOffset > length || cdSize > length - cdOffset) {
        ::close(fd);
        return;
    }
    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    bool ok = ReadAt(fd, offset + cdOffset, cd.data(), cd.size());
    ::close(fd);
    if (!ok)
        return;
    std::size_t at = 0;
    // The 46 fixed bytes must be present before a field is read. A short tail or another signature
    // ends the loop, and the modes gathered so far are kept.
    while (at + 46 <= cd.size() && Get32(cd.data() + at) == 0x02014b50) {
        const unsigned char* p = cd.data() + at;
        std::size_t nameLength = Get16(p + 28), extra = Get16(p + 30), comment = Get16(p + 32);
        if (at + 46 + nameLength > cd.size())
            break;
        ModeRecord record;
        record.name.assign(reinterpret_cast<const char*>(p + 46), nameLength);
        unsigned host = Get16(p + 4) >> 8;
        std::uint32_t external = Get32(p + 38);
        // The upper half of the external attributes is taken as a Unix mode for these two hosts
        // alone: 0x81A40000 gives 0x81A4, which is 0100644.
        if ((host == 3 || host == 19) && (external >> 16) != 0)
            record.mode = external >> 16;
        modes_.push_back(std::move(record));
        // The extra field and comment may reach past the buffer; the loop condition then ends the
        // walk before a read.
        at += 46 + nameLength + extra + comment;
    }
}

std::uint32_t ZipPackageReader::ModeOf(std::size_t index, const std::string& name)
{
    // While both lists run in step this answers at once, and repeated names each get their own
    // mode. Comparing the name catches lists that have drifted apart.
    if (index < modes_.size() && modes_[index].name == name)
        return modes_[index].mode;
    if (modes_.empty())
        return 0;
    // Built on the first mismatch only, so that drifted lists do not cost a full search for each
    // entry.
    if (modeIndex_.empty()) {
        for (std::size_t i = 0; i < modes_.size(); ++i)
            modeIndex_.emplace(modes_[i].name, i);
    }
    auto it = modeIndex_.find(name);
    // 0 stands for an unknown mode, and NextEntry then sets no mode text.
    return it == modeIndex_.end() ? 0 : modes_[it->second].mode;
}
