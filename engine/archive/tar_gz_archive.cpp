/*
 * Walks a gzip-compressed tar inside a window of a file and hands out its entries, using libtar to
 * read the headers. OpenSection opens the window and gives libtar an int handle into a locked
 * table, and libtar reads through the callbacks registered here. NextEntry passes over leftover
 * data, lets th_read take the headers, folds in extended headers and makes a stream for the entry.
 * Headers and data come from the same gzip stream, so the data of one entry must be used up before
 * the next header is read. After damage NextEntry refuses to go on.
 */
#include "engine/archive/tar_gz_archive.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libtar.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "engine/archive/gzip_window_stream.h"
#include "engine/archive/mode_text.h"
#include "engine/archive/read_ahead_gzip_stream.h"

namespace {

// Tar is laid out in units of this size: a header takes one, and entry data is padded to a whole
// number of them.
constexpr int kBlock = 512;
// GNU long names and pax records beyond this are refused as damage: names are short, and libtar
// would otherwise allocate whatever a hostile header asks for.
constexpr std::int64_t kMaxLongHeader = 64 * 1024;

// One open archive as libtar sees it: an int handle into this table.
struct TarHandle {
    ReadAheadGzipStream gzip;  // inflates ahead while libtar and the caller work
    bool headerMode = false;  // th_read is reading headers: look at each block it takes
    std::int64_t dataBlocks = 0;  // blocks of a GNU long name still to pass before a header
    // Bytes libtar allocated for the long name and link of this th_read (-1: none); its buffers
    // need not hold a NUL, so reads of them stay within these.
    std::int64_t longNameBytes = -1;
    std::int64_t longLinkBytes = -1;
    // Set when GuardHeaderBlock refuses a header, since the read then fails although the gzip
    // stream reports no error of its own.
    std::string guardError;
};

// Guards the table, not the handles in it: LookUp gives out a plain pointer after releasing the
// lock, so a handle must not be closed while a call is still using it.
std::mutex tableMutex;
// The index of a slot is the handle. Closing empties a slot without shrinking the vector, so other
// handles keep their index and WindowOpen can fill the gap.
std::vector<std::unique_ptr<TarHandle>> handleTable;

// Carries the window to WindowOpen, whose signature has room only for a path and flags, and brings
// the error text back to OpenSection.
struct PendingWindow {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::string error;
};
// One per thread, so that archives being opened at the same time do not mix up their windows.
thread_local PendingWindow pendingWindow;

// Null for an index out of range or a closed slot. The pointer survives growth of the vector,
// because the handles are held by unique_ptr.
TarHandle* LookUp(int handle)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    if (handle < 0 || static_cast<std::size_t>(handle) >= handleTable.size())
        return nullptr;
    return handleTable[handle].get();
}

// Numeric header field: octal digits (with blanks or NULs around), or GNU base-256.
bool ParseTarNumber(const char* field, int length, std::int64_t& value)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(field);
    value = 0;
    if (p[0] & 0x80) {
        if (p[0] != 0x80)
            return false;  // negative or too large
        for (int i = 1; i < length; ++i) {
            // Tested before the shift, so value cannot pass INT64_MAX. Last bytes 01 02 after
            // zeros give 1, then 1 * 256 + 2 = 258.
            if (value > (INT64_MAX >> 8))
                return false;
            value = (value << 8) | p[i];
        }
        return true;
    }
    int i = 0;
    while (i < length && (p[i] == ' ' || p[i] == 0))
        ++i;
    if (i == length)
        return true;  // an empty field counts as 0
    // Digits 644 give 6, then 6 * 8 + 4 = 52, then 52 * 8 + 4 = 420.
    for (; i < length && p[i] >= '0' && p[i] <= '7'; ++i) {
        if (value > (INT64_MAX >> 3))
            return false;
        value = (value << 3) | (p[i] - '0');
    }
    // A field such as "12x" is refused here instead of being taken for 10.
    for (; i < length; ++i)
        if (p[i] != ' ' && p[i] != 0)
            return false;
    return true;
}

// A tar field filled to its last byte has no NUL, so the length has to bound the search.
std::string Field(const char* field, std::size_t length) { return std::string(field, strnlen(field, length)); }

bool AllZero(const unsigned char* block)
{
    for (int i = 0; i < kBlock; ++i)
        if (block[i])
            return false;
    return true;
}

// Looks at each block th_read takes while reading headers, so that a GNU long name or link
// header cannot make libtar allocate an unbounded buffer.
bool GuardHeaderBlock(TarHandle& h, const unsigned char* block)
{
    // Blocks holding the name itself are counted off unread; otherwise their text could be
    // mistaken for a header.
    if (h.dataBlocks > 0) {
        --h.dataBlocks;
        return true;
    }
    // Zero blocks mark the tar end and have no type or size to judge.
    if (AllZero(block))
        return true;
    const tar_header* th = reinterpret_cast<const tar_header*>(block);
    if (th->typeflag != GNU_LONGNAME_TYPE && th->typeflag != GNU_LONGLINK_TYPE)
        return true;
    // Only plain octal digits ended by a NUL or blank, so that libtar reads the same number.
    std::int64_t size = 0;
    int i = 0;
    while (i < 12 && th->size[i] == ' ')
        ++i;
    int digits = 0;
    for (; i < 12 && th->size[i] >= '0' && th->size[i] <= '7'; ++i, ++digits)
        size = size * 8 + (th->size[i] - '0');
    // Twelve octal digits make at most 36 bits, so size cannot have overflowed before this test. A
    // field with no room left for its terminator (i == 12) is refused as well.
    if (digits == 0 || i == 12 || (th->size[i] != 0 && th->size[i] != ' ') || size > kMaxLongHeader) {
        h.guardError = "bad or too large GNU long name header";
        return false;
    }
    // Rounds up to whole blocks: 600 gives (600 + 511) / 512 = 2, and 0 gives none.
    h.dataBlocks = (size + kBlock - 1) / kBlock;
    std::int64_t& bytes = th->typeflag == GNU_LONGNAME_TYPE ? h.longNameBytes : h.longLinkBytes;
    // The first header of each kind sets the bound; a later one in the same th_read leaves it
    // alone.
    if (bytes < 0)
        bytes = h.dataBlocks * kBlock;
    return true;
}

// The open callback for libtar. pendingWindow must be filled on the same thread before the call.
int WindowOpen(const char* path, int flags, ...)
{
    if ((flags & O_ACCMODE) != O_RDONLY) {
        errno = EINVAL;  // archives are only ever read
        return -1;
    }
    auto handle = std::make_unique<TarHandle>();
    if (!handle->gzip.Open(path, pendingWindow.offset, pendingWindow.length)) {
        pendingWindow.error = handle->gzip.ErrorText();
        errno = ENOENT;
        return -1;
    }
    // Taken only after the stream is open, so that file access does not hold up lookups of other
    // handles.
    std::lock_guard<std::mutex> lock(tableMutex);
    for (std::size_t i = 0; i < handleTable.size(); ++i) {
        if (!handleTable[i]) {
            handleTable[i] = std::move(handle);
            return static_cast<int>(i);
        }
    }
    handleTable.push_back(std::move(handle));
    return static_cast<int>(handleTable.size() - 1);
}

int WindowClose(int handle)
{
    // Declared outside the locked scope, so the stream is torn down after the lock is released.
    std::unique_ptr<TarHandle> gone;
    {
        std::lock_guard<std::mutex> lock(tableMutex);
        if (handle < 0 || static_cast<std::size_t>(handle) >= handleTable.size() || !handleTable[handle]) {
            errno = EBADF;
            return -1;
        }
        gone = std::move(handleTable[handle]);
    }
    return 0;
}

ssize_t WindowRead(int handle, void* buffer, size_t length)
{
    TarHandle* h = LookUp(handle);
    if (!h) {
        errno = EBADF;
        return -1;
    }
    long got = h->gzip.Read(buffer, length);
    if (got < 0) {
        errno = EIO;
        return -1;
    }
    // Judges only full blocks requested during th_read. Entry data does not pass here, because
    // ReadBlock takes it straight from the gzip stream.
    if (h->headerMode && got == kBlock && length == static_cast<size_t>(kBlock) &&
        !GuardHeaderBlock(*h, static_cast<const unsigned char*>(buffer))) {
        errno = EFBIG;
        return -1;
    }
    return got;
}

ssize_t WindowWrite(int, const void*, size_t)
{
    errno = EBADF;
    return -1;
}

tartype_t windowType = {&WindowOpen, &WindowClose, &WindowRead, &WindowWrite};

// libtar frees the GNU long names only at the next th_read, never at tar_close.
void FreeLongNames(TAR* t)
{
    std::free(t->th_buf.gnu_longname);
    std::free(t->th_buf.gnu_longlink);
    // The pointers must become null: th_read frees what they still hold, and NextEntry takes a
    // non-null one for a name of the current entry.
    t->th_buf.gnu_longname = nullptr;
    t->th_buf.gnu_longlink = nullptr;
}

}  // namespace

// Hands out the data of one entry from the reader's shared gzip stream. It keeps a reference to
// the reader, which owns it, replaces it in NextEntry and drops it in Close.
class TarEntryStream : public ArchiveEntryStream {
public:
    TarEntryStream(TarGzPackageReader& reader, std::int64_t dataSize) : reader_(reader), bytesLeft_(dataSize) { }

    // At most one block's worth per call: the rest of the current block, or a fresh block.
    int Read(void* buffer, int length) override
    {
        // Done before data is handed out, and a failed check makes the stream fail for good. Once
        // a check has succeeded, EnsureVerified returns at once.
        if (!failed_ && length > 0 && bytesLeft_ > 0 && !reader_.EnsureVerified())
            failed_ = true;
        return ReadData(buffer, length);
    }
    // Padding needs no step of its own: blocks are taken whole, so when bytesLeft_ reaches 0 the
    // gzip stream already stands at the next header.
    bool Finished() const override { return bytesLeft_ == 0 && !failed_; }
    // Passes over what is left of the data (handing nothing out); false when it is cut short.
    bool SkipRest()
    {
        char scratch[kBlock];
        while (bytesLeft_ > 0) {
            // Calls ReadData, not Read, so that skipping an entry does not set off the extra pass
            // over the whole archive.
            if (ReadData(scratch, kBlock) <= 0)
                return false;
        }
        return !failed_;
    }

private:
    int ReadData(void* buffer, int length)
    {
        // Comes before the test for the end, so that a failed stream keeps answering -1 and not a
        // 0 that looks like a clean end.
        if (failed_)
            return -1;
        if (length <= 0 || bytesLeft_ == 0)
            return 0;
        if (position_ == kBlock) {
            if (!reader_.ReadBlock(block_)) {
                failed_ = true;
                return -1;
            }
            position_ = 0;
        }
        // The smallest of three limits wins. An entry of 700 bytes read with a large buffer gives
        // 512, then 188, then 0.
        std::int64_t take = std::min<std::int64_t>(std::min<std::int64_t>(length, kBlock - position_), bytesLeft_);
        std::memcpy(buffer, block_ + position_, static_cast<std::size_t>(take));
        position_ += static_cast<int>(take);
        bytesLeft_ -= take;
        return static_cast<int>(take);
    }

    TarGzPackageReader& reader_;
    std::int64_t bytesLeft_;
    char block_[kBlock];
    // A position at the end of the block means none is loaded, so the first read fetches one.
    int position_ = kBlock;
    bool failed_ = false;
};

TarGzPackageReader::TarGzPackageReader() = default;

TarGzPackageReader::~TarGzPackageReader() { Close(); }

// Returns false, so that a failing step can set the status and leave in one statement.
bool TarGzPackageReader::Damage(const std::string& text)
{
    SetStatus(ArchiveStatus::Damaged, text);
    return false;
}

bool TarGzPackageReader::OpenSection(const std::string& path, std::int64_t offset, std::int64_t length)
{
    if (tar_)
        return false;  // already open: the open walk goes on untouched
    window_ = Window();
    window_.path = path;
    window_.offset = offset;
    window_.length = length;
    struct stat info { };
    // If stat fails, size stays -1, and the window neither matches an earlier check nor is
    // remembered as one by FinishAtEnd.
    if (stat(path.c_str(), &info) == 0) {
        window_.device = info.st_dev;
        window_.inode = info.st_ino;
        window_.size = info.st_size;
        window_.modifiedSeconds = info.st_mtim.tv_sec;
        window_.modifiedNanoseconds = info.st_mtim.tv_nsec;
    }
    // Close leaves verifiedWindow_ alone, which is how a clean walk still counts when this reader
    // opens the section again.
    verified_ = window_.size >= 0 && window_ == verifiedWindow_;
    pendingWindow = PendingWindow{offset, length, std::string()};
    // The stream is opened here and handed to tar_fdopen: libtar 1.2.20's tar_open keeps its path
    // table when the open call fails, so a refused archive would leak it every time.
    int fd = WindowOpen(path.c_str(), O_RDONLY);
    TAR* t = nullptr;
    if (fd == -1 || tar_fdopen(&t, fd, path.c_str(), &windowType, O_RDONLY, 0644, 0) == -1) {
        // Saved first, because WindowClose may change errno.
        int error = errno;
        // A failed tar_fdopen has not taken over the handle, so its slot is emptied here.
        if (fd != -1)
            WindowClose(fd);
        std::string why = pendingWindow.error.empty() ? std::string(std::strerror(error)) : pendingWindow.error;
        SetStatus(ArchiveStatus::OpenFailed, "cannot open the tar.gz archive: " + why);
        return false;
    }
    tar_ = t;
    handle_ = fd;
    SetStatus(ArchiveStatus::Ok);
    return true;
}

bool TarGzPackageReader::Close()
{
    // The stream refers to this reader and its handle, so it goes before them.
    stream_.reset();
    if (tar_) {
        FreeLongNames(static_cast<TAR*>(tar_));
        // Ends in WindowClose, which empties the table slot, so handle_ needs no release of its
        // own.
        tar_close(static_cast<TAR*>(tar_));
        tar_ = nullptr;
        handle_ = -1;
    }
    SetStatus(ArchiveStatus::Closed);
    return true;
}

bool TarGzPackageReader::ReadBlock(char* block)
{
    TarHandle* h = LookUp(handle_);
    if (!h)
        return Damage("the archive is not open");
    long got = h->gzip.Read(block, kBlock);
    if (got == kBlock)
        return true;
    if (got < 0)
        return Damage(h->gzip.ErrorText());
    // Fewer than 512 bytes without a gzip error: the compressed stream ended, but the tar inside
    // it did not.
    return Damage("tar data ends inside an entry (truncated archive)");
}

// Returns false on success too, because NextEntry passes the result on as "no further entry". The
// status tells End from Damaged.
bool TarGzPackageReader::FinishAtEnd()
{
    // The tar end is reached; the gzip stream must still end cleanly (trailer and CRC checked).
    TarHandle* h = LookUp(handle_);
    if (!h)
        return Damage("the archive is not open");
    char scratch[4096];
    long got;
    while ((got = h->gzip.Read(scratch, sizeof scratch)) > 0) {
    }
    if (got < 0)
        return Damage(h->gzip.ErrorText());
    // Without a known file identity the result is not kept, since a later file under the same path
    // could not be told apart.
    if (window_.size >= 0) {
        verifiedWindow_ = window_;
        verified_ = true;
    }
    SetStatus(ArchiveStatus::End);
    return false;
}

bool TarGzPackageReader::Window::operator==(const Window& other) const
{
    return path == other.path && offset == other.offset && length == other.length && device == other.device &&
           inode == other.inode && size == other.size && modifiedSeconds == other.modifiedSeconds &&
           modifiedNanoseconds == other.modifiedNanoseconds;
}

bool TarGzPackageReader::EnsureVerified()
{
    if (verified_ || !checkBeforeData_)
        return true;
    // A second stream over the same window, so that the walk keeps its own position.
    GzipWindowStream check;
    if (!check.Open(window_.path, window_.offset, window_.length))
        return Damage("cannot check the tar.gz archive: " + check.ErrorText());
    std::vector<char> scratch(64 * 1024);
    long got;
    while ((got = check.Read(scratch.data(), scratch.size())) > 0) {
    }
    if (got < 0)
        return Damage("damaged tar.gz archive: " + check.ErrorText());
    verified_ = true;
    return true;
}

// Gathers the path, linkpath and size records of one extended header and steps over other keys.
// When a key repeats, the later record wins.
bool TarGzPackageReader::ReadPaxHeader(std::int64_t size, std::string& path, std::string& linkPath, bool& haveSize,
                                       std::int64_t& paxSize)
{
    if (size < 0 || size > kMaxLongHeader)
        return Damage("pax header too large");
    std::string data;
    char block[kBlock];
    // Takes whole blocks but keeps only the real bytes: a size of 530 reads two blocks and keeps
    // 512 + 18.
    for (std::int64_t left = size; left > 0; left -= kBlock) {
        if (!ReadBlock(block))
            return false;
        data.append(block, static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock)));
    }
    // Records: "<length> <key>=<value>\n", the length counting the whole record.
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t space = data.find(' ', at);
        if (space == std::string::npos)
            return Damage("bad pax record");
        std::size_t recordLength = 0;
        for (std::size_t i = at; i < space; ++i) {
            // Comparing with data.size() before each multiplication keeps recordLength from
            // overflowing, however many digits are given.
            if (data[i] < '0' || data[i] > '9' || recordLength > data.size())
                return Damage("bad pax record length");
            recordLength = recordLength * 10 + (data[i] - '0');
        }
        // The record must reach past its blank, fit in the data and end in a newline. For "12
        // path=a/b\n" the blank is at 2, the length covers all 12 bytes, and "path=a/b" is cut out
        // below.
        if (recordLength <= space - at + 1 || recordLength > data.size() - at || data[at + recordLength - 1] != '\n')
            return Damage("bad pax record length");
        std::string record = data.substr(space + 1, at + recordLength - 1 - (space + 1));
        std::size_t eq = record.find('=');
        if (eq == std::string::npos)
            return Damage("bad pax record");
        std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path")
            path = value;
        else if (key == "linkpath")
            linkPath = value;
        else if (key == "size") {
            std::int64_t v = 0;
            // Eighteen decimal digits stay below 10^18, which fits in 64 bits, so the sum needs no
            // overflow test.
            if (value.empty() || value.size() > 18)
                return Damage("bad pax size");
            for (char c : value) {
                if (c < '0' || c > '9')
                    return Damage("bad pax size");
                v = v * 10 + (c - '0');
            }
            haveSize = true;
            paxSize = v;
        }
        at += recordLength;
    }
    return true;
}

bool TarGzPackageReader::NextEntry(ArchiveEntry& entry)
{
    entry.Clear();
    // A walk that has ended or failed stays that way: the caller gets false and a cleared entry.
    if (!tar_ || Status() != ArchiveStatus::Ok)
        return false;
    // Data the caller left unread is passed over, so the walk stays on the headers.
    if (stream_ && !stream_->Finished()) {
        // ReadBlock has already set the damage status when this fails.
        if (!stream_->SkipRest())
            return false;
    }
    stream_.reset();

    // These live across rounds of the loop, because an extended header comes before the entry it
    // describes.
    std::string paxPath, paxLink;
    bool havePaxSize = false;
    std::int64_t paxSize = 0;
    for (;;) {
        TarHandle* h = LookUp(handle_);
        if (!h)
            return Damage("the archive is not open");
        // The guard is on only during th_read, and the name bounds start afresh because they
        // describe buffers allocated in that one call.
        h->headerMode = true;
        h->dataBlocks = 0;
        h->longNameBytes = -1;
        h->longLinkBytes = -1;
        int rc = th_read(static_cast<TAR*>(tar_));
        h->headerMode = false;
        if (rc == 1) {
            // A path or size still waiting for its entry means the entry is gone, so this is not a
            // clean end.
            if (!paxPath.empty() || havePaxSize)
                return Damage("the archive ends after an extended header");
            return FinishAtEnd();
        }
        if (rc != 0) {
            // The most exact reason is tried first: the guard, then the gzip stream, then a header
            // that libtar itself turned down.
            if (!h->guardError.empty())
                return Damage(h->guardError);
            if (h->gzip.Failed())
                return Damage(h->gzip.ErrorText());
            return Damage("damaged tar header (bad checksum or cut short)");
        }
        const tar_header& th = static_cast<TAR*>(tar_)->th_buf;
        std::int64_t size = 0;
        if (!ParseTarNumber(th.size, sizeof th.size, size))
            return Damage("bad size in tar header");
        if (th.typeflag == 'x' || th.typeflag == 'g') {
            std::string p, l;
            bool hs = false;
            std::int64_t s = 0;
            // Global records are read as well, though not applied, or the next th_read would take
            // their text for a header.
            if (!ReadPaxHeader(size, p, l, hs, s))
                return false;
            if (th.typeflag == 'x') {  // 'g' (global) records are not applied to names
                if (!p.empty())
                    paxPath = p;
                if (!l.empty())
                    paxLink = l;
                if (hs) {
                    havePaxSize = true;
                    paxSize = s;
                }
            }
            continue;
        }
        // Eleven octal digits reach just under 8 GiB, so a larger file may carry its size in a pax
        // record, which overrides the field.
        if (havePaxSize)
            size = paxSize;

        // Name: pax path, GNU long name, ustar prefix + "/" + name, or the name field.
        if (!paxPath.empty())
            entry.name = paxPath;
        else if (th.gnu_longname)
            entry.name = Field(th.gnu_longname, static_cast<std::size_t>(std::max<std::int64_t>(h->longNameBytes, 0)));
        else {
            std::string name = Field(th.name, sizeof th.name);
            // The NUL is part of the comparison: old GNU headers have a blank there and use the
            // prefix area for other fields.
            bool posix = std::memcmp(th.magic, "ustar\0", 6) == 0;
            std::string prefix = posix ? Field(th.prefix, sizeof th.prefix) : std::string();
            entry.name = prefix.empty() ? name : prefix + "/" + name;
        }
        if (!paxLink.empty())
            entry.linkTarget = paxLink;
        else if (th.gnu_longlink)
            entry.linkTarget =
                Field(th.gnu_longlink, static_cast<std::size_t>(std::max<std::int64_t>(h->longLinkBytes, 0)));
        else
            entry.linkTarget = Field(th.linkname, sizeof th.linkname);
        // Has to wait until the name and link target are copied out of these buffers.
        FreeLongNames(static_cast<TAR*>(tar_));

        std::int64_t modeBits = 0;
        if (!ParseTarNumber(th.mode, sizeof th.mode, modeBits))
            return Damage("bad mode in tar header");
        // Keeps the permission, setuid, setgid and sticky bits; the kind of file is added below
        // from the typeflag.
        unsigned mode = static_cast<unsigned>(modeBits) & 07777;
        bool hasData = false;
        switch (th.typeflag) {
        case REGTYPE:
        case AREGTYPE:
        case CONTTYPE:
            // Old tar archives have no folder type and mark a folder by a trailing slash on a
            // plain entry.
            if (th.typeflag == AREGTYPE && !entry.name.empty() && entry.name.back() == '/') {
                entry.type = ArchiveEntryType::Folder;
                mode |= S_IFDIR;
            } else {
                entry.type = ArchiveEntryType::File;
                mode |= S_IFREG;
                hasData = true;
            }
            break;
        case DIRTYPE:
            entry.type = ArchiveEntryType::Folder;
            mode |= S_IFDIR;
            break;
        case SYMTYPE:
            entry.type = ArchiveEntryType::Symlink;
            mode |= S_IFLNK;
            break;
        case LNKTYPE:
            entry.type = ArchiveEntryType::HardLink;
            mode |= S_IFREG;
            break;
        case CHRTYPE:
            entry.type = ArchiveEntryType::Device;
            mode |= S_IFCHR;
            break;
        case BLKTYPE:
            entry.type = ArchiveEntryType::Device;
            mode |= S_IFBLK;
            break;
        case FIFOTYPE:
            entry.type = ArchiveEntryType::Other;
            mode |= S_IFIFO;
            break;
        default:
            // Counted as having data, so that its blocks are passed over and not read as headers.
            entry.type = ArchiveEntryType::Other;
            hasData = true;
            break;  // unknown: data follows
        }
        // Gives folder names a trailing slash whatever the archive held; an empty name becomes
        // "/".
        if (entry.type == ArchiveEntryType::Folder && (entry.name.empty() || entry.name.back() != '/'))
            entry.name += '/';
        entry.size = hasData ? size : 0;
        entry.modeText = ModeText(mode);
        char octal[16];
        // Shows only the nine permission bits: 0104755 becomes "755".
        std::snprintf(octal, sizeof octal, "%o", mode & 0777);
        entry.permissionText = octal;
        // Made for folders and links too; with a size of 0 it is finished from the start.
        stream_ = std::make_unique<TarEntryStream>(*this, entry.size);
        SetStatus(ArchiveStatus::Ok);
        return true;
    }
}

ArchiveEntryStream* TarGzPackageReader::CurrentEntryStream() { return stream_.get(); }

bool TarGzPackageReader::SkipEntry(ArchiveEntry& entry)
{
    // Without a stream nothing can be passed over, so only an entry without data counts as
    // skipped.
    if (!stream_)
        return entry.size == 0;
    return stream_->SkipRest();
}
